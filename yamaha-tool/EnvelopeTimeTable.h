#pragma once

#include <array>

namespace quillmere::yamaha
{
/** Envelope times in seconds for the 128 values of an Element's envelope
    time parameters, increasing. */
inline constexpr std::array<double, 128> EnvelopeTimeTable {
    0.2,    0.21,   0.22,   0.23,   0.24,   0.25,   0.26,   0.27,
    0.28,   0.29,   0.3,    0.304,  0.308,  0.312,  0.316,  0.32,
    0.324,  0.328,  0.332,  0.336,  0.34,   0.343,  0.346,  0.349,
    0.352,  0.355,  0.358,  0.361,  0.364,  0.367,  0.37,   0.373,
    0.376,  0.379,  0.382,  0.385,  0.388,  0.391,  0.394,  0.397,
    0.4,    0.404,  0.408,  0.412,  0.416,  0.42,   0.424,  0.428,
    0.432,  0.436,  0.44,   0.446,  0.452,  0.458,  0.464,  0.47,
    0.476,  0.482,  0.488,  0.494,  0.5,    0.54,   0.58,   0.62,
    0.66,   0.7,    0.74,   0.78,   0.82,   0.86,   0.9,    1.02,
    1.14,   1.26,   1.38,   1.5,    1.62,   1.74,   1.86,   1.98,
    2.1,    2.29,   2.48,   2.67,   2.86,   3.05,   3.24,   3.43,
    3.62,   3.81,   4,      4.8,    5.6,    6.4,    7.2,    8,
    8.8,    9.6,    10.4,   11.2,   12,     13.3,   14.6,   15.9,
    17.2,   18.5,   19.8,   21.1,   22.4,   23.7,   25,     28.9,
    32.8,   36.7,   40.6,   44.5,   48.4,   52.3,   56.2,   60.1,
    64,     67.714, 71.429, 75.143, 78.857, 82.571, 86.286, 90,
};

/** The parameter (0..127) for a time in seconds: the index of the last table
    entry not greater than it; below the first entry 0, from 90 s on 127. */
int envelopeTimeToParameter (double seconds) noexcept;
}
