// Window energies are exact integers however they are put together: summed
// sample by sample, or from running totals with the squares near each end
// added or taken off.

#include "analysis/SquareSums.h"
#include "tests/support/AudioFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

using namespace quillmere;
using quillmere::test::makeAsset;

namespace
{
SquareSum oneByOne (const std::vector<float>& channel, int64_t from, int64_t to)
{
    SquareSum sum = 0;
    for (auto i = std::max<int64_t> (from, 0); i < std::min<int64_t> (to, int64_t (channel.size())); ++i)
        sum += squareFixed (channel[size_t (i)]);
    return sum;
}

std::string text (SquareSum value)
{
    return std::to_string (uint64_t (value >> 64)) + ":" + std::to_string (uint64_t (value));
}
}

TEST (SquareSums, EverySummingWayGivesTheSameInteger)
{
    // Quiet, loud (squares past 2^63 units), beyond full scale, saturating
    // and below the single precision normal range, side by side.
    std::mt19937 random (5);
    std::uniform_real_distribution<float> unit (-1.0f, 1.0f);
    const auto asset = makeAsset (2, 30000, 48000.0, [&] (int c, int64_t i)
    {
        const auto v = unit (random);
        switch ((i / 700 + c) % 5)
        {
            case 0: return v * 1e-3f;
            case 1: return v;
            case 2: return v * 3.0f;
            case 3: return i % 53 == 0 ? 70000.0f : v;
            default: return v * 1e-39f;
        }
    });
    const SquarePrefix prefix (*asset, 1000, 29000);
    std::uniform_int_distribution<int64_t> position (-50, 30050);
    for (int n = 0; n < 3000; ++n)
    {
        auto from = position (random), to = position (random);
        if (to < from)
            std::swap (from, to);
        for (int c = 0; c < 2; ++c)
        {
            const auto& channel = asset->channels[size_t (c)];
            const auto expected = oneByOne (channel, from, to);
            ASSERT_EQ (text (directSquareSum (channel, from, to)), text (expected)) << from << ".." << to;
            ASSERT_EQ (text (prefix.sum (c, from, to)), text (expected)) << from << ".." << to;
        }
        ASSERT_EQ (text (prefix.sum (from, to)), text (directSquareSum (*asset, from, to))) << from << ".." << to;
    }
}
