#pragma once

#include <cstdint>
#include <string>

namespace quillmere
{
/** The loop a file stores in its standard sampler chunks ("smpl" in WAV,
    "MARK" with "INST" in AIFF and AIFF-C). */
struct EmbeddedLoop
{
    int64_t start = 0;          // loop start frame
    int64_t end = 0;            // loop end frame, exclusive
    uint32_t storedStart = 0;   // the start as stored in the file
    uint32_t storedEnd = 0;     // the end as stored (in WAV the inclusive last frame)
    int32_t mode = 0;           // WAV loop type, or AIFF sustain-loop play mode
    bool usable = false;        // a forward loop on whole frames
    std::string source;         // "WAV smpl" or "AIFF MARK / INST"
};
}
