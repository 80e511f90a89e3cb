/*
 * Tests the dialog that gives samples their root keys, key ranges, levels and loops before an
 * export. Audio files with sampler metadata go into a temporary folder, the dialog reads them in
 * its constructor, and the tests then play the user: they set a control silently and call its
 * handler. The dialog holds working mappings, a base list to reset to and, at times, a proposal
 * that takes the edits until it is applied. The fixture records what is published, played and
 * stopped. Launched windows close and report through the message loop, so those tests pump it.
 */
#include "mapping/ui/NordMappingPreview.h"

#include "mapping/ui/NordPreviewKeyboard.h"
#include "mapping/ui/NordPreviewRow.h"
#include "tests/mapping/ui/PreviewDialogTestSupport.h"
#include "tests/support/ErrorMessage.h"
#include "tests/support/ExportFixtures.h"
#include "tests/support/MetadataAudioFiles.h"
#include "tests/support/NordProjectFixtures.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <optional>
#include <utility>

namespace quillmere
{
/** The tests' hands on the dialog: its model, its controls and the steps a
    confirmation box or a mouse would start. */
struct NordMappingPreviewTestAccess
{
    using P = NordMappingPreview;

    static std::vector<SampleMapping>& mappings (P& p) { return p.mappings; }
    static const std::vector<SampleMapping>& baseMappings (P& p) { return p.baseMappings; }
    static std::optional<std::vector<SampleMapping>>& proposal (P& p) { return p.proposal; }
    static const std::vector<size_t>& itemIndices (P& p) { return p.itemIndices; }
    static size_t selectedRow (P& p) { return p.selectedRow; }
    static const std::vector<float>& waveform (P& p) { return p.waveform; }
    static const std::vector<double>& lengths (P& p) { return p.lengths; }
    static bool imported (P& p) { return p.importedMapping; }
    static size_t rowCount (P& p) { return p.rows.size(); }
    static size_t undoDepth (P& p) { return p.undoStack.size(); }

    static juce::TextButton& exportButton (P& p) { return p.exportButton; }
    static juce::TextButton& undoButton (P& p) { return p.undoButton; }
    static juce::TextButton& applyMappingButton (P& p) { return p.applyMappingButton; }
    static juce::TextButton& removeButton (P& p) { return p.removeButton; }
    static juce::TextButton& applyToAllButton (P& p) { return p.applyToAllButton; }
    static juce::ComboBox& modeBox (P& p) { return p.modeBox; }
    static juce::ComboBox& levelBox (P& p) { return p.levelBox; }

    // at() throws for a missing row, so the row accessors built on this one fail cleanly on a
    // wrong index.
    static P::Row& row (P& p, size_t i) { return *p.rows.at (i); }
    static juce::ComboBox& rootBox (P& p, size_t i) { return row (p, i).rootBox; }
    static juce::ComboBox& lowBox (P& p, size_t i) { return row (p, i).lowBox; }
    static juce::ComboBox& highBox (P& p, size_t i) { return row (p, i).highBox; }
    static juce::ComboBox& rowLevelBox (P& p, size_t i) { return row (p, i).levelBox; }
    static juce::ToggleButton& loopToggle (P& p, size_t i) { return row (p, i).loopToggle; }
    // The row computes text and colour together as a pair; this takes the text and the next
    // accessor the colour.
    static juce::String status (P& p, size_t i) { return row (p, i).status().first; }
    static juce::Colour statusColour (P& p, size_t i) { return row (p, i).status().second; }

    static void refreshAll (P& p) { p.refreshAfterModelChange(); }
    static void applyMapping (P& p) { p.applyMappingClicked(); }
    static void resetMapping (P& p) { p.resetMapping(); }
    static void answerRemoval (P& p, int result, size_t row, size_t itemIndex) { p.removalAnswered (result, row, itemIndex); }
    static void removeRow (P& p, size_t row) { p.removeRow (row); }

    static P::Keyboard& keyboard (P& p) { return *p.keyboard; }
    static void press (P& p, float x, float y) { p.keyboard->pressAt ({ x, y }); }
    // The height is fixed at 20, the same as in the edge presses, because these tests vary a drag
    // only sideways.
    static void drag (P& p, float x) { p.keyboard->dragTo ({ x, 20.0f }); }
    // -1 means that no drag is under way. Setting it stands in for letting go of the mouse button.
    static void release (P& p) { p.keyboard->dragRow = -1; }
    static int64_t dragRow (P& p) { return p.keyboard->dragRow; }
    static bool dragHighEdge (P& p) { return p.keyboard->dragHighEdge; }
};

namespace
{
using A = NordMappingPreviewTestAccess;

// Only the three keys of a mapping. Comparing these leaves out level, loop and the flags, which
// the tests check separately where they matter.
struct Zone
{
    int root, low, high;
    bool operator== (const Zone& o) const { return root == o.root && low == o.low && high == o.high; }
};

// Lets GoogleTest print a zone as root and range when a comparison fails, instead of as raw bytes.
std::ostream& operator<< (std::ostream& os, const Zone& z)
{
    return os << "{" << z.root << ", " << z.low << ".." << z.high << "}";
}

Zone zoneOf (const SampleMapping& m) { return { m.root, m.lowKey, m.highKey }; }

std::vector<Zone> zonesOf (const std::vector<SampleMapping>& mappings)
{
    std::vector<Zone> zones;
    for (const auto& m : mappings)
        zones.push_back (zoneOf (m));
    return zones;
}

SampleMapping zone (int root, int low, int high)
{
    SampleMapping m;
    m.root = root;
    m.lowKey = low;
    m.highKey = high;
    // Without both flags the keys would count as placeholders: a row whose root is not known asks
    // for a key first, and a range that is not set gets calculated.
    m.rootKnown = m.keyRangeSet = true;
    return m;
}

// Typing into the root box ends in its change notification, which JUCE
// delivers later; the tests deliver it at once.
void typeRoot (NordMappingPreview& p, size_t row, const juce::String& text)
{
    // The text is set silently so that the handler runs once, through the direct call below, and
    // not a second time from the message loop.
    A::rootBox (p, row).setText (text, juce::dontSendNotification);
    A::rootBox (p, row).onChange();
}

// Takes an item id, not a value. Ids start at 1 because JUCE uses 0 for no selection. A key box
// therefore needs the key plus one, and a level box the number of 3 dB steps plus one. The handler
// runs even if the id was already selected.
void choose (juce::ComboBox& box, int id)
{
    box.setSelectedId (id, juce::dontSendNotification);
    box.onChange();
}

void click (juce::Button& b)
{
    // Calling onClick directly would work on a disabled button too, which a real click cannot do.
    ASSERT_TRUE (b.isEnabled()) << b.getButtonText();
    b.onClick();
}

class NordPreviewTest : public ::testing::Test
{
protected:
    // Runs before the fixture's members are destroyed. The dialogs' callbacks point to those
    // members, so no launched window may outlive them.
    void TearDown() override { test::closeModalWindows(); }

    /** A short mono WAV whose sampler chunk names `root` (none below 0) and,
        when given, the key range. */
    ExportItem sample (const std::string& fileName, int root = -1, std::optional<std::pair<int, int>> range = {})
    {
        // Keys that are left out here are missing from the file as well, which is how a test gets
        // a sample without a root or without a range.
        juce::StringPairArray metadata;
        if (root >= 0)
            metadata.set ("MidiUnityNote", juce::String (root));
        if (range)
        {
            metadata.set ("LowNote", juce::String (range->first));
            metadata.set ("HighNote", juce::String (range->second));
        }
        ExportItem item;
        item.media = folder / fileName;
        std::filesystem::remove (item.media); // the writer would append
        test::writeWavWithMetadata (item.media, metadata);
        item.state.name = item.media.stem().string();
        return item;
    }

    std::vector<ExportItem> roots (std::initializer_list<int> keys)
    {
        std::vector<ExportItem> items;
        for (auto key : keys)
            items.push_back (sample ("Note " + std::to_string (key) + ".wav", key));
        return items;
    }

    std::unique_ptr<NordMappingPreview> open (std::vector<ExportItem> items, const std::filesystem::path& project = {})
    {
        auto p = std::make_unique<NordMappingPreview> (std::move (items), project);
        // The callbacks are attached after construction, so anything the constructor might publish
        // would not be recorded.
        wire (*p);
        return p;
    }

    void wire (NordMappingPreview& p)
    {
        p.onMappingChanged = [this] (size_t index, const SampleMapping& m) { published.emplace_back (index, m); };
        p.onStop = [this] { ++stops; };
        p.onPlaySample = [this] (size_t index) { played.push_back (index); };
    }

    // Keeps order and repeats, so a test can tell two edits of one row from one edit of two rows.
    std::vector<size_t> publishedIndices() const
    {
        std::vector<size_t> indices;
        for (const auto& [index, m] : published)
            indices.push_back (index);
        return indices;
    }

    test::TempFolder folder;
    // Grows over the whole test. Tests that count only later changes clear it first.
    std::vector<std::pair<size_t, SampleMapping>> published;
    std::vector<size_t> played;
    int stops = 0;
};

TEST_F (NordPreviewTest, KnownRootsGetHalfwayRangesAtConstruction)
{
    std::vector<ExportItem> items { sample ("Low.wav", 48), sample ("Mid.wav", 60), sample ("High.wav", 72),
                                    sample ("Texture.wav"), sample ("Ranged.wav", 84, std::pair { 79, 90 }) };
    auto p = open (std::move (items));

    // Each inner border lies halfway between two roots and belongs to the lower zone: 48 and 60
    // meet at 54, so the next zone starts at 55. The lowest zone reaches down to key 21. High ends
    // at 78, halfway between 72 and 84, although Ranged brought its own range and keeps it.
    // Texture has no root and stays on the placeholder 60, without influence on its neighbours.
    EXPECT_EQ (zonesOf (A::mappings (*p)), (std::vector<Zone> { { 48, 21, 54 }, { 60, 55, 66 }, { 72, 67, 78 },
                                                                 { 60, 60, 60 }, { 84, 79, 90 } }));
    for (size_t i : { 0u, 1u, 2u })
    {
        EXPECT_TRUE (A::mappings (*p)[i].keyRangeSet);
        // A calculated range does not count as an edit by the user.
        EXPECT_FALSE (A::mappings (*p)[i].edited);
        EXPECT_FALSE (A::baseMappings (*p)[i].keyRangeSet) << "the base keeps what the file said";
    }
    EXPECT_FALSE (A::mappings (*p)[3].rootKnown);
    EXPECT_FALSE (A::imported (*p));
    EXPECT_EQ (A::modeBox (*p).getSelectedId(), 1);

    EXPECT_EQ (A::status (*p, 0), "Custom range") << "one-shot mode with a range of keys";
    EXPECT_EQ (A::status (*p, 3), "Choose key first");
    // One row without a root is enough to close the export for all.
    EXPECT_FALSE (A::exportButton (*p).isEnabled());
    EXPECT_FALSE (A::lowBox (*p, 3).isEnabled());
    EXPECT_EQ (A::rootBox (*p, 3).getText(), "");
    EXPECT_EQ (A::rootBox (*p, 1).getText(), "C3");
    EXPECT_EQ (A::rootBox (*p, 1).getName(), "Trigger Key 1");

    // Opening the dialog tells the caller nothing about the calculated ranges; that takes the
    // explicit call below, which reports each row, also the one without a root.
    EXPECT_TRUE (published.empty());
    p->publishMappings();
    ASSERT_EQ (publishedIndices(), (std::vector<size_t> { 0, 1, 2, 3, 4 }));
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ (published[i].second, A::mappings (*p)[i]);

    // Lengths come from the files: 256 frames at 44.1 kHz.
    EXPECT_NEAR (A::lengths (*p)[0], 256.0 / 44100.0, 1e-9);
    // The first row is selected and its waveform read from its file.
    EXPECT_EQ (A::selectedRow (*p), 0u);
    // The waveform is reduced to 240 points whatever the length of the file. The tolerance allows
    // for sample rounding.
    ASSERT_EQ (A::waveform (*p).size(), 240u);
    EXPECT_NEAR (*std::max_element (A::waveform (*p).begin(), A::waveform (*p).end()), 0.25f, 0.01f);
}

TEST_F (NordPreviewTest, ProjectZonesAndOwnMappingsDecideWhereRowsStart)
{
    std::filesystem::create_directories (folder / "Samples");
    auto bass = sample ("Samples/Bass.wav", 60);
    auto own = sample ("Samples/Lead.wav", 72);
    // Differs from the root 72 in the file, so the test can tell which of the two sources a row
    // has used.
    own.state.mapping = zone (70, 65, 80);

    test::NordTestZone first;
    first.fullName = "Elsewhere/Bass.wav"; // another folder, same file name
    first.zoneId = "129";
    first.rootKey = "40";
    first.btmNote = "30";
    first.topNote = "50";
    // A linear factor: 20 times its base-10 logarithm is 6, the level in decibels expected below.
    first.gain = "1.995262";
    // This copy has the exact file name without a folder. It still loses to the first zone, so
    // order decides and not the closer match.
    auto second = first;
    second.audioId = "2";
    second.fullName = "Bass.wav";
    second.zoneId = "130";
    second.rootKey = "45";
    const auto project = folder / "Existing.nsmpproj";
    test::writeBytes (project, test::nordTestProject ({ first, second }));

    auto p = open ({ bass, own }, project);
    EXPECT_EQ (zoneOf (A::baseMappings (*p)[0]), (Zone { 40, 30, 50 })) << "the first matching zone wins";
    EXPECT_EQ (A::baseMappings (*p)[0].level, 6);
    EXPECT_EQ (zoneOf (A::mappings (*p)[0]), (Zone { 40, 30, 50 }));
    EXPECT_EQ (zoneOf (A::mappings (*p)[1]), (Zone { 70, 65, 80 })) << "a sample's own mapping is the working one";
    EXPECT_EQ (zoneOf (A::baseMappings (*p)[1]), (Zone { 72, 72, 72 }));

    A::resetMapping (*p);
    // The reset drops the sample's own mapping and goes back to the root 72 from the file. Its
    // range is calculated again: halfway between 40 and 72 is 56, so it starts at 57 and runs up
    // to key 108. The project zone keeps its 30..50 and is not stretched to meet it.
    EXPECT_EQ (zonesOf (A::mappings (*p)), (std::vector<Zone> { { 40, 30, 50 }, { 72, 57, 108 } }));
    EXPECT_EQ (publishedIndices(), (std::vector<size_t> { 0, 1 }));
}

TEST_F (NordPreviewTest, ImportedInstrumentsKeepTheirOwnMappingsEvenOnReset)
{
    auto a = sample ("A.wav", 60);
    // The root 10 lies below the zone's own low key 12 and below key 21. Other rows would fail on
    // either count.
    a.state.mapping = zone (10, 12, 30);
    // The group id together with the mapping makes the dialog treat the sample as imported.
    a.state.sampleGroupId = "group";
    auto p = open ({ a });
    EXPECT_TRUE (A::imported (*p));
    EXPECT_EQ (A::modeBox (*p).getSelectedId(), 2);
    A::resetMapping (*p);
    // The file says 60, yet the reset leaves the imported root 10 in place, unlike for the sample
    // with its own mapping in the test before.
    EXPECT_EQ (zoneOf (A::mappings (*p)[0]), (Zone { 10, 12, 30 }));
    EXPECT_EQ (A::status (*p, 0), "Imported root retained") << "wide limits: a zone below key 21 passes";
    EXPECT_TRUE (A::exportButton (*p).isEnabled());
}

TEST_F (NordPreviewTest, ConstructionFailsForUnreadableSamples)
{
    ExportItem missing;
    missing.media = folder / "gone.wav";
    // A mapping of its own does not spare the sample the check for its file.
    missing.state.mapping = zone (60, 60, 60);
    EXPECT_EQ (test::errorMessageOf ([&] { NordMappingPreview p ({ missing }, {}); }),
               "Source file is missing. It was moved, renamed or deleted after it was opened: " + missing.media.u8string());
    ExportItem unreadable = missing;
    unreadable.media = folder / "text.wav";
    test::writeBytes (unreadable.media, "not audio");
    EXPECT_EQ (test::errorMessageOf ([&] { NordMappingPreview p ({ unreadable }, {}); }), "Cannot read source mapping.");

    const auto project = folder / "broken.nsmpproj";
    test::writeBytes (project, "not a project");
    // Only the fact that construction fails is checked here, not the wording, which belongs to the
    // project reader.
    EXPECT_NE (test::errorMessageOf ([&] { NordMappingPreview p (roots ({ 60 }), project); }), "<no error>");
}

TEST_F (NordPreviewTest, AnEmptyListGivesAnEmptyDialog)
{
    auto p = open ({});
    EXPECT_EQ (A::rowCount (*p), 0u);
    // With no sample to say otherwise, an empty list counts as imported, and the mode follows from
    // that.
    EXPECT_TRUE (A::imported (*p));
    EXPECT_EQ (A::modeBox (*p).getSelectedId(), 2);
    EXPECT_FALSE (A::exportButton (*p).isEnabled());
    EXPECT_FALSE (A::removeButton (*p).isEnabled());
    // These three calls have no row and no undo step to work on; they must return without touching
    // the empty lists.
    p->requestExport();
    p->undo();
    p->askRemoveRow (0);
    EXPECT_EQ (A::rowCount (*p), 0u);
}

TEST_F (NordPreviewTest, AProposalIsEditedWithoutPublishingUntilApplied)
{
    auto items = roots ({ 48, 60 });
    items.push_back (sample ("Texture.wav"));
    auto p = open (std::move (items));
    // Reported after the applied mappings were published, with what was published then.
    std::vector<std::vector<size_t>> applies;
    p->onMappingApplied = [&] (std::vector<size_t> indices)
    {
        // published is still empty before the first apply, so equality proves that the mappings
        // went out before this callback, each once and in the same order.
        EXPECT_EQ (publishedIndices(), indices);
        applies.push_back (indices);
    };
    choose (A::modeBox (*p), 2);

    // The first argument asks for one-shots on single keys. From 108 they would need 108, 109 and
    // 110, but the keyboard ends at 108. A refusal leaves no partial proposal behind.
    EXPECT_FALSE (p->previewDistribution (true, 108, 1)) << "three one-shots do not fit from C7";
    EXPECT_FALSE (A::proposal (*p).has_value());

    ASSERT_TRUE (p->previewDistribution (false, 36, 1));
    ASSERT_TRUE (A::proposal (*p).has_value());
    // Known roots stay, and the sample without one takes the start key 36. Borders lie halfway, at
    // 42 and 54, while the outer zones end on their own roots 36 and 60 instead of running to the
    // ends of the keyboard.
    EXPECT_EQ (zonesOf (*A::proposal (*p)), (std::vector<Zone> { { 48, 43, 54 }, { 60, 55, 60 }, { 36, 36, 42 } }));
    EXPECT_FALSE (A::mappings (*p)[2].rootKnown) << "the working mapping waits";
    EXPECT_TRUE (A::applyMappingButton (*p).isEnabled());
    EXPECT_FALSE (A::exportButton (*p).isEnabled());
    // The row shows the proposal, not the working mapping: 36 is C1 here, as C3 is 60.
    EXPECT_EQ (A::rootBox (*p, 2).getText(), "C1");

    // Edits go into the proposal and publish nothing.
    choose (A::rowLevelBox (*p, 0), 3);
    // Row 0 is selected and ends at 54, so pressing where key 55 begins takes hold of its high
    // edge. Dragging to just inside key 50 leaves 49 as its last key.
    A::press (*p, A::keyboard (*p).keyX (55), 20.0f);
    A::drag (*p, A::keyboard (*p).keyX (50) + 2.0f);
    A::release (*p);
    click (A::applyToAllButton (*p));
    EXPECT_TRUE (published.empty());
    EXPECT_EQ ((*A::proposal (*p))[0].highKey, 49);
    EXPECT_EQ (A::mappings (*p)[0].level, 0);

    // A mode change throws the proposal and its edits away.
    choose (A::modeBox (*p), 1);
    // Edits made on the proposal are not carried into the working mappings, whose level is still 0
    // below.
    EXPECT_FALSE (A::proposal (*p).has_value());
    EXPECT_FALSE (A::applyMappingButton (*p).isEnabled());
    EXPECT_EQ (A::mappings (*p)[0].level, 0);
    EXPECT_TRUE (published.empty());

    // Applied without earlier edits, it takes effect at once and publishes every row.
    ASSERT_TRUE (p->previewDistribution (true, 36, 2));
    A::applyMapping (*p);
    EXPECT_FALSE (A::proposal (*p).has_value());
    // With one-shots the known roots 48 and 60 are replaced too: the samples go in row order onto
    // 36, 38 and 40, two keys apart.
    EXPECT_EQ (zonesOf (A::mappings (*p)), (std::vector<Zone> { { 36, 36, 36 }, { 38, 38, 38 }, { 40, 40, 40 } }));
    EXPECT_EQ (publishedIndices(), (std::vector<size_t> { 0, 1, 2 }));
    EXPECT_TRUE (A::exportButton (*p).isEnabled());
    EXPECT_EQ (applies, (std::vector<std::vector<size_t>> { { 0, 1, 2 } }));

    // A reset publishes every row too, but applies nothing.
    A::resetMapping (*p);
    // Three from applying and three from the reset; the list was not cleared in between.
    EXPECT_EQ (publishedIndices().size(), 6u);
    EXPECT_EQ (applies.size(), 1u);
}

TEST_F (NordPreviewTest, EditingAPendingProposalKeepsTheExportOff)
{
    auto p = open (roots ({ 48, 60, 72 }));
    std::optional<std::vector<size_t>> exported;
    p->onExportSamples = [&] (std::vector<size_t> indices) { exported = indices; };
    ASSERT_TRUE (A::exportButton (*p).isEnabled());
    ASSERT_TRUE (p->previewDistribution (true, 36, 2));

    // Every edit leaves a proposal that would pass the checks; only applying it opens the export.
    const std::pair<const char*, std::function<void()>> edits[] = {
        { "level", [&] { choose (A::rowLevelBox (*p, 0), 3); } },
        { "typed root", [&] { typeRoot (*p, 2, "C4"); } },
        { "high key", [&] { choose (A::highBox (*p, 1), 40); } },
        { "loop", [&] { A::loopToggle (*p, 0).setToggleState (false, juce::dontSendNotification); A::loopToggle (*p, 0).onClick(); } },
        { "apply to all", [&] { click (A::applyToAllButton (*p)); } },
    };
    for (const auto& [what, edit] : edits)
    {
        // The edits build on each other, as the proposal is not renewed between them.
        edit();
        ASSERT_TRUE (A::proposal (*p).has_value()) << what;
        EXPECT_FALSE (p->isExportReady()) << what;
        EXPECT_FALSE (A::exportButton (*p).isEnabled()) << what;
    }
    // The typed C4 moved the single-key zone to 72, and id 40 in the high box is key 39. The
    // level, the loop switch and the button for all rows leave the keys alone.
    EXPECT_EQ (zonesOf (*A::proposal (*p)), (std::vector<Zone> { { 36, 36, 36 }, { 38, 38, 39 }, { 72, 72, 72 } }));
    EXPECT_TRUE (published.empty());

    p->requestExport();
    // The export would be posted, so its absence means something only after the messages have run.
    test::pumpMessages();
    EXPECT_FALSE (exported.has_value()) << "a pending proposal is never exported";

    A::applyMapping (*p);
    EXPECT_TRUE (A::exportButton (*p).isEnabled()) << "the edited proposal itself passes the checks";
}

TEST_F (NordPreviewTest, TypedRootKeysAreCheckedAndMoveTheZone)
{
    struct Case
    {
        const char* text;
        int mode;
        bool imported;
        bool accepted;
        Zone result;
        const char* status;
    };
    // A new root moves the zone with it. From 48 to 60 is 12 keys, so 40..52 becomes 52..64. Root
    // 105 would give 97..109; the zone slides back by one to 96..108 and keeps its width. In
    // one-shot mode it shrinks to the root alone. C-1 is 12 and G8 is 127, both outside 21..108
    // and refused, along with numbers too long to convert. An imported sample accepts 12, and its
    // zone stays where it was.
    const Case cases[] = {
        { "C3", 2, false, true, { 60, 52, 64 }, "OK" },
        { "105", 2, false, true, { 105, 96, 108 }, "OK" },
        { "C3", 1, false, true, { 60, 60, 60 }, "OK" },
        { "C-1", 1, false, false, { 48, 40, 52 }, "Invalid root key" },
        { "G8", 2, false, false, { 48, 40, 52 }, "Invalid root key" },
        { "99999999999999999999", 2, false, false, { 48, 40, 52 }, "Invalid root key" },
        { "Q3", 2, false, false, { 48, 40, 52 }, "Invalid root key" },
        { "", 2, false, false, { 48, 40, 52 }, "Invalid root key" },
        { "C-1", 2, true, true, { 12, 40, 52 }, "Imported root retained" },
    };
    for (const auto& c : cases)
    {
        auto item = sample ("Piano.wav", 48, std::pair { 40, 52 });
        if (c.imported)
        {
            item.state.mapping = zone (48, 40, 52);
            item.state.sampleGroupId = "imported";
        }
        // The list belongs to the fixture and would still hold the previous case's change.
        published.clear();
        auto p = open ({ item });
        // Choosing the mode publishes nothing, so the single entry expected below comes from the
        // typed root.
        choose (A::modeBox (*p), c.mode);
        ASSERT_TRUE (A::exportButton (*p).isEnabled()) << c.text;

        typeRoot (*p, 0, c.text);
        EXPECT_EQ (zoneOf (A::mappings (*p)[0]), c.result) << c.text;
        EXPECT_EQ (A::status (*p, 0), c.status) << c.text;
        EXPECT_EQ (A::exportButton (*p).isEnabled(), c.accepted) << c.text;
        EXPECT_EQ (published.size(), c.accepted ? 1u : 0u) << c.text;
        // Compares two truth values: the red outline must be there after a refusal and must be
        // absent after an accepted root.
        EXPECT_EQ (A::rootBox (*p, 0).findColour (juce::ComboBox::outlineColourId) == juce::Colour (0xFFFF6972u),
                   ! c.accepted) << c.text;
        if (c.accepted)
        {
            EXPECT_TRUE (A::mappings (*p)[0].edited) << c.text;
            continue;
        }
        // A refresh (here a mode change) clears the mark; the old root stays.
        choose (A::modeBox (*p), 2);
        // The handler runs even in the cases that were already in mode 2, so the refresh happens
        // for each refused text.
        EXPECT_EQ (A::status (*p, 0), "OK") << c.text;
        EXPECT_EQ (A::rootBox (*p, 0).getText(), "C2") << c.text;
    }
}

TEST_F (NordPreviewTest, RowStatusesFollowTheChecks)
{
    struct Case
    {
        const char* name;
        int mode;
        std::vector<SampleMapping> mappings;
        std::vector<const char*> statuses;
    };
    // In the gap row keys 51 to 54 are uncovered, and the lower zone reports it. Mode 1 accepts
    // the same kind of hole between single keys. The reversed range 50..40 cannot contain its
    // root, so it is reported as a root outside the zone. The range 10..30 contains its root 20
    // but starts below key 21.
    const Case cases[] = {
        { "overlap", 2, { zone (48, 40, 60), zone (60, 55, 70) }, { "Overlap", "Overlap" } },
        { "gap", 2, { zone (48, 40, 50), zone (60, 55, 70) }, { "Gap", "OK" } },
        { "one-shot gaps allowed", 1, { zone (48, 48, 48), zone (60, 60, 60) }, { "OK", "OK" } },
        { "custom one-shot range", 1, { zone (48, 48, 50), zone (60, 60, 60) }, { "Custom range", "OK" } },
        { "root outside", 2, { zone (48, 50, 60), zone (70, 61, 70) }, { "Root outside zone", "OK" } },
        { "reversed range", 2, { zone (48, 50, 40), zone (70, 61, 70) }, { "Root outside zone", "OK" } },
        { "off the keyboard", 2, { zone (20, 10, 30), zone (70, 31, 70) }, { "Invalid range", "OK" } },
    };
    for (const auto& c : cases)
    {
        auto p = open (roots ({ 48, 60 }));
        choose (A::modeBox (*p), c.mode);
        A::mappings (*p) = c.mappings;
        // The model was written directly, past the handlers that normally update the rows, so the
        // statuses would be out of date without this call.
        A::refreshAll (*p);
        for (size_t i = 0; i < c.statuses.size(); ++i)
            EXPECT_EQ (A::status (*p, i), c.statuses[i]) << c.name << " row " << i;
    }
}

TEST_F (NordPreviewTest, LoopSwitchedOnWithoutLoopPointsBlocksTheExport)
{
    auto looped = sample ("Looped.wav", 60);
    // The flag alone decides here; the test file has no loop points of its own.
    looped.state.hasLoop = true;
    auto p = open ({ sample ("Plain.wav", 48), looped });
    choose (A::modeBox (*p), 2);
    EXPECT_TRUE (A::mappings (*p)[1].loopOn) << "a sample with a loop starts looping";
    EXPECT_TRUE (A::loopToggle (*p, 1).getToggleState());
    ASSERT_TRUE (A::exportButton (*p).isEnabled());

    A::loopToggle (*p, 0).setToggleState (true, juce::dontSendNotification);
    A::loopToggle (*p, 0).onClick();
    EXPECT_TRUE (A::mappings (*p)[0].loopOn);
    EXPECT_EQ (A::status (*p, 0), "No loop points");
    EXPECT_EQ (A::statusColour (*p, 0), juce::Colour (0xFFFF6972u));
    EXPECT_FALSE (A::exportButton (*p).isEnabled());
    // Only the switch was published. The change is passed on even though it blocks the export.
    EXPECT_EQ (published.size(), 1u);

    A::loopToggle (*p, 0).setToggleState (false, juce::dontSendNotification);
    A::loopToggle (*p, 0).onClick();
    EXPECT_EQ (A::status (*p, 0), "OK");
    EXPECT_TRUE (A::exportButton (*p).isEnabled());
}

TEST_F (NordPreviewTest, RangeBoxesEditTheZoneOnlyWithARoot)
{
    auto p = open ({ sample ("A.wav", 48, std::pair { 40, 52 }), sample ("Texture.wav") });
    // Ids are keys plus one, so 37 and 61 stand for 36 and 60.
    choose (A::lowBox (*p, 0), 37);
    choose (A::highBox (*p, 0), 61);
    EXPECT_EQ (zoneOf (A::mappings (*p)[0]), (Zone { 48, 36, 60 }));
    EXPECT_TRUE (A::mappings (*p)[0].edited);
    EXPECT_EQ (publishedIndices(), (std::vector<size_t> { 0, 0 }));

    // The whole mapping is compared, so a flag such as edited may not change either.
    const auto rootless = A::mappings (*p)[1];
    choose (A::lowBox (*p, 1), 30);
    choose (A::highBox (*p, 1), 90);
    EXPECT_EQ (A::mappings (*p)[1], rootless);
    EXPECT_EQ (published.size(), 2u);
}

TEST_F (NordPreviewTest, LevelsAreChosenInThreeDecibelSteps)
{
    auto p = open (roots ({ 48, 60 }));
    choose (A::rowLevelBox (*p, 1), 4);
    // Id 4 is the fourth step of 0, 3, 6 and 9 dB.
    EXPECT_EQ (A::mappings (*p)[1].level, 9);
    EXPECT_TRUE (A::mappings (*p)[1].edited);

    A::mappings (*p)[0].level = 4;
    A::refreshAll (*p);
    EXPECT_EQ (A::rowLevelBox (*p, 0).getText(), "+3 dB") << "an odd level shows the step below";
    // Showing the lower step must not round the stored value; it stays 4 until somebody chooses a
    // level.
    EXPECT_EQ (A::mappings (*p)[0].level, 4);

    published.clear();
    // Choosing here changes no row yet, so no handler is called. The value is read when the button
    // is clicked.
    A::levelBox (*p).setSelectedId (3, juce::dontSendNotification);
    click (A::applyToAllButton (*p));
    for (const auto& m : A::mappings (*p))
    {
        EXPECT_EQ (m.level, 6);
        EXPECT_TRUE (m.edited);
    }
    EXPECT_EQ (publishedIndices(), (std::vector<size_t> { 0, 1 }));
}

TEST_F (NordPreviewTest, DistributeKeyRangesKeepsRootsAndIsOneUndoStep)
{
    std::vector<ExportItem> items { sample ("A.wav", 48, std::pair { 40, 50 }), sample ("B.wav", 60, std::pair { 55, 65 }),
                                    sample ("C.wav", 72, std::pair { 70, 80 }) };
    auto p = open (std::move (items));
    const auto before = A::mappings (*p);

    ASSERT_TRUE (p->distributeKeyRanges());
    // The inner borders move to the midpoints 54 and 66, which closes the gaps, while the outer
    // ends 40 and 80 stay as they were.
    EXPECT_EQ (zonesOf (A::mappings (*p)), (std::vector<Zone> { { 48, 40, 54 }, { 60, 55, 66 }, { 72, 67, 80 } }));
    EXPECT_EQ (A::modeBox (*p).getSelectedId(), 2);
    EXPECT_EQ (publishedIndices(), (std::vector<size_t> { 0, 1, 2 }));
    EXPECT_EQ (A::undoDepth (*p), 1u);

    click (A::undoButton (*p));
    // Whole mappings are compared, so the undo has to bring back the flags as well as the keys.
    EXPECT_EQ (A::mappings (*p), before);
    EXPECT_FALSE (A::undoButton (*p).isEnabled());

    // Two rows on one root: nothing changes and no undo step is kept.
    typeRoot (*p, 1, "C2");
    // Copied after typing C2, which is 48 like the first root. Between equal roots there is no
    // midpoint to divide at.
    const auto edited = A::mappings (*p);
    EXPECT_FALSE (p->distributeKeyRanges());
    EXPECT_EQ (A::mappings (*p), edited);
    // Typing the root recorded no step either, or the depth would be 1.
    EXPECT_EQ (A::undoDepth (*p), 0u);
}

TEST_F (NordPreviewTest, RemovalAndUndoRestoreEveryRow)
{
    auto p = open (roots ({ 48, 60, 72 }));
    choose (A::modeBox (*p), 2);
    p->selectRow (1);

    // The arguments are the answer, the row and the sample it was asked about. 1 confirms.
    A::answerRemoval (*p, 1, 1, 1);
    EXPECT_EQ (A::rowCount (*p), 2u);
    EXPECT_EQ (A::itemIndices (*p), (std::vector<size_t> { 0, 2 }));
    // The selection stays at the same position, which now shows sample 2.
    EXPECT_EQ (A::selectedRow (*p), 1u);
    EXPECT_EQ (stops, 1);
    EXPECT_TRUE (published.empty()) << "a removal is not a mapping change";
    EXPECT_TRUE (A::undoButton (*p).isEnabled());

    // An answer that arrives after the rows changed does nothing; so does Cancel.
    A::answerRemoval (*p, 1, 1, 1);
    // In the call above, row 1 exists but holds sample 2 instead of 1, so the stale answer is
    // recognised by its sample index. Here the row and sample match, but the answer is 0.
    A::answerRemoval (*p, 0, 0, 0);
    EXPECT_EQ (A::rowCount (*p), 2u);

    click (A::undoButton (*p));
    EXPECT_EQ (stops, 2);
    EXPECT_EQ (A::rowCount (*p), 3u);
    EXPECT_EQ (A::itemIndices (*p), (std::vector<size_t> { 0, 1, 2 }));
    // Unlike the removal, the undo publishes each row that is there afterwards.
    EXPECT_EQ (publishedIndices(), (std::vector<size_t> { 0, 1, 2 }));
    EXPECT_EQ (A::status (*p, 1), "OK");

    // Removing every row leaves nothing to export or remove; undo brings one back.
    for (int i = 0; i < 3; ++i)
        A::removeRow (*p, 0);
    // With no rows left the selection falls back to 0, so this index is not a valid row by itself.
    EXPECT_EQ (A::selectedRow (*p), 0u);
    EXPECT_FALSE (A::removeButton (*p).isEnabled());
    EXPECT_FALSE (A::exportButton (*p).isEnabled());
    published.clear();
    p->undo();
    // The rows were removed from the front, so sample 2 went last and comes back first.
    EXPECT_EQ (A::itemIndices (*p), (std::vector<size_t> { 2 }));
    EXPECT_EQ (publishedIndices(), (std::vector<size_t> { 2 }));
    EXPECT_TRUE (A::removeButton (*p).isEnabled());
}

TEST_F (NordPreviewTest, TheThirtyThirdUndoStepDropsTheOldest)
{
    auto p = open (roots ({ 48, 60 }));
    // Each step remembers a different level, so the steps can be told apart.
    for (int step = 0; step < 33; ++step)
    {
        // Written before the distribution, so the saved step contains this level. The ranges stop
        // changing after the first round, yet each call still counts as a step.
        A::mappings (*p)[0].level = step;
        ASSERT_TRUE (p->distributeKeyRanges());
    }
    EXPECT_EQ (A::undoDepth (*p), 32u);
    // Of the levels 0 to 32 the newest 32 remain. The first undo brings back 32, the last one 1.
    for (int step = 32; step >= 1; --step)
    {
        ASSERT_TRUE (A::undoButton (*p).isEnabled()) << step;
        p->undo();
        EXPECT_EQ (A::mappings (*p)[0].level, step);
    }
    EXPECT_FALSE (A::undoButton (*p).isEnabled());
    // One undo too many must leave the mappings alone.
    p->undo();
    EXPECT_EQ (A::mappings (*p)[0].level, 1) << "level 0 was the dropped step";
}

TEST_F (NordPreviewTest, ExportClosesTheWindowFirstAndThenPostsTheRemainingSamples)
{
    std::optional<std::vector<size_t>> exported;
    int exportAllCalls = 0;
    auto owned = open (roots ({ 48, 60, 72 }));
    owned->onExportSamples = [&] (std::vector<size_t> indices) { exported = indices; };
    owned->onExport = [&] { ++exportAllCalls; };
    // Removed before the export, so the indices that arrive show whether rows or samples are
    // counted.
    A::removeRow (*owned, 0);
    // launch takes over the dialog, and this pointer turns null once the window has deleted it.
    juce::Component::SafePointer<NordMappingPreview> preview (owned.get());
    NordMappingPreview::launch (std::move (owned));
    ASSERT_NE (preview->findParentComponentOfClass<juce::DialogWindow>(), nullptr);
    EXPECT_EQ (preview->getWidth(), 1480);
    EXPECT_EQ (preview->getHeight(), 900);

    click (A::exportButton (*preview));
    EXPECT_FALSE (exported.has_value()) << "the export waits until the window is gone";
    test::pumpMessages();
    EXPECT_EQ (preview.getComponent(), nullptr);
    ASSERT_TRUE (exported.has_value());
    // These are positions in the list the caller passed in, not the remaining rows, which would be
    // 0 and 1.
    EXPECT_EQ (*exported, (std::vector<size_t> { 1, 2 }));
    // With both callbacks set only the one with indices is called; calling both would export
    // twice.
    EXPECT_EQ (exportAllCalls, 0);
    EXPECT_EQ (stops, 2) << "the removal stops playback, and so does the closing dialog";

    // Only onExport: that is called instead.
    auto second = open (roots ({ 48 }));
    second->onExport = [&] { ++exportAllCalls; };
    juce::Component::SafePointer<NordMappingPreview> secondPreview (second.get());
    NordMappingPreview::launch (std::move (second));
    secondPreview->requestExport();
    test::pumpMessages();
    EXPECT_EQ (exportAllCalls, 1);
    // The window has to go in this case too, although no list of samples is handed over.
    EXPECT_EQ (secondPreview.getComponent(), nullptr);

    // A closed gate keeps the window open and posts nothing.
    auto third = open ({ sample ("Texture.wav") });
    // Its only sample has no root key, which keeps the export closed.
    third->onExport = [&] { ++exportAllCalls; };
    juce::Component::SafePointer<NordMappingPreview> thirdPreview (third.get());
    NordMappingPreview::launch (std::move (third));
    thirdPreview->requestExport();
    test::pumpMessages();
    // The dialog is still alive here and is closed by the fixture's clean-up.
    EXPECT_NE (thirdPreview.getComponent(), nullptr);
    EXPECT_EQ (exportAllCalls, 1);
}

TEST_F (NordPreviewTest, OnlyADialogLeftWithoutExportReportsItsDismissal)
{
    // How the dialog goes: 0 Escape, 1 the close button, 2 its export.
    for (int way : { 0, 1, 2 })
    {
        // Adds the way out to each failure message, as the three rounds share the same
        // expectations.
        SCOPED_TRACE (way);
        int dismissals = 0, exports = 0;
        auto owned = open (roots ({ 48, 60 }));
        owned->onDismissed = [&] { ++dismissals; };
        owned->onExport = [&] { ++exports; };
        juce::Component::SafePointer<NordMappingPreview> preview (owned.get());
        NordMappingPreview::launch (std::move (owned));
        auto* window = preview->findParentComponentOfClass<juce::DialogWindow>();
        ASSERT_NE (window, nullptr);

        // The call goes through the Component base, where keyPressed is public; being virtual, it
        // still reaches the window's own handling of Escape.
        if (way == 0)
            EXPECT_TRUE (static_cast<juce::Component*> (window)->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
        else if (way == 1)
            window->closeButtonPressed();
        else
            preview->requestExport();
        // The window is deleted and its callbacks run from the message loop, so the counts are
        // read only after this.
        test::pumpMessages();
        EXPECT_EQ (preview.getComponent(), nullptr);
        EXPECT_EQ (dismissals, way == 2 ? 0 : 1);
        EXPECT_EQ (exports, way == 2 ? 1 : 0);
    }
}

TEST_F (NordPreviewTest, KeysSelectPlayUndoAndRemove)
{
    auto p = open (roots ({ 48, 60, 72 }));
    const juce::KeyPress space (juce::KeyPress::spaceKey);
    const juce::KeyPress down (juce::KeyPress::downKey);
    const juce::KeyPress up (juce::KeyPress::upKey);

    EXPECT_TRUE (p->keyPressed (down));
    EXPECT_TRUE (p->keyPressed (down));
    EXPECT_TRUE (p->keyPressed (down));
    // Three presses from row 0 end at row 2: the selection stops at the last row instead of
    // starting over, and the key still counts as handled.
    EXPECT_EQ (A::selectedRow (*p), 2u);
    EXPECT_TRUE (p->keyPressed (up));
    EXPECT_EQ (A::selectedRow (*p), 1u);
    // With Shift the key is not used and is left to others.
    EXPECT_FALSE (p->keyPressed (juce::KeyPress (juce::KeyPress::downKey, juce::ModifierKeys::shiftModifier, 0)));

    // Space plays once per press; holding it repeats nothing.
    EXPECT_TRUE (p->keyPressed (space));
    EXPECT_TRUE (p->keyPressed (space));
    EXPECT_EQ (played, (std::vector<size_t> { 1 }));
    // A change in the key state lets the next press play again. Without it the press below would
    // count as still being held.
    p->keyStateChanged (false);
    EXPECT_TRUE (p->keyPressed (space));
    EXPECT_EQ (played, (std::vector<size_t> { 1, 1 }));
    p->keyStateChanged (false);

    // Keys typed into the root box are the box's own.
    juce::TextEditor editor;
    A::row (*p, 0).addAndMakeVisible (editor);
    // The second argument is the component the key came from. A text editor inside a row keeps its
    // space character, so the dialog must not claim the key.
    EXPECT_FALSE (p->keyPressed (space, &editor));
    EXPECT_FALSE (p->keyPressed (juce::KeyPress (juce::KeyPress::deleteKey), &A::rootBox (*p, 0)));
    EXPECT_FALSE (p->keyPressed (up, &A::rootBox (*p, 0)));
    EXPECT_TRUE (p->keyPressed (space, &A::rootBox (*p, 0))) << "a combo box is no text field";
    A::row (*p, 0).removeChildComponent (&editor);
    EXPECT_EQ (played, (std::vector<size_t> { 1, 1, 1 }));

    // Ctrl+Z undoes; Delete asks about the row selected when it was pressed.
    A::removeRow (*p, 2);
    // Focus on a button does not keep the dialog from handling Ctrl+Z.
    EXPECT_TRUE (p->keyPressed (juce::KeyPress ('z', juce::ModifierKeys::ctrlModifier, 0), &A::removeButton (*p)));
    EXPECT_EQ (A::rowCount (*p), 3u);
    // True means only that the key was taken. The row goes once the question has been answered.
    EXPECT_TRUE (p->keyPressed (juce::KeyPress (juce::KeyPress::backspaceKey)));
    EXPECT_EQ (A::rowCount (*p), 3u) << "the question comes later and asks first";
}

TEST_F (NordPreviewTest, TheKeyboardPicksEdgesWithinElevenPixelsAndDragsThem)
{
    // Keys 43, 54 and 65 start on whole pixels, so the distances are exact.
    auto p = open ({ sample ("A.wav", 48, std::pair { 43, 53 }), sample ("B.wav", 66, std::pair { 54, 72 }) });
    auto& keys = A::keyboard (*p);
    // The exact pixel positions below hold for this width only.
    ASSERT_EQ (keys.getWidth(), 1424);
    EXPECT_EQ (keys.keyX (54), 537.0f);
    EXPECT_EQ (keys.keyAt (keys.keyX (60) + 1.0f), 60);
    EXPECT_EQ (keys.keyAt (keys.keyX (108) + 1.0f), 108);
    EXPECT_EQ (keys.keyAt (11.0f), 21);

    // The shared edge at key 54: the selected zone (A) takes it from B.
    A::press (*p, keys.keyX (54) + 10.0f, 20.0f);
    // The press is 10 pixels to the right, over B's first key 54. Both zones have an edge there,
    // and the selected one wins even against the zone under the pointer.
    EXPECT_EQ (A::dragRow (*p), 0);
    EXPECT_TRUE (A::dragHighEdge (*p));

    // Exactly 11 pixels from every edge: the key under the pointer decides.
    A::press (*p, keys.keyX (43) - 11.0f, 20.0f);
    // The limit itself is outside, so 11 pixels is too far. No zone covers the key below 43, so
    // the selection stays as well.
    EXPECT_EQ (A::dragRow (*p), -1);
    EXPECT_EQ (A::selectedRow (*p), 0u);
    // Away from the edges a press selects the zone that covers the key, here B, without starting a
    // drag.
    A::press (*p, keys.keyX (66) + 3.0f, 20.0f);
    EXPECT_EQ (A::dragRow (*p), -1);
    EXPECT_EQ (A::selectedRow (*p), 1u);
    A::press (*p, keys.keyX (30) + 3.0f, 60.0f);
    EXPECT_EQ (A::selectedRow (*p), 1u) << "an uncovered key changes nothing";

    // Drag B's low edge to key 50: A follows; dragging past B's root stops there.
    published.clear();
    A::press (*p, keys.keyX (54) + 1.0f, 20.0f);
    // Now B is selected, so the same shared edge counts as its low one.
    ASSERT_EQ (A::dragRow (*p), 1);
    EXPECT_FALSE (A::dragHighEdge (*p));
    A::drag (*p, keys.keyX (50) + 2.0f);
    EXPECT_EQ (zonesOf (A::mappings (*p)), (std::vector<Zone> { { 48, 43, 49 }, { 66, 50, 72 } }));
    // Key 70 lies above B's root 66, so the low edge stops at 66 and A grows to 65; the two zones
    // stay adjacent.
    A::drag (*p, keys.keyX (70) + 2.0f);
    EXPECT_EQ (zonesOf (A::mappings (*p)), (std::vector<Zone> { { 48, 43, 65 }, { 66, 66, 72 } }));
    A::release (*p);
    A::drag (*p, keys.keyX (40));
    EXPECT_EQ (zoneOf (A::mappings (*p)[1]), (Zone { 66, 66, 72 })) << "no drag after release";
    // Each of the two moves publishes the dragged row first and then the neighbour that followed.
    EXPECT_EQ (publishedIndices(), (std::vector<size_t> { 1, 0, 1, 0 }));
    EXPECT_EQ (A::undoDepth (*p), 0u) << "a drag records no undo step";

    // The high edge follows the key whose right edge is left of the pointer.
    A::press (*p, keys.keyX (73) - 1.0f, 20.0f);
    // Key 72 ends where key 73 starts, so the press one pixel before that catches B's high edge.
    ASSERT_EQ (A::dragRow (*p), 1);
    ASSERT_TRUE (A::dragHighEdge (*p));
    A::drag (*p, keys.keyX (80) - 1.0f);
    // The pointer is one pixel short of the right edge of key 79, so 78 is the last key that lies
    // wholly to its left.
    EXPECT_EQ (zoneOf (A::mappings (*p)[1]), (Zone { 66, 66, 78 }));
}

// Renders the dialog with twelve samples and a pitched distribution to the
// PNG named by QUILLMERE_NORD_PREVIEW_SNAPSHOT, for a person to look at.
TEST_F (NordPreviewTest, WritesASnapshotWhenAsked)
{
    const char* target = std::getenv ("QUILLMERE_NORD_PREVIEW_SNAPSHOT");
    if (target == nullptr)
        GTEST_SKIP() << "set QUILLMERE_NORD_PREVIEW_SNAPSHOT=/path/to/preview.png to render the dialog";

    // Ten names carry their note; two get free roots from the distribution.
    const char* names[] = { "C1", "E1", "G#1", "C2", "E2", "G#2", "C3", "E3", "G#3", "C4", "Body", "Lid" };
    std::vector<ExportItem> items;
    for (int i = 0; i < 12; ++i)
    {
        const auto path = folder / ("Grand Piano_" + std::string (names[i]) + "_V100.wav");
        // Three files to the octave, four semitones apart like the note names: 65.4 Hz is C1, and
        // the fourth file, C2, has twice that.
        const double frequency = 65.4 * std::pow (2.0, i / 3.0);
        // Mono files of 4, 5 and 6 seconds in turn, so that the rows show different lengths.
        test::writeFloatWav (path, 1, 44100 * (4 + i % 3), 44100.0, [frequency] (int, int64_t n)
        {
            // Time in seconds; the tone fades from a peak of 0.8 so that the waveform has a
            // visible shape.
            const auto t = static_cast<double> (n) / 44100.0;
            return static_cast<float> (0.8 * std::exp (-t * 1.2) * std::sin (2.0 * M_PI * frequency * t));
        });
        auto item = test::loadedExportItem (path);
        item.state.name = "Grand_Piano_" + std::string (names[i]) + "_V100";
        // All but E3 have a loop. Switching that one on below gives the picture a row without loop
        // points.
        item.state.hasLoop = i != 7;
        items.push_back (item);
    }
    auto p = open (std::move (items));
    choose (A::modeBox (*p), 2);
    A::loopToggle (*p, 7).setToggleState (true, juce::dontSendNotification);
    A::loopToggle (*p, 7).onClick();
    ASSERT_TRUE (p->previewDistribution (false, 36, 4));
    A::applyMapping (*p);
    // Id 2 is +3 dB. Chosen after applying, so it changes the working mapping and not a proposal.
    choose (A::rowLevelBox (*p, 2), 2);
    p->selectRow (4);
    if (juce::String (target).contains ("proposal"))
    {
        // A pending proposal with a gap and an overlap in it.
        ASSERT_TRUE (p->previewDistribution (false, 36, 3));
        // Key 40 is E1's own root, so its zone now ends there and leaves the keys above it open.
        choose (A::highBox (*p, 1), 41);
        // Key 59 lies beyond the next root, G#2 at 56, so E2 reaches into that zone.
        choose (A::highBox (*p, 4), 60);
    }
    ASSERT_TRUE (test::writeSnapshot (*p, target));
}
}
}
