#pragma once

#include "core/Session.h"

#include <cstdint>

namespace quillmere
{
/** Moves the sample start (marker 0) or end (marker 3) to `position`, pushing
    the loop along so it stays inside; `copy` is the state the caller saw.
    Other markers change nothing. */
Session::LoopEdit trimMarkerEdit (int32_t marker, int64_t position, SampleState copy);

/** The whole file as sample range and loop. */
Session::LoopEdit wholeFileEdit();

/** The loop the open file stores, when it is usable. */
Session::LoopEdit fileLoopEdit();
}
