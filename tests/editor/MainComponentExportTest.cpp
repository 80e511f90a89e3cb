/*
 * Tests the way from the export menu through a mapping preview and the file chooser to a written
 * file. A preview writes its mapping and envelope into the session while it is open; the tests
 * compare session snapshots from before and after to see when that is kept and when it is taken
 * back. The chooser is not operated: its answer is handed straight to the export, and the tests
 * wait for the job to settle before they read its result. Further tests cover the messages for a
 * lost or unreadable source and for folders kept by the clean-up. The last one renders pictures on
 * request.
 */
#include "core/PlaybackSnapshot.h"
#include "mapping/ui/NordMappingPreview.h"
#include "mapping/ui/SoundFontVelocityPreview.h"
#include "tests/editor/EditorPageFixture.h"
#include "tests/support/LeftoverScenes.h"
#include "tests/support/SessionTestAccess.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace quillmere
{
namespace
{
using Access = MainComponentTestAccess;

/** Whether the last call opened a popup menu; dismisses it. The window is
    built at once, and is looked for at once: a menu closes itself when no
    window of the program has the focus, which a busy virtual display is slow
    to give. */
bool menuShown()
{
    // The dismissal itself tells whether a menu was open. The pump afterwards lets the closing
    // finish, so that the next call does not meet the same menu again.
    const bool shown = juce::PopupMenu::dismissAllActiveMenus();
    test::pumpMessages();
    return shown;
}

// Title of the dialog around `content`, or an empty string when it sits in none.
juce::String windowTitleOf (juce::Component& content)
{
    auto* window = content.findParentComponentOfClass<juce::DialogWindow>();
    return window != nullptr ? window->getName() : juce::String();
}

// Adds a fresh sample for each load and access to the open velocity preview.
struct ExportMenuFixture : MainComponentFixture
{
    /** A new "Cello A3.wav" of its own: its name gives the root A3 (69); it
        stores no loop and no mapping. */
    void loadCello()
    {
        // A numbered folder per load keeps the files exported beside one sample away from the
        // next. Exports refuse to overwrite, so tests that load in a loop would otherwise trip
        // over their own earlier files.
        const auto own = folder / std::to_string (++loads);
        std::filesystem::create_directories (own);
        cello = filerules::toFile (test::writeTestWav (own / "Cello A3.wav", 44100, test::steadyTone));
        load (filerules::toPath (cello));
    }

    int loads = 0;
    juce::File cello;

    // Throws where an assertion would be expected, because gtest's ASSERT macros cannot be used in
    // a function that returns a value. The reference holds only as long as the preview stays open.
    SoundFontVelocityPreview& velocityPreview()
    {
        auto* preview = test::topModal<SoundFontVelocityPreview>();
        if (preview == nullptr)
            throw std::logic_error ("no velocity preview is open");
        return *preview;
    }
};
} // namespace

// Pins order, text and item numbers together. The numbers are what the menu's handler receives,
// and they do not follow the order on screen: 6 stands before 5, and 4 comes last.
TEST_F (ExportMenuFixture, ListsItsTargetsInOrder)
{
    // Item number, text and whether it is a section header. Headers and separators carry number 0,
    // the same number as a dismissed menu.
    std::vector<std::tuple<int, juce::String, bool>> entries;
    const auto menu = Access::exportMenu (page);
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        entries.emplace_back (item.itemID, item.isSeparator ? "-" : item.text, item.isSectionHeader);
        if (! item.isSeparator && ! item.isSectionHeader)
            EXPECT_TRUE (item.isEnabled) << item.text;
    }
    const std::vector<std::tuple<int, juce::String, bool>> expected {
        { 0, "Export current sample", true },
        { 1, "Audio File (WAV / AIFF)...", false },
        { 2, "Nord Project (.nsmpproj)...", false },
        { 3, "SoundFont 2 (.sf2)...", false },
        { 6, "Decent Sampler (.dspreset)...", false },
        { 5, "Yamaha Library (.X7L) - Experimental...", false },
        { 0, "-", false },
        { 4, "Add Current Sample to Multisample", false },
    };
    EXPECT_EQ (entries, expected);
}

// The menu is refused twice over: the button is disabled, and the function behind it declines as
// well.
TEST_F (ExportMenuFixture, OpensOnlyForASampleNothingHoldsUp)
{
    // No file: the click does nothing.
    control<juce::Button> ("Export...").onClick();
    EXPECT_FALSE (menuShown());

    loadCello();
    control<juce::Button> ("Export...").onClick();
    EXPECT_TRUE (menuShown());

    // Each entry sets one single condition that must hold the export up.
    const std::pair<const char*, std::function<void (SampleState&)>> blocks[] = {
        { "candidate preview", [] (SampleState& s) { s.candidateInUse = true; } },
        { "pending normalize", [] (SampleState& s) { s.normalize.pending = true; } },
        { "running job", [] (SampleState& s) { s.jobRunning = true; } },
    };
    for (const auto& [what, block] : blocks)
    {
        // The values to put back after the round, so that the next condition is tested alone and
        // not on top of this one.
        const auto before = Access::state (page);
        SessionTestAccess::edit (session, block);
        page.refreshFromSession();
        EXPECT_FALSE (control<juce::Button> ("Export...").isEnabled()) << what;
        // Called past the disabled button, to show that the function checks the state itself.
        Access::showExportMenu (page);
        EXPECT_FALSE (menuShown()) << what;
        SessionTestAccess::edit (session, [&before] (SampleState& s)
        {
            s.candidateInUse = before.candidateInUse;
            s.normalize.pending = before.normalize.pending;
            s.jobRunning = before.jobRunning;
        });
    }
}

TEST_F (ExportMenuFixture, AddToMultisamplesNeedsTheWorkspacesCallback)
{
    loadCello();
    Access::chooseExportItem (page, 4); // no callback: nothing happens
    Access::chooseExportItem (page, 0); // a dismissed menu
    // Counts the calls: after item 4 and item 0 it must stand at 1, since a dismissed menu adds
    // nothing.
    int added = 0;
    page.onAddToMultisamples = [&added] { ++added; };
    Access::chooseExportItem (page, 4);
    Access::chooseExportItem (page, 0);
    EXPECT_EQ (added, 1);
    // Adding to the multisample opens no dialog, neither with the callback nor without it.
    EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);
}

TEST_F (ExportMenuFixture, EachInstrumentItemOpensItsPreviewWithTheStartingMappingPublished)
{
    // Menu number, preview kind and window title. Number and kind are separate counts: item 3
    // opens kind 2, and item 6 opens kind 4.
    const std::tuple<int, int, const char*> cases[] = {
        { 2, 1, "Nord Export - Mapping Preview" },
        { 3, 2, "SoundFont Velocity Preview" },
        { 6, 4, "Decent Sampler Preview" },
        { 5, 3, "Yamaha Library Preview" },
    };
    for (const auto& [itemId, kind, title] : cases)
    {
        SCOPED_TRACE (title);
        loadCello();
        // A load keeps the mapping the previous sample had; start without one.
        SessionTestAccess::edit (session, [] (SampleState& s) { s.mapping.reset(); });

        Access::chooseExportItem (page, itemId);
        juce::Component* preview = nullptr;
        // Kind 1 has a preview class of its own. The other three share one class, so for them the
        // title is what tells the right window.
        if (kind == 1)
            preview = test::topModal<NordMappingPreview>();
        else
            preview = test::topModal<SoundFontVelocityPreview>();
        ASSERT_NE (preview, nullptr);
        EXPECT_EQ (windowTitleOf (*preview), title);

        // The preview's own starting mapping is in the Session before any edit.
        const auto mapping = session.snapshot().mapping;
        ASSERT_TRUE (mapping.has_value());
        // 69 is the A3 read from the file's name. With the mapping cleared beforehand, it cannot
        // be left over from the round before.
        EXPECT_EQ (mapping->root, 69);
        EXPECT_TRUE (mapping->rootKnown);
        test::closeModalWindows();
    }
}

// Calls the preview's callbacks directly, as its controls would, and checks what arrives in the
// session: transport commands, the mapping and the envelope.
TEST_F (ExportMenuFixture, VelocityPreviewCallbacksReachTheSession)
{
    loadCello();
    Access::showMappingPreview (page, 2);
    auto& preview = velocityPreview();
    // Drops the commands that loading and opening may have left, so that the lists below start
    // empty.
    SessionTestAccess::takeCommandTypes (session);

    preview.onPlaySample (0);
    preview.onStop();
    preview.onStopAudition();
    EXPECT_EQ (SessionTestAccess::takeCommandTypes (session),
               (std::vector<int> { TransportCommand::togglePlay, TransportCommand::stop, TransportCommand::noteOff }));

    // A note an octave above the root plays the sample at twice the speed.
    preview.onAudition (0, 81, 100, InstrumentEnvelope { 0.0, 0.0, 1.0, 0.0 });
    // Key 81 lies 12 semitones above root 69, and 2^(12/12) gives the ratio of 2.0 expected here.
    const auto commands = SessionTestAccess::takeCommands (session);
    ASSERT_EQ (commands.size(), 1u);
    EXPECT_EQ (commands[0].type, TransportCommand::noteOn);
    EXPECT_DOUBLE_EQ (commands[0].pitchRatio, 2.0);

    // Works on a copy of the published mapping. Fields not touched here stay valid, and the whole
    // mapping can be compared afterwards.
    SampleMapping edited = *session.snapshot().mapping;
    edited.lowKey = 60;
    edited.highKey = 80;
    preview.onMappingChanged (0, edited);
    EXPECT_EQ (session.snapshot().mapping, edited);

    preview.onEnvelope (InstrumentEnvelope { 0.25, 0.5, 0.75, 1.0 });
    EXPECT_DOUBLE_EQ (session.snapshot().envelope.release, 1.0);

    // Gone page, silent callbacks.
    test::closeModalWindows();
}

namespace
{
/** What a mapping preview may write into the sample. */
struct Kept
{
    // Empty when the sample has no mapping, which is a different state from a mapping with default
    // values.
    std::optional<SampleMapping> mapping;
    // Attack and release stand for the envelope; its two middle values take no part in the
    // comparison.
    double attack = 0.0, release = 0.0;
    bool unsaved = false;
    bool operator== (const Kept& o) const
    {
        return mapping == o.mapping && attack == o.attack && release == o.release && unsaved == o.unsaved;
    }
};

// Copies the values out, so the result stays as it was while the session moves on.
Kept keptOf (const SampleState& s)
{
    return Kept { s.mapping, s.envelope.attack, s.envelope.release, s.unsaved };
}
} // namespace

// Runs each of the four previews from two starting states, eight rounds in all. One state has
// nothing to restore but the absence of a mapping; the other has values that must come back
// exactly.
TEST_F (ExportMenuFixture, APreviewLeftWithoutExportLeavesTheSampleAsItWas)
{
    const auto escape = [] (juce::Component& preview)
    {
        auto* window = preview.findParentComponentOfClass<juce::DialogWindow>();
        ASSERT_NE (window, nullptr);
        // Called through juce::Component, where keyPressed is public; being virtual, it still runs
        // the window's own handler.
        EXPECT_TRUE (static_cast<juce::Component*> (window)->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
        test::pumpMessages();
    };

    // A saved sample without a mapping, and one with its own mapping and
    // envelope not saved yet: each gets back what it held.
    SampleMapping own;
    // A range of 50 to 64 around root 57 differs from what the file's name would give, so a
    // restored mapping cannot be mistaken for a newly made starting one.
    own.root = 57;
    own.lowKey = 50;
    own.highKey = 64;
    own.rootKnown = own.keyRangeSet = own.edited = true;
    const std::pair<const char*, std::function<void (SampleState&)>> starts[] = {
        { "saved, no mapping", [] (SampleState& s) { s.mapping.reset(); s.unsaved = false; } },
        { "own mapping, unsaved", [&own] (SampleState& s)
          {
              s.mapping = own;
              s.envelope = InstrumentEnvelope { 0.1, 0.0, 1.0, 0.3 };
              s.unsaved = true;
          } },
    };
    for (const auto& [start, setUp] : starts)
        for (int kind = 1; kind <= 4; ++kind)
        {
            SCOPED_TRACE (std::string (start) + ", preview " + std::to_string (kind));
            loadCello();
            SessionTestAccess::edit (session, setUp);
            // Taken after the setup and before the preview opens, because opening alone already
            // changes the session.
            const auto before = keptOf (session.snapshot());

            // Opened, it publishes its starting mapping; an edit in it
            // publishes the zone, and a velocity preview's export declined
            // at its last step has already set the envelope.
            Access::showMappingPreview (page, kind);
            // Starts from the mapping the preview has just published. Having one here also proves
            // that opening published it.
            auto edited = session.snapshot().mapping;
            ASSERT_TRUE (edited.has_value());
            edited->lowKey = 40;
            edited->edited = true;
            juce::Component* preview = nullptr;
            // The open window decides which callbacks exist: both previews report mappings, but
            // the envelope goes through the velocity preview alone.
            if (auto* nord = test::topModal<NordMappingPreview>())
            {
                nord->onMappingChanged (0, *edited);
                preview = nord;
            }
            else
            {
                auto& velocity = velocityPreview();
                velocity.onMappingChanged (0, *edited);
                velocity.onEnvelope (InstrumentEnvelope { 0.0, 0.0, 1.0, 0.0 });
                preview = &velocity;
            }
            // Makes sure there is something to undo; otherwise the comparison at the end would
            // pass without any restoring.
            ASSERT_FALSE (keptOf (session.snapshot()) == before);

            escape (*preview);
            // The Escape must have closed the preview, since leaving it is what triggers the
            // restoring.
            ASSERT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);
            EXPECT_TRUE (keptOf (session.snapshot()) == before);
        }
}

// Here the preview closes by its Export button, so its changes have to outlive it until the
// chooser's answer is known. An answer that writes no file takes them back; a written file keeps
// them.
TEST_F (ExportMenuFixture, APreviewWhoseExportWritesNothingLeavesTheSampleAsItWas)
{
    /** Edits in the open preview of `kind`, then its Export. */
    const auto editAndExport = [this] (int kind)
    {
        // The assertions in this lambda leave the lambda, not the test. The test's own check after
        // the call guards against going on with nothing changed.
        auto edited = session.snapshot().mapping;
        ASSERT_TRUE (edited.has_value());
        edited->lowKey = 40;
        edited->edited = true;
        if (auto* nord = test::topModal<NordMappingPreview>())
        {
            nord->onMappingChanged (0, *edited);
            // A precondition of the request: a Nord preview that is not ready would not lead on to
            // the chooser.
            ASSERT_TRUE (nord->isExportReady());
            nord->requestExport();
        }
        else
        {
            auto& velocity = velocityPreview();
            velocity.onMappingChanged (0, *edited);
            velocity.onEnvelope (InstrumentEnvelope { 0.2, 0.0, 1.0, 0.4 });
            // The Decent Sampler design is taken as it comes.
            velocity.chooseDecentDesign = [] (const juce::String&, std::function<void (DecentTemplate)> use) { use ({}); };
            velocity.requestExport();
        }
        test::pumpMessages();
        // The preview must be gone and the chooser waiting. This is the stretch in which the
        // sample still holds the unconfirmed changes.
        ASSERT_EQ (test::topModal<NordMappingPreview>(), nullptr) << "kind " << kind;
        ASSERT_EQ (test::topModal<SoundFontVelocityPreview>(), nullptr) << "kind " << kind;
        ASSERT_TRUE (Access::hasPendingChooser (page));
    };

    /** What the chooser's answer leads to, each writing no file. */
    const struct
    {
        // Shown in the trace, so that a failure names the ending as well as the preview kind.
        const char* what;
        std::function<void (int kind)> end;
    } endings[] = {
        { "the chooser cancelled", [this] (int kind) { Access::exportCurrentSample (page, kind, {}); } },
        { "the export refused before it writes", [this] (int kind)
          {
              // The extension has to be the one the export forces for this kind. With another one
              // the export would find its name free and write, instead of refusing.
              const auto taken = cello.getSiblingFile ("Taken").withFileExtension (filerules::instrumentFileExtension (kind));
              ASSERT_TRUE (taken.replaceWithText ("the person's own file"));
              Access::exportCurrentSample (page, kind, taken);
              const auto s = settle();
              EXPECT_NE (s.status.find ("never overwritten"), std::string::npos) << s.status;
              EXPECT_EQ (taken.loadFileAsString(), "the person's own file");
          } },
    };

    // Four kinds with two endings each, and a new sample for each of the eight rounds.
    for (int kind = 1; kind <= 4; ++kind)
        for (const auto& ending : endings)
        {
            SCOPED_TRACE ("preview " + std::to_string (kind) + ", " + ending.what);
            loadCello();
            SessionTestAccess::edit (session, [] (SampleState& s) { s.mapping.reset(); s.unsaved = false; });
            const auto before = keptOf (session.snapshot());

            Access::showMappingPreview (page, kind);
            editAndExport (kind);
            // With the preview closed and no answer given yet, the changes must still be there for
            // the export to use.
            ASSERT_FALSE (keptOf (session.snapshot()) == before);

            ending.end (kind);
            Access::closeChooser (page);
            // Settling first matters for the refused export, which ends as a job; the state
            // compared is the one after it.
            EXPECT_TRUE (keptOf (settle()) == before);
        }

    // An export that writes keeps what the preview published.
    loadCello();
    SessionTestAccess::edit (session, [] (SampleState& s) { s.mapping.reset(); s.unsaved = false; });
    Access::showMappingPreview (page, 2);
    editAndExport (2);
    // Taken between the preview's edit and the export, so it holds the edited zone and the
    // envelope with its 0.2 attack and 0.4 release.
    const auto published = keptOf (session.snapshot());
    Access::exportCurrentSample (page, 2, cello.getSiblingFile ("Cello Bank"));
    const auto s = settle();
    ASSERT_TRUE (cello.getSiblingFile ("Cello Bank.sf2").existsAsFile()) << s.status;
    // Also compares the unsaved mark: writing an instrument file does not make the sample itself
    // count as saved.
    EXPECT_TRUE (keptOf (s) == published);
}

// Apply moves the point that leaving goes back to. The test edits once more after it, and expects
// the applied mapping instead of the empty start.
TEST_F (ExportMenuFixture, ANordMappingAppliedInThePreviewStaysWhenItIsLeft)
{
    loadCello();
    SessionTestAccess::edit (session, [] (SampleState& s) { s.mapping.reset(); s.unsaved = false; });
    Access::showMappingPreview (page, 1);
    auto* nord = test::topModal<NordMappingPreview>();
    ASSERT_NE (nord, nullptr);

    // One trigger key at C1, applied.
    ASSERT_TRUE (nord->previewDistribution (true, 36, 1));
    juce::Button* apply = nullptr;
    // The button is looked up by its label among the preview's direct children, so a new label or
    // a move into a nested component would break this.
    for (auto* child : nord->getChildren())
        if (auto* b = dynamic_cast<juce::TextButton*> (child); b != nullptr && b->getButtonText() == "Apply Mapping")
            apply = b;
    ASSERT_NE (apply, nullptr);
    apply->onClick();
    // The state to return to. One trigger key at 36 makes a zone whose lowest and highest key are
    // both 36.
    const auto applied = session.snapshot().mapping;
    ASSERT_TRUE (applied.has_value());
    EXPECT_EQ (applied->lowKey, 36);
    EXPECT_EQ (applied->highKey, 36);

    // An edit after it is not applied; leaving keeps what was.
    ASSERT_TRUE (nord->previewDistribution (true, 48, 1));
    // Puts a default mapping into the session, so the applied one must really be restored and is
    // not just still there.
    nord->onMappingChanged (0, SampleMapping {});
    nord->findParentComponentOfClass<juce::DialogWindow>()->closeButtonPressed();
    test::pumpMessages();
    ASSERT_EQ (test::topModal<NordMappingPreview>(), nullptr);
    const auto s = session.snapshot();
    EXPECT_EQ (s.mapping, applied);
    // An applied mapping is a change to the sample, so the mark cleared at the start must be set,
    // even though the preview was left without an export.
    EXPECT_TRUE (s.unsaved);
}

// The design belongs to the page and not to the preview: it has to outlast the window it came from
// and reach an export made later without one.
TEST_F (ExportMenuFixture, DecentDesignIsStoredAndTravelsWithLaterExports)
{
    loadCello();
    Access::showMappingPreview (page, 4);
    DecentTemplate design;
    design.title = "Night Cello";
    velocityPreview().onDecentTemplate (design);
    // Checked before it is read: dereferencing an empty optional is undefined.
    ASSERT_TRUE (Access::designTemplate (page).has_value());
    EXPECT_EQ (Access::designTemplate (page)->title, "Night Cello");
    test::closeModalWindows();

    // A SoundFont preview later leaves the design alone ...
    Access::showMappingPreview (page, 2);
    test::closeModalWindows();
    ASSERT_TRUE (Access::designTemplate (page).has_value());

    // ... and the export request carries it: the preset gets the artwork.
    Access::exportCurrentSample (page, 4, cello.getSiblingFile ("Night Cello.txt"));
    const auto s = settle();
    const auto preset = cello.getSiblingFile ("Night Cello.dspreset");
    ASSERT_TRUE (preset.existsAsFile()) << s.status;
    EXPECT_TRUE (preset.loadFileAsString().contains ("bgImage="));
}

// Covers both halves of an export: the preview's callback that opens the chooser, and the answer
// that writes the file once and refuses to write it again.
TEST_F (ExportMenuFixture, ExportFromAPreviewOpensTheChooserAndWritesANewFile)
{
    loadCello();
    Access::showMappingPreview (page, 2);
    // The preview's export button leads to the chooser of the new file.
    velocityPreview().onExport();
    // The callback alone brings up the chooser and leaves the preview open, so both are closed by
    // hand before the export is called directly.
    EXPECT_TRUE (Access::hasPendingChooser (page));
    test::closeModalWindows();
    Access::closeChooser (page);

    // What the chooser's answer does: the extension is forced.
    Access::exportCurrentSample (page, 2, cello.getSiblingFile ("Cello Bank"));
    auto s = settle();
    EXPECT_TRUE (cello.getSiblingFile ("Cello Bank.sf2").existsAsFile()) << s.status;

    // The same file again is refused; the first stays as it was.
    const auto size = cello.getSiblingFile ("Cello Bank.sf2").getSize();
    // Given with its extension this time. It leads to the same file as the bare name did, so the
    // export meets the one just written.
    Access::exportCurrentSample (page, 2, cello.getSiblingFile ("Cello Bank.sf2"));
    s = settle();
    EXPECT_NE (s.status.find ("never overwritten"), std::string::npos) << s.status;
    EXPECT_EQ (cello.getSiblingFile ("Cello Bank.sf2").getSize(), size);
}

TEST_F (ExportMenuFixture, AnExportSaysWhereItsCleanUpKeptAFolderInAWindow)
{
    // The export first clears up after exports killed in its folder; where
    // that kept a half-made media folder beside its name, the status line
    // would cut the words: a window says them whole.
    loadCello();
    const auto folderOfCello = filerules::toPath (cello.getParentDirectory());
    // Sets up the leftover that the export's clean-up will find and cannot put back, in the folder
    // the export writes to.
    test::leaveAFolderThatCannotGoBack (folderOfCello);
    Access::exportCurrentSample (page, 2, cello.getSiblingFile ("Cello Bank"));
    const auto s = settle();
    // The export itself succeeded, so the status begins with that and adds the note about the
    // folder after the path.
    EXPECT_EQ (s.status, "Exported: " + (folderOfCello / "Cello Bank.sf2").u8string() + " " + test::keptBesideText);
    test::pumpMessages();
    auto* told = test::topModal<juce::AlertWindow>();
    ASSERT_NE (told, nullptr);
    EXPECT_EQ (told->getDescription(), juce::String ("Exported. ") + test::keptBesideText);
    // The kept folder still holds its recording: clearing up must not cost the user any sound.
    EXPECT_TRUE (std::filesystem::exists (folderOfCello / "Piano_Media (kept)" / "Low.wav"));
}

TEST_F (ExportMenuFixture, AnExportWhoseSourceIsGoneStillSaysWhereItsCleanUpKeptAFolder)
{
    // The clean-up runs before the export reads the sample: with the sample's
    // file gone, the failure window says that, and where the folder went.
    loadCello();
    const auto folderOfCello = filerules::toPath (cello.getParentDirectory());
    const auto source = filerules::toPath (cello);
    test::leaveAFolderThatCannotGoBack (folderOfCello);
    // Deleted after the load, so the session still has the sample open while its path leads
    // nowhere.
    ASSERT_TRUE (cello.deleteFile());
    Access::exportCurrentSample (page, 2, cello.getSiblingFile ("Cello Bank"));
    const auto s = settle();
    // Both facts in one text, the missing source first. The status line and the window are checked
    // against the same words, so they cannot drift apart.
    const auto expected = "Source file is missing. It was moved, renamed or deleted after it was opened: "
                          + source.u8string() + ". " + test::keptBesideText;
    EXPECT_EQ (s.status, "Save failed: " + expected);
    test::pumpMessages();
    const auto said = alerts::message ("File was NOT saved");
    // Compares the beginning only, which leaves room for the alert to say more after it. The text
    // goes through fromUTF8 because the path in it may hold characters beyond ASCII.
    EXPECT_TRUE (said.startsWith (juce::String::fromUTF8 (("Save failed: " + expected).c_str()))) << said;
    EXPECT_TRUE (std::filesystem::exists (folderOfCello / "Piano_Media (kept)" / "Low.wav"));
}

// A preview reads the sample's file when it opens. If that fails, no preview may appear, and the
// alert has to tell a lost file from one without audio.
TEST_F (ExportMenuFixture, APreviewThatCannotReadTheSampleSaysWhy)
{
    // Every instrument target, with the sample's file gone and with a file
    // that is there but holds no audio.
    const std::pair<int, const char*> targets[] = { { nordProjectTarget, "Nord Mapping Preview" },
                                                    { soundFontTarget, "SoundFont Velocity Preview" },
                                                    { yamahaLibraryTarget, "SoundFont Velocity Preview" },
                                                    { decentSamplerTarget, "SoundFont Velocity Preview" } };
    for (const auto& [target, title] : targets)
    {
        loadCello();
        const auto path = filerules::toPath (cello);
        ASSERT_TRUE (cello.deleteFile());
        Access::showMappingPreview (page, target);
        EXPECT_EQ (test::topModal<SoundFontVelocityPreview>(), nullptr) << target;
        EXPECT_EQ (test::topModal<NordMappingPreview>(), nullptr) << target;
        EXPECT_EQ (alerts::message (title), "Source file is missing. It was moved, renamed or deleted after it was "
                                            "opened: " + juce::String::fromUTF8 (path.u8string().c_str())) << target;
        test::closeModalWindows();

        // Brings the path back with plain text in it, so the file is found this time and the
        // failure comes from reading it.
        ASSERT_TRUE (cello.replaceWithText ("not audio"));
        Access::showMappingPreview (page, target);
        EXPECT_EQ (alerts::message (title), "Cannot read source mapping.") << target;
        test::closeModalWindows();
    }
}

TEST_F (ExportMenuFixture, WritesSnapshotsOfThePreviewsWhenAsked)
{
    const char* folderPath = std::getenv ("QUILLMERE_EXPORT_SNAPSHOTS");
    if (folderPath == nullptr)
        GTEST_SKIP() << "set QUILLMERE_EXPORT_SNAPSHOTS=/folder to render the editor's export previews";
    const juce::File out (juce::String::fromUTF8 (folderPath));
    out.createDirectory();

    loadCello();
    page.setVisible (true);
    // Gives the page a desktop window of its own. It then appears among the desktop's components,
    // which is why the search below passes over it.
    page.addToDesktop (0);
    Access::showExportMenu (page);
    juce::Component* menu = nullptr;
    auto& desktop = juce::Desktop::getInstance();
    // Takes the last visible component other than the page. The menu has just been opened, so it
    // is expected to be that one.
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* c = desktop.getComponent (i); c != &page && c->isVisible())
            menu = c;
    ASSERT_NE (menu, nullptr);
    EXPECT_TRUE (test::writeSnapshot (*menu, out.getChildFile ("editor-export-menu.png").getFullPathName().toRawUTF8()));
    // The menu goes before the previews open, so that it neither covers them nor takes their
    // input.
    juce::PopupMenu::dismissAllActiveMenus();
    test::pumpMessages();

    for (int kind = 1; kind <= 4; ++kind)
    {
        Access::showMappingPreview (page, kind);
        // Tries both preview classes in turn, so the loop needs no table of which kind uses which.
        juce::Component* preview = test::topModal<NordMappingPreview>();
        if (preview == nullptr)
            preview = test::topModal<SoundFontVelocityPreview>();
        ASSERT_NE (preview, nullptr);
        const auto path = out.getChildFile ("editor-preview-" + juce::String (kind) + ".png").getFullPathName();
        EXPECT_TRUE (test::writeSnapshot (*preview, path.toRawUTF8()));
        test::closeModalWindows();
    }
}
} // namespace quillmere
