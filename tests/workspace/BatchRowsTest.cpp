/*
 * Pins down the rules behind the batch list: how rows are grouped and ordered, when two rows count
 * as the same note and velocity, which status a state earns, what a decoded file tells a row and
 * how the columns are sized. Keys, states and audio are built by hand and passed straight to the
 * rules, with no page and no file on disk. BatchRowKey::of merges name hints, mapping and assigned
 * velocity into the key that the grouping sorts by, so a change in that merge also moves rows in
 * the list.
 */
#include "workspace/Workspace.h"

#include "core/AudioFileModel.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quillmere
{
namespace
{
// The order is root, layer, velocity range, key range; a test that needs just a key range passes
// std::nullopt for the ones between.
BatchRowKey key (std::optional<int32_t> root, std::optional<int32_t> layer = std::nullopt,
                 std::optional<BatchRowKey::Range> range = std::nullopt,
                 std::optional<BatchRowKey::Range> keys = std::nullopt)
{
    BatchRowKey k;
    k.rootKey = root;
    k.velocityLayer = layer;
    k.velocityRange = range;
    k.keyRange = keys;
    return k;
}

using Entries = std::vector<BatchListEntry>;

// An empty score list still returns a result object, one without candidates. The status rules tell
// that apart from a null pointer.
std::shared_ptr<LoopAnalysisResult> resultWithScores (std::initializer_list<double> scores, bool manual = false)
{
    auto result = std::make_shared<LoopAnalysisResult>();
    for (auto score : scores)
    {
        LoopCandidate c;
        c.score = score;
        result->candidates.push_back (c);
    }
    result->manual = manual;
    return result;
}
} // namespace

TEST (BatchRows, GroupsByRootKeyWithCollapsedHeaders)
{
    // An entry pairs a row index with a root key, and a header has -1 as its row index. Roots
    // ascend, so row 2 with root 48 comes before the two rows with root 60.
    const std::vector<BatchRowKey> keys { key (60), key (60), key (48) };

    // Collapsed: the lone 48 recording stands alone, the 60 group is a header.
    EXPECT_EQ (Workspace::groupRowsByRootKey (keys, {}), (Entries { { 2, 48 }, { -1, 60 } }));
    // Expanding 60 lists its two recordings after the header; expanding 48 changes nothing.
    EXPECT_EQ (Workspace::groupRowsByRootKey (keys, { 60, 48 }), (Entries { { 2, 48 }, { -1, 60 }, { 0, 60 }, { 1, 60 } }));
    EXPECT_TRUE (Workspace::groupRowsByRootKey ({}, { 60 }).empty());
}

TEST (BatchRows, OrdersAGroupByVelocityAndPutsRootlessRowsLast)
{
    // For root 60 the sort values are 1, 2, 3, 3 and none, which gives rows 3, 5, 1, 6, 2; the tie
    // between 1 and 6 keeps row order. For root 72, row 7 sorts by its layer 100 and not by its
    // range's 1, so row 8 with 50 comes first. Rows without a root get key -1 and no header,
    // although there are two of them.
    const std::vector<BatchRowKey> keys {
        key (std::nullopt, 5),                   // 0: no root
        key (60, 3),                             // 1: V3
        key (60),                                // 2: no layer
        key (60, 1),                             // 3: V1
        key (std::nullopt),                      // 4: no root
        key (60, std::nullopt, BatchRowKey::Range { 2, 40 }), // 5: range from 2
        key (60, 3),                             // 6: V3 again, after row 1
        key (72, 100, BatchRowKey::Range { 1, 10 }), // 7: a layer wins over a range
        key (72, 50),                            // 8
    };
    EXPECT_EQ (Workspace::groupRowsByRootKey (keys, { 60, 72 }),
               (Entries { { -1, 60 }, { 3, 60 }, { 5, 60 }, { 1, 60 }, { 6, 60 }, { 2, 60 },
                          { -1, 72 }, { 8, 72 }, { 7, 72 }, { 0, -1 }, { 4, -1 } }));
}

TEST (BatchRows, KeyTakesAssignedVelocityAndKnownMappingFields)
{
    BatchRow row;
    row.hints.rootKey = 48;
    row.hints.velocityLayer = 100;
    row.hints.velocityRange = BatchRowKey::Range { 90, 110 };

    auto k = BatchRowKey::of (row);
    EXPECT_EQ (k.rootKey, 48);
    EXPECT_EQ (k.velocityLayer, 100);
    EXPECT_EQ (k.velocityRange, (BatchRowKey::Range { 90, 110 }));
    EXPECT_FALSE (k.keyRange.has_value());

    // A mapping overrides only the fields it knows.
    SampleMapping mapping;
    mapping.root = 60;
    mapping.lowVelocity = 1;
    mapping.highVelocity = 40;
    mapping.velocityRangeSet = true;
    // rootKnown and keyRangeSet are still false, so the mapping's root 60 loses to the hinted 48
    // and no key range appears, while its velocity range 1 to 40 replaces the hinted 90 to 110.
    row.state.mapping = mapping;
    k = BatchRowKey::of (row);
    EXPECT_EQ (k.rootKey, 48);
    EXPECT_EQ (k.velocityLayer, 100);
    EXPECT_EQ (k.velocityRange, (BatchRowKey::Range { 1, 40 }));

    mapping.rootKnown = true;
    mapping.keyRangeSet = true;
    mapping.lowKey = 55;
    mapping.highKey = 65;
    row.state.mapping = mapping;
    k = BatchRowKey::of (row);
    EXPECT_EQ (k.rootKey, 60);
    EXPECT_EQ (k.keyRange, (BatchRowKey::Range { 55, 65 }));

    // An assigned velocity replaces the layer and the hinted range; the
    // mapping's range still applies. Layer 100 sorts by 100, the assigned
    // recording without a velocity by its mapped range's 1, an assigned 20 by 20.
    const auto order = [] (const BatchRow& r)
    {
        // The row under test is index 0, beside rows at velocities 10 and 30. Entry 0 is the
        // header of the expanded group, so the possible positions are 1 to 3. The row must have
        // root 60 too, or it would land outside that group.
        const auto entries = Workspace::groupRowsByRootKey ({ BatchRowKey::of (r), key (60, 10), key (60, 30) }, { 60 });
        for (size_t i = 0; i < entries.size(); ++i)
            if (entries[i].rowIndex == 0)
                return (int) i;
        return -1;
    };
    EXPECT_EQ (order (row), 3); // after V10 and V30
    row.state.recordedAssigned = true;
    k = BatchRowKey::of (row);
    // recordedAssigned without a value says that there is no velocity, so the hinted layer 100
    // must not come back. Sorting then uses the range's low end 1, ahead of 10.
    EXPECT_FALSE (k.velocityLayer.has_value());
    EXPECT_EQ (k.velocityRange, (BatchRowKey::Range { 1, 40 }));
    EXPECT_EQ (order (row), 1);
    row.state.recorded = 20;
    EXPECT_EQ (BatchRowKey::of (row).velocityLayer, 20);
    EXPECT_EQ (order (row), 2);
}

TEST (BatchRows, SameNoteAndVelocity)
{
    using R = BatchRowKey::Range;
    struct Case { const char* what; BatchRowKey a, b; bool same; };
    const Case cases[] = {
        { "equal ranges", key (60, std::nullopt, R { 1, 64 }), key (60, std::nullopt, R { 1, 64 }), true },
        { "other ranges", key (60, std::nullopt, R { 1, 64 }), key (60, std::nullopt, R { 65, 127 }), false },
        { "ranges decide over layers", key (60, 3, R { 1, 64 }), key (60, 4, R { 1, 64 }), true },
        { "one range: layers decide", key (60, 3, R { 1, 64 }), key (60, 3), true },
        { "one range, other layers", key (60, 3, R { 1, 64 }), key (60, 4), false },
        { "same layer", key (60, 2), key (60, 2), true },
        { "one without layer", key (60, 2), key (60), false },
        { "neither has a velocity", key (60), key (60), false },
        { "other root", key (60, 2), key (61, 2), false },
        { "no root", key (std::nullopt, 2), key (std::nullopt, 2), false },
        { "other key ranges", key (60, 2, std::nullopt, R { 50, 70 }), key (60, 2, std::nullopt, R { 50, 71 }), false },
        { "equal key ranges", key (60, 2, std::nullopt, R { 50, 70 }), key (60, 2, std::nullopt, R { 50, 70 }), true },
        { "one key range", key (60, 2, std::nullopt, R { 50, 70 }), key (60, 2), true },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (c.a.sameNoteAndVelocity (c.b), c.same) << c.what;
        // Asked both ways round, because a fallback such as "one range: layers decide" must not
        // depend on which side has the range.
        EXPECT_EQ (c.b.sameNoteAndVelocity (c.a), c.same) << c.what << " (swapped)";
    }
    // A row without a root matches nothing, itself included, so this relation cannot serve as
    // plain equality.
    const auto rootless = key (std::nullopt, 1, R { 1, 1 });
    EXPECT_FALSE (rootless.sameNoteAndVelocity (rootless));
}

TEST (BatchRows, StatusAfterAnalysis)
{
    struct Case { const char* what; std::shared_ptr<LoopAnalysisResult> result; int selected; bool trimmed; const char* status; };
    // 85 is the lowest score that counts as ready, read from the selected candidate: with index 1
    // the 40 counts, not the 99. The manual flag wins over scores and over their absence. The trim
    // flag decides when there is no result at all.
    const Case cases[] = {
        { "score 85", resultWithScores ({ 85.0 }), 0, false, "Ready" },
        { "score 84.9", resultWithScores ({ 84.9 }), 0, true, "Review suggested" },
        { "the selected candidate counts", resultWithScores ({ 99.0, 40.0 }), 1, false, "Review suggested" },
        { "manual", resultWithScores ({ 10.0 }, true), 0, false, "Manual loop" },
        { "manual without scores", resultWithScores ({}, true), 0, false, "Manual loop" },
        { "no candidates", resultWithScores ({}), 0, true, "No Reliable Loop" },
        { "no result, trimmed", nullptr, 0, true, "Ready" },
        { "no result", nullptr, 0, false, "Review suggested" },
    };
    for (const auto& c : cases)
    {
        SampleState s;
        s.analysisResult = c.result;
        s.selectedCandidate = c.selected;
        s.trim = c.trimmed;
        EXPECT_EQ (Workspace::rowStatusText (s), c.status) << c.what;
    }
}

TEST (BatchRows, FileFactsAndOverview)
{
    auto audio = std::make_shared<velmorance::AudioAsset>();
    audio->sampleRate = 48000.0;
    const int64_t frames = 2000;
    audio->channels.assign (2, std::vector<float> ((size_t) frames, 0.0f));
    for (int64_t i = 0; i < frames; ++i)
    {
        audio->channels[0][(size_t) i] = 0.5f * (float) std::sin ((double) i * 0.01);
        audio->channels[1][(size_t) i] = 0.25f;
    }
    // The first channel goes no lower than about -0.5, so -0.9 in the last bucket shows that the
    // final frame is counted, although 2000 frames do not divide evenly into 768 buckets.
    audio->channels[1][1999] = -0.9f;

    AudioFileModel model;
    model.kind = 2;
    model.bitsPerSample = 24;
    model.sha256 = std::string (64, 'a');
    // The model shares this asset, so the later edits through audio are what setFileFacts reads
    // next.
    model.audio = audio;
    model.embeddedLoop = EmbeddedLoop {};

    BatchRow row;
    row.status = "kept";
    row.setFileFacts (model);
    EXPECT_EQ (row.sourceSha256, model.sha256);
    EXPECT_EQ (row.sampleRate, 48000.0);
    EXPECT_EQ (row.lengthFrames, frames);
    EXPECT_DOUBLE_EQ (row.durationSeconds, 2000.0 / 48000.0);
    EXPECT_EQ (row.bitsPerSample, 24);
    EXPECT_EQ (row.channelCount, 2);
    EXPECT_TRUE (row.hasEmbeddedLoop);
    EXPECT_EQ (row.formatName, "AIFF-C");
    EXPECT_EQ (row.status, "kept");

    ASSERT_EQ (row.overview.size(), 768u);
    for (const auto& bucket : row.overview)
    {
        // A bucket's span includes zero, so its minimum is at most 0 even where both channels are
        // positive. The lone -0.2 further down likewise gives -0.2 to 0.
        EXPECT_LE (bucket.min, 0.0f);
        EXPECT_GE (bucket.max, 0.25f); // the second channel shares every bucket
    }
    EXPECT_EQ (row.overview.back().min, -0.9f);

    // Fewer frames than buckets: a bucket per frame. No frames: none.
    audio->channels.assign (1, std::vector<float> { 0.1f, -0.2f, 0.3f });
    model.kind = 1;
    model.embeddedLoop.reset();
    row.setFileFacts (model);
    ASSERT_EQ (row.overview.size(), 3u);
    EXPECT_EQ (row.overview[1].min, -0.2f);
    EXPECT_EQ (row.overview[1].max, 0.0f);
    EXPECT_EQ (row.formatName, "AIFF");
    EXPECT_FALSE (row.hasEmbeddedLoop);

    audio->channels.clear();
    model.kind = 0;
    row.setFileFacts (model);
    EXPECT_TRUE (row.overview.empty());
    EXPECT_EQ (row.lengthFrames, 0);
    EXPECT_EQ (row.formatName, "WAV");
}

TEST (WorkspaceLayout, ColumnMetrics)
{
    struct Case { int width, height; float info, wave, waveHeight; };
    // At width 1000 the wave gets 1000 - 300 - 20 - 166 - 4 = 510. At 2000 both outer columns are
    // at their limits: 2000 - 410 - 20 - 230 - 4 = 1336. At 200 the sum would be negative, and the
    // wave falls back to 40. The wave height is the row height less 39: 90 gives 51, and 39 gives
    // 0.
    const Case cases[] = {
        { 1000, 90, 300.0f, 510.0f, 51.0f }, // 280 raised to the minimum; side 166
        { 2000, 90, 410.0f, 1336.0f, 51.0f }, // side 333 lowered to 230
        { 1502, 90, 410.0f, 838.0f, 51.0f },   // side 250 lowered to 230
        { 200, 90, 300.0f, 40.0f, 51.0f },
        { 1000, 39, 300.0f, 510.0f, 0.0f },
    };
    for (const auto& c : cases)
    {
        const auto layout = Workspace::columnLayout (c.width, c.height);
        EXPECT_EQ (layout.infoWidth, c.info) << c.width;
        EXPECT_EQ (layout.gap, 20.0f) << c.width;
        EXPECT_EQ (layout.waveWidth, c.wave) << c.width;
        EXPECT_EQ (layout.waveHeight, c.waveHeight) << c.width;
    }
}
} // namespace quillmere
