/*
 * Checks the preview outside its export step: what it shows on opening, how samples, groups and
 * fields stay in step, how the keyboard view and its stored size behave, and what read-only mode
 * refuses. Each preview is built from the fixture's items and driven through its public methods or
 * its controls, then read through VelocityPreviewTestAccess. The keyboard size is shared between
 * previews through the settings file in the fixture's private home folder, so those tests control
 * the file and pump messages where a change action is still waiting.
 */
#include "tests/mapping/ui/VelocityPreviewTestSupport.h"

namespace quillmere
{
namespace
{
using A = VelocityPreviewTestAccess;
using velocitypreviewtest::PreviewTest;
using velocitypreviewtest::pumpMessages;

using VelocityPreview = PreviewTest;

// Lists the entries in display order, so a comparison covers their order as well as their text.
std::vector<juce::String> comboTexts (juce::ComboBox& box)
{
    std::vector<juce::String> texts;
    for (int i = 0; i < box.getNumItems(); ++i)
        texts.push_back (box.getItemText (i));
    return texts;
}
} // namespace

TEST_F (VelocityPreview, PublishesEveryMappingOnceInItemOrder)
{
    addTwelve();
    auto preview = make();
    std::vector<std::pair<size_t, SampleMapping>> published;
    preview->onMappingChanged = [&] (size_t item, const SampleMapping& m) { published.emplace_back (item, m); };
    preview->publishMappings();

    ASSERT_EQ (published.size(), 12u);
    for (size_t i = 0; i < published.size(); ++i)
    {
        // With nothing removed, entry and item indices agree, so one counter serves both lists.
        EXPECT_EQ (published[i].first, i);
        EXPECT_EQ (published[i].second, A::entries (*preview)[i].mapping);
    }
    // Layers V40 / V80 / V120 at each root become three suggested velocity ranges.
    EXPECT_EQ (published[3].second.root, 60);
    // Items 3 to 5 are C3 at V40, V80 and V120. The borders lie midway: 60 between 40 and 80, and
    // 100 between 80 and 120, which gives 0 to 60, 61 to 100 and 101 to 127.
    EXPECT_EQ (published[3].second.highVelocity, 60);
    EXPECT_EQ (published[4].second.lowVelocity, 61);
    EXPECT_EQ (published[5].second.lowVelocity, 101);
}

TEST_F (VelocityPreview, OpensWithTheFirstSampleAndItsFields)
{
    addTwelve();
    auto preview = make();
    EXPECT_EQ (A::selected (*preview), 0u);
    EXPECT_EQ (A::root (*preview).getText(), "C2");
    // The suggested key range is the root alone; it is not stretched towards C3.
    EXPECT_EQ (A::lowKey (*preview).getText(), "C2");
    EXPECT_EQ (A::highKey (*preview).getText(), "C2");
    EXPECT_EQ (A::lowVelocity (*preview).getText(), "0");
    EXPECT_EQ (A::highVelocity (*preview).getText(), "60");
    EXPECT_FALSE (A::undoButton (*preview).isEnabled());
    // The first waveform is loaded on opening, without a call to selectEntry().
    EXPECT_EQ (A::waveformEntry (*preview), 0u);
    EXPECT_TRUE (A::waveformHasAudio (*preview));

    EXPECT_EQ (preview->getWidth(), 1460);
    EXPECT_EQ (preview->getHeight(), 900); // three velocity ranges

    const juce::String names[] = { "Sample group", "Keyboard and velocity map", "Selected root key",
                                   "Selected key range low", "Selected key range high", "Selected velocity low",
                                   "Selected velocity high" };
    for (const auto& name : names)
    {
        bool found = false;
        for (auto* child : preview->getChildren())
            found = found || child->getName() == name;
        // Only direct children are searched, so a control moved into a nested panel would no
        // longer be found here.
        EXPECT_TRUE (found) << name;
    }
}

TEST_F (VelocityPreview, HeightFollowsTheNumberOfVelocityRanges)
{
    add ("Bass_C2.wav");
    add ("Bass_C3.wav");
    // Neither name gives a layer, so both samples share one velocity range and the window has its
    // lower height.
    EXPECT_EQ (make()->getHeight(), 860); // one shared range

    // The range 0 to 63 differs from the one shared by the others, which makes two ranges and the
    // taller window.
    addMapped ("Bass_C4_soft.wav", 72, 72, 72, 0, 63);
    EXPECT_EQ (make()->getHeight(), 900);

    items.clear();
    // An empty list gets the taller window too, so height does not simply grow with the count.
    EXPECT_EQ (make()->getHeight(), 900);
}

TEST_F (VelocityPreview, KeyboardSizeComesFromTheSettingsFile)
{
    struct Case { std::optional<int> stored; int shown; const char* writtenBack; };
    // Without a setting, or with a size that is not offered such as 100, the preview falls back to
    // 88 and writes that back.
    const Case cases[] = { { std::nullopt, 88, "88" }, { 76, 76, "76" }, { 61, 61, "61" }, { 100, 88, "88" } };
    add ("Bass_C2.wav");
    for (const auto& c : cases)
    {
        // The previous pass has written a value; it has to go for the first case to mean "nothing
        // stored" and for each case to stand alone.
        settingsFile().deleteFile();
        if (c.stored)
            storeSetting (*c.stored);
        auto preview = make();
        EXPECT_EQ (A::keyboardKeys (*preview), c.shown);
        EXPECT_EQ (A::keyboardSize (*preview).getText(), juce::String (c.shown) + " keys");
        pumpMessages(); // the selector's first change action runs once
        EXPECT_EQ (storedSetting(), c.writtenBack);
    }
    EXPECT_EQ (comboTexts (A::keyboardSize (*make())), (std::vector<juce::String> { "88 keys", "76 keys", "61 keys" }));
}

TEST_F (VelocityPreview, ChangingTheKeyboardSizeIsStoredAtOnce)
{
    add ("Bass_C2.wav");
    auto preview = make();
    // Lets the selector's first change action run now, so that it cannot mix with the change made
    // below.
    pumpMessages();
    A::zoomIn (*preview).onClick();
    A::sideFitButton (*preview).onClick();
    // The view must really be fitted first, or the checks that a new size resets it would prove
    // nothing.
    ASSERT_TRUE (A::fitZones (*preview));

    // The synchronous notification runs the change action inside this call, so the file can be
    // read on the next line without a pump.
    A::keyboardSize (*preview).setSelectedId (61, juce::sendNotificationSync);
    EXPECT_EQ (storedSetting(), "61");
    EXPECT_EQ (A::keyboardKeys (*preview), 61);
    // Keys 36 to 96 inclusive are 96 - 36 + 1 = 61 keys.
    EXPECT_EQ (preview->keyboardRange().low, 36);
    EXPECT_EQ (preview->keyboardRange().high, 96);
    EXPECT_EQ (A::zoom (*preview), 0);
    EXPECT_FALSE (A::fitZones (*preview));
    EXPECT_EQ (A::sideFitButton (*preview).getButtonText(), "Fit Zones");

    // The old preview is destroyed first, so the new one can know the size only from the settings
    // file.
    preview.reset();
    EXPECT_EQ (A::keyboardKeys (*make()), 61); // survives a restart
}

TEST_F (VelocityPreview, ZoomAndFitZones)
{
    add ("Bass_C2.wav");
    auto preview = make();
    for (int i = 0; i < 8; ++i)
        A::zoomIn (*preview).onClick();
    // Eight clicks stop at step 6, and eight clicks back stop at 0.
    EXPECT_EQ (A::zoom (*preview), 6);
    for (int i = 0; i < 8; ++i)
        A::zoomOut (*preview).onClick();
    EXPECT_EQ (A::zoom (*preview), 0);

    // Zooms in one step first, so that the return to 0 is the doing of the fit button.
    A::zoomIn (*preview).onClick();
    A::toolbarFitButton (*preview).onClick();
    EXPECT_EQ (A::zoom (*preview), 0);
    EXPECT_TRUE (A::fitZones (*preview));
    // The toolbar button also changes the caption of the side button: both work on the same state.
    EXPECT_EQ (A::sideFitButton (*preview).getButtonText(), "Full Keyboard");
    A::sideFitButton (*preview).onClick();
    EXPECT_FALSE (A::fitZones (*preview));
    EXPECT_EQ (A::sideFitButton (*preview).getButtonText(), "Fit Zones");
}

TEST_F (VelocityPreview, SampleGroupsAndTheirSelector)
{
    addTwelve (true);
    // Item 0 belongs to the first group, so its empty name becomes "Samples" for the whole group,
    // although the other five items still say "Low".
    items[0].state.sampleGroupName.clear(); // the group is named by its first item
    auto preview = make (true);
    auto& box = A::sampleGroup (*preview);
    EXPECT_TRUE (box.isVisible());
    EXPECT_EQ (comboTexts (box), (std::vector<juce::String> { "Samples (6)", "High (6)" }));
    EXPECT_EQ (box.getSelectedId(), 1);
    // Entries 5 and 6 lie on either side of the border between the two groups of six.
    EXPECT_TRUE (preview->entryVisible (5));
    EXPECT_FALSE (preview->entryVisible (6));

    box.setSelectedId (2, juce::sendNotificationSync);
    // Choosing a group also selects its first sample, entry 6.
    EXPECT_EQ (A::selected (*preview), 6u);
    EXPECT_EQ (box.getSelectedId(), 2);
    EXPECT_TRUE (preview->entryVisible (6));
    EXPECT_FALSE (preview->entryVisible (0));

    // A group whose samples all left the export cannot be chosen: the selector snaps back.
    for (int i = 0; i < 6; ++i)
        preview->removeEntry (0);
    // Each removal moves the rest down, so removing index 0 six times takes out the first group,
    // and the "High" samples now sit at 0 to 5.
    ASSERT_EQ (A::entries (*preview).size(), 6u);
    box.setSelectedId (1, juce::sendNotificationSync);
    // The first group keeps its id in the selector though it is empty, and the selection stays
    // within the second group.
    EXPECT_EQ (box.getSelectedId(), 2);
    EXPECT_EQ (A::selected (*preview), 0u);

    // The three items left share one group, so there is nothing to choose between.
    items.resize (3);
    auto single = make();
    EXPECT_FALSE (A::sampleGroup (*single).isVisible());
}

TEST_F (VelocityPreview, SelectionHoldsWhileTheFieldsDoNotRead)
{
    addTwelve();
    auto preview = make();
    A::root (*preview).setText ("X9", false);
    preview->applyFieldEdits (true);
    EXPECT_FALSE (preview->fieldsValid());
    EXPECT_EQ (A::entries (*preview)[0].mapping.root, 48); // the typed text changes nothing

    // Selecting another entry would overwrite the fields, so the move is refused and the
    // unreadable text stays for the user to correct.
    preview->selectEntry (5);
    EXPECT_EQ (A::selected (*preview), 0u);
    EXPECT_EQ (A::root (*preview).getText(), "X9");

    A::root (*preview).setText ("C2", false);
    // No applyFieldEdits() comes between, so selectEntry() has to read the corrected text itself
    // before it moves.
    preview->selectEntry (5);
    EXPECT_EQ (A::selected (*preview), 5u);
    EXPECT_EQ (A::root (*preview).getText(), "C3");
    EXPECT_EQ (A::lowVelocity (*preview).getText(), "101");
    EXPECT_EQ (A::waveformEntry (*preview), 5u);

    // Valid entries run from 0 to 11; 12 is one past the end and is ignored.
    preview->selectEntry (12); // not an entry
    EXPECT_EQ (A::selected (*preview), 5u);
}

TEST_F (VelocityPreview, WaveformOfAnUnreadableFileStaysEmpty)
{
    add ("Bass_C2.wav");
    add ("Bass_C3.wav");
    auto preview = make();
    // Cut after make(), so that the mapping already exists. Twenty bytes are fewer than the 44 of
    // a plain WAV header.
    std::filesystem::resize_file (items[1].media, 20); // the mapping was read; the audio cannot be
    preview->selectEntry (1);
    EXPECT_EQ (A::selected (*preview), 1u);
    // The selection and the waveform still move to the entry; only the audio is missing.
    EXPECT_EQ (A::waveformEntry (*preview), 1u);
    EXPECT_FALSE (A::waveformHasAudio (*preview));
}

TEST_F (VelocityPreview, ImportedReviewIsReadOnly)
{
    addTwelve();
    auto preview = make (true);
    preview->hideSampleSelector();
    preview->setExportButtonText ("Close Preview");
    preview->setImportedReadOnly();

    const juce::String imported = "Imported sample zones retained. Root keys may lie outside their playable range. "
                                  "Preview plays one zone; synthesis and effects are not reproduced.";
    EXPECT_EQ (A::status (*preview), imported);
    EXPECT_TRUE (A::exportReady (*preview));
    EXPECT_EQ (A::exportButton (*preview).getButtonText(), "Close Preview");
    EXPECT_TRUE (A::root (*preview).isReadOnly());
    for (auto* b : { &A::removeButton (*preview), &A::distributeButton (*preview), &A::undoButton (*preview),
                     &A::expandButton (*preview) })
        EXPECT_FALSE (b->isEnabled()) << b->getButtonText();

    // A copy, not a reference, so it keeps the state from before the calls below.
    const auto before = A::entries (*preview);
    A::root (*preview).setText ("D3", false);
    preview->applyFieldEdits (true);
    preview->setKeyEdge (0, true, 50);
    preview->setVelocityEdge (0, true, 20);
    preview->expandFullRange();
    EXPECT_FALSE (preview->distributeKeyRanges());
    preview->askRemove (0);
    preview->removeEntry (0);
    preview->showEntryMenu (0);
    // Neither askRemove() nor showEntryMenu() may open an alert, which would otherwise stay modal
    // and wait for an answer.
    EXPECT_EQ (velocitypreviewtest::countAlerts(), 0);
    EXPECT_TRUE (sameMappingEntries (A::entries (*preview), before));
    // Even an edit that changed nothing must not leave an undo step behind.
    EXPECT_EQ (A::undoSteps (*preview), 0u);

    // A refresh normally rebuilds the counts; for an imported mapping it has to keep the fixed
    // text.
    preview->refreshStatus();
    EXPECT_EQ (A::status (*preview), imported);
}

// Renders the preview of twelve samples over three velocity layers into the
// PNG named by QUILLMERE_PREVIEW_SNAPSHOT, for a person to look at.
TEST_F (VelocityPreview, WritesASnapshotWhenAsked)
{
    const char* path = std::getenv ("QUILLMERE_PREVIEW_SNAPSHOT");
    // GTEST_SKIP() returns from the test, so path is not null below.
    if (path == nullptr)
        GTEST_SKIP() << "set QUILLMERE_PREVIEW_SNAPSHOT=/path/to/preview.png to render the preview";

    addTwelve (true);
    auto preview = make (true);
    pumpMessages();
    // Entry 4 is C3 at V80, so the picture shows a selection in the middle layer.
    preview->selectEntry (4);

    ASSERT_TRUE (test::writeSnapshot (*preview, path));
}
} // namespace quillmere
