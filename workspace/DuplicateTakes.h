#pragma once

#include "workspace/BatchRows.h"

#include <vector>

namespace quillmere
{
/** True when row `row` is used in the instrument and another recording that
    is used too would play the same note and velocity: the person must choose
    one take before an instrument can be exported. False for a row out of
    range. */
bool hasDuplicateChoice (const std::vector<BatchRowKey>& keys, int row);
} // namespace quillmere
