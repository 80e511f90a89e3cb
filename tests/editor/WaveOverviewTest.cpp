#include "editor/WaveOverview.h"

#include "look/Palette.h"
#include "tests/editor/ViewTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace quillmere
{
namespace
{
using namespace viewtest;

/** Rises from 0 to 0.9 over the 44100 frames of the fixture file. */
float ramp (int, int64_t i)
{
    return static_cast<float> (0.9 * static_cast<double> (i) / 44100.0);
}

struct WaveOverviewFixture : ::testing::Test
{
    WaveOverviewFixture() { view.setSize (599, 30); }

    LoadedSession loaded { 44100, 1, ramp };
    WaveOverview view { &loaded.session };
};
} // namespace

TEST_F (WaveOverviewFixture, PeakTableCoversTheRangeInBins)
{
    loaded.setLoop ({ 0, 0, 44100, 44100 });
    render (view);
    const auto& peaks = view.getPeaks();
    const auto sample = [&] (int64_t frame) { return loaded.session.snapshot().file->audio->sampleAt (0, frame); };

    // Bin i covers frames [i x len / 1024, (i + 1) x len / 1024): on a ramp its
    // peak is its last frame.
    for (const int i : { 0, 1, 511, 1023 })
        EXPECT_FLOAT_EQ (peaks[static_cast<size_t> (i)], sample (((i + 1) * 44100) / 1024 - 1)) << i;

    // A trimmed range shorter than the table: every bin holds one frame.
    loaded.edit ([] (SampleState& s) { s.loop = { 1000, 1002, 1008, 1010 }; s.trim = true; });
    render (view);
    for (const int i : { 0, 101, 102, 103, 1023 })
        EXPECT_FLOAT_EQ (peaks[static_cast<size_t> (i)], sample (1000 + (i * 10) / 1024)) << i;

    // The whole recording despite the trim.
    view.wholeFile = true;
    render (view);
    EXPECT_FLOAT_EQ (peaks[1023], sample (44099));
}

TEST_F (WaveOverviewFixture, DrawsThePeaksAndTheViewBox)
{
    loaded.setLoop ({ 0, 0, 44100, 44100 });
    loaded.session.setWaveformView (4.0, 0.5);
    const auto image = render (view);

    // The ramp is tall at the right end and flat at the left.
    EXPECT_TRUE (looktest::containsColour (image, { 560, 2, 30, 6 }, Palette::accent, 90));
    EXPECT_FALSE (looktest::containsColour (image, { 10, 2, 30, 6 }, Palette::accent, 90));

    // The box outline in the text colour, whose red no other ink has, at
    // x = (width - width / 4) x 0.5.
    const auto outlined = [&] (int x0)
    {
        for (int x = x0; x < x0 + 3; ++x)
            if (image.getPixelAt (x, 15).getRed() > 100)
                return true;
        return false;
    };
    EXPECT_TRUE (outlined (223));
    EXPECT_TRUE (outlined (223 + 149));
    EXPECT_FALSE (outlined (150));
    EXPECT_FALSE (outlined (450));

    if (const char* folder = std::getenv ("QUILLMERE_VIEW_SNAPSHOTS"))
        savePng (image, (std::string (folder) + "/overview.png").c_str());
}

TEST_F (WaveOverviewFixture, ClicksCentreTheViewBox)
{
    struct Case
    {
        float x;
        double position;
    };
    // Zoom 4 on 599 pixels: the box is 149.75 wide and moves over 449.25.
    const Case cases[] = { { 299.5f, 0.5 }, { 0.0f, 0.0 }, { 599.0f, 1.0 }, { 149.75f, 74.875 / 449.25 } };
    for (const auto& c : cases)
    {
        loaded.session.setWaveformView (4.0, 0.3);
        view.mouseDown (mouseAt (view, { c.x, 15.0f }, { c.x, 15.0f }));
        EXPECT_NEAR (loaded.session.snapshot().viewPosition, c.position, 1e-6) << c.x;
        EXPECT_DOUBLE_EQ (loaded.session.snapshot().zoom, 4.0);
    }

    view.mouseDrag (mouseAt (view, { 0.0f, 15.0f }, { 299.5f, 15.0f }));
    EXPECT_DOUBLE_EQ (loaded.session.snapshot().viewPosition, 0.0);

    // At zoom 1 the box covers everything and a click changes nothing.
    loaded.session.setWaveformView (1.0, 0.3);
    const auto before = SessionTestAccess::revision (loaded.session);
    view.mouseDown (mouseAt (view, { 500.0f, 15.0f }, { 500.0f, 15.0f }));
    EXPECT_EQ (SessionTestAccess::revision (loaded.session), before);
}
} // namespace quillmere
