#pragma once

#include "yamaha-tool/ByteReader.h"

#include <array>
#include <cstdint>
#include <string>

namespace quillmere::yamaha
{
/** The Performance data every built Performance starts from: one AWM2 Part
    with eight Elements, in the chunk shape of a 4.0.5 Performance (five
    common chunks, the Part count, the Part settings chunk named "Init AWM2",
    two further Part chunks, engine and Element count, eight 149-byte
    Elements, then settings carried through unchanged). 6,746 bytes.

    The values are neutral; a factory Performance block of the same shape can
    replace this one without touching the build. */
const Bytes& performanceTemplate();

/** A copy of a template made ready for one Performance. */
struct PreparedPerformance
{
    Bytes data;
    /** Where each of the eight Elements' 149 bytes begin. */
    std::array<std::uint64_t, 8> elementOffsets {};
};

/** Copies the template, writes the name into the Performance and Part name
    fields, sets the Part settings the build relies on and switches all eight
    Elements off. Finds the Part and the Elements by walking the chunks and
    refuses a template of another shape ("Template must have one Part",
    "Expected AWM2 with eight Elements", "Unexpected Element length"). */
PreparedPerformance preparePerformance (const Bytes& templateData, const std::string& name);
}
