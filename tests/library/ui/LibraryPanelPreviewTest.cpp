/*
 * Drives the preview button of the library panel and checks what reaches the Session behind it.
 * Selecting a sample row and clicking plays that sample, while selecting a Performance row opens a
 * review dialog whose auditions go through the panel to the same Session. The fixture builds a
 * library, puts a panel over it and swaps in a Session without a device, so the tests can read the
 * queued commands and the snapshot. A preview stays pending after the click, so tests pump
 * messages until the pending state clears before they look at the result. The later tests close
 * the review with its export request and check what the library holds afterwards.
 */
#include "library/ui/BrumeLibraryPanel.h"

#include "core/AudioFileLoading.h"
#include "core/AudioFileModel.h"
#include "mapping/ui/SoundFontVelocityPreview.h"
#include "tests/library/ui/LibraryWindowTestSupport.h"
#include "tests/support/DesignFixtures.h"
#include "tests/support/SessionFixtures.h"
#include "tests/support/SessionTestAccess.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

namespace quillmere
{
namespace
{
namespace fs = std::filesystem;
using PanelButton = BrumeLibraryPanel::PanelButton;
using Access = LibraryPanelTestAccess;

/** The last note the preview asked its Session to play, if any. */
std::optional<TransportCommand> playedNote (Session& session)
{
    std::optional<TransportCommand> note;
    // Reading takes the commands away, so a second call reports just the notes queued since the
    // first. The loop keeps overwriting `note`, which makes the last noteOn win if there are
    // several.
    for (const auto& c : SessionTestAccess::takeCommands (session))
        if (c.type == TransportCommand::noteOn)
            note = c;
    return note;
}

class LibraryPanelPreview : public ::testing::Test
{
protected:
    // Several tests end with the review dialog still open; closing it here keeps it from reaching
    // into the next test.
    void TearDown() override { test::closeModalWindows(); }

    /** An instrument-library panel over `library` whose preview plays through
        a Session that never asked for a device. */
    std::unique_ptr<BrumeLibraryPanel> panelOver (std::shared_ptr<BrumeLibrary> library)
    {
        auto panel = test::instrumentPanel (std::move (library));
        // The Session has to be in place before the first click, so that the preview uses this
        // one.
        Access::usePreviewSession (*panel, std::make_unique<Session>());
        return panel;
    }

    /** Selects sample `sample` of Performance 0 and waits for what its preview does. */
    static Session& previewFirstPerformanceSample (BrumeLibraryPanel& panel, int sample)
    {
        // Expects a collapsed panel, because the call toggles. Once Performance 0 is expanded its
        // samples follow its row, so sample 0 is row 1 and sample 2 would be row 3.
        panel.toggleExpansion (0);
        panel.getList().selectRow (1 + sample);
        panel.previewButtonClicked();
        // The wait also ends when a preview fails, so callers still have to check whether a note
        // was queued. The returned Session belongs to the panel and must not be used after it.
        EXPECT_TRUE (test::pumpUntil ([&] { return ! Access::previewPending (panel); }));
        return *Access::previewSession (panel);
    }

    /** A library of one Performance "Keys" whose one sample is `item`. */
    std::shared_ptr<BrumeLibrary> libraryOf (ExportItem item, const std::string& importNotes = {})
    {
        auto library = std::make_shared<BrumeLibrary>();
        auto p = test::performanceOf ("Keys", { std::move (item) });
        // The notes are set before the Performance is moved into the library; `p` is not usable
        // afterwards.
        p.importNotes = importNotes;
        library->addImportedPerformance (std::move (p));
        return library;
    }

    fs::path tone() const { return maker.folder / "tone.wav"; }

    test::LibraryMaker maker;
};
} // namespace

TEST_F (LibraryPanelPreview, ASamplePlaysAtItsRootOrAtItsOwnPitchWithoutMapping)
{
    struct Case
    {
        std::optional<int> root;
        int note;
    };
    // Without a mapping the expected note is 60. With a root, the sample is played at that root,
    // so in all three cases the pitch ratio stays 1.0.
    for (const auto& c : { Case { std::nullopt, 60 }, Case { 48, 48 }, Case { 84, 84 } })
    {
        auto item = test::makeMappedItem (tone(), c.root.value_or (60), 0, 127);
        // The 60 from value_or just satisfies the helper. Dropping the whole mapping makes sure
        // that the preview cannot read a root from it.
        if (! c.root.has_value())
            item.state.mapping.reset();
        auto panel = panelOver (libraryOf (item));
        auto& session = previewFirstPerformanceSample (*panel, 0);

        const auto s = session.snapshot();
        ASSERT_NE (s.file, nullptr);
        // Compared with the media path the library holds, not with tone(), since the preview is
        // meant to play the library's file.
        EXPECT_EQ (s.file->path, panel->getLibrary()->performances[0].samples[0].media);
        const auto note = playedNote (session);
        ASSERT_TRUE (note.has_value()) << c.note;
        EXPECT_DOUBLE_EQ (note->pitchRatio, 1.0) << c.note;
        // The preview button plays at velocity 100, and the gain is linear in velocity: 100 / 127
        // is about 0.787.
        EXPECT_NEAR (note->velocityGain, 100.0 / 127.0, 1e-9) << c.note;
        EXPECT_EQ (panel->getButton (PanelButton::preview).getButtonText(), "Preview Sample");
    }
}

TEST_F (LibraryPanelPreview, AReviewAuditionPlaysTheNoteAgainstTheSamplesRoot)
{
    auto panel = panelOver (libraryOf (test::makeMappedItem (tone(), 48, 0, 127)));
    // Row 0 is the Performance itself, so the same button opens the review instead of playing a
    // sample.
    panel->getList().selectRow (0);
    panel->previewButtonClicked();
    auto* review = panel->getReviewDialog();
    ASSERT_NE (review, nullptr);
    EXPECT_TRUE (panel->hasDialogOpen());
    EXPECT_FALSE (panel->getButton (PanelButton::open).isEnabled());

    // Item 0 has root 48 and is asked for note 60. Twelve semitones up give 2^(12/12) = 2.0, and
    // velocity 90 gives 90 / 127, about 0.709.
    review->onAudition (0, 60, 90, InstrumentEnvelope {});
    ASSERT_TRUE (test::pumpUntil ([&] { return ! Access::previewPending (*panel); }));
    const auto note = playedNote (*Access::previewSession (*panel));
    ASSERT_TRUE (note.has_value());
    EXPECT_NEAR (note->pitchRatio, 2.0, 1e-9) << "an octave above the root";
    EXPECT_NEAR (note->velocityGain, 90.0 / 127.0, 1e-9);

    review->onAudition (5, 60, 90, InstrumentEnvelope {}); // no such item
    test::pumpMessages();
    // The earlier noteOn was already taken by playedNote above, so an empty answer means that the
    // bad index queued nothing.
    EXPECT_FALSE (playedNote (*Access::previewSession (*panel)).has_value());
}

TEST_F (LibraryPanelPreview, ASecondClickStopsAPreviewThatIsStillLoadingOrPlaying)
{
    auto panel = panelOver (libraryOf (test::makeMappedItem (tone(), 60, 0, 127)));
    panel->toggleExpansion (0);
    panel->getList().selectRow (1);
    panel->previewButtonClicked();
    // No messages are pumped between the click and this check, so the preview is caught while it
    // is still pending.
    ASSERT_TRUE (Access::previewPending (*panel));
    panel->previewButtonClicked();
    EXPECT_FALSE (Access::previewPending (*panel));
    test::pumpMessages();
    // Pumping, waiting and pumping again gives a load that finishes after the stop the chance to
    // deliver its result. Without the wait the test could pass just because the result was late.
    juce::Thread::sleep (100);
    test::pumpMessages();
    EXPECT_FALSE (playedNote (*Access::previewSession (*panel)).has_value()) << "the pending preview was dropped";

    // Playing: the audio thread has started the voice; the click stops it.
    panel->previewButtonClicked();
    // playedNote is not called here, because it would take away the noteOn that the rendering
    // below has to act on.
    ASSERT_TRUE (test::pumpUntil ([&] { return ! Access::previewPending (*panel); }));
    auto& session = *Access::previewSession (*panel);
    ASSERT_FALSE (SessionTestAccess::renderFromPlayStart (session, 256).empty());
    ASSERT_TRUE (session.playing.load());
    panel->previewButtonClicked();
    EXPECT_FALSE (Access::previewPending (*panel));
    // The click asks for the stop, and the audio side carries it out, so another block is rendered
    // before the flag is read.
    SessionTestAccess::renderBlock (session, 64);
    EXPECT_FALSE (session.playing.load());
}

TEST_F (LibraryPanelPreview, ASampleThatChangedOrVanishedIsNotPlayed)
{
    for (const bool vanish : { false, true })
    {
        auto panel = panelOver (libraryOf (test::makeMappedItem (tone(), 60, 0, 127)));
        const auto media = panel->getLibrary()->performances[0].samples[0].media;
        // Write permission is added to the existing bits because Windows refuses to remove a
        // read-only file.
        fs::permissions (media, fs::perms::owner_write, fs::perm_options::add);
        fs::remove (media);
        // The replacement is a valid WAV at the same path, so it could be loaded. It has to be
        // refused because its content differs from the sample the library took in.
        if (! vanish)
            test::writeTestWav (media, 1500, test::steadyTone);

        auto& session = previewFirstPerformanceSample (*panel, 0);
        EXPECT_FALSE (playedNote (session).has_value()) << vanish;
        if (vanish)
        {
            // A missing file is reported in the Session's own words, which the panel passes on; a
            // changed file has a fixed text from the panel.
            EXPECT_EQ (panel->getStatusText(), juce::String::fromUTF8 (session.snapshot().status.c_str()));
            EXPECT_TRUE (panel->getStatusText().isNotEmpty() && panel->getStatusText() != "Loading audio...")
                << panel->getStatusText();
        }
        else
            EXPECT_EQ (panel->getStatusText(), "Library sample changed; reopen the project.");
        // The timer must stop after a refused preview too, not just after one that played.
        EXPECT_FALSE (panel->isTimerRunning());
    }
}

TEST_F (LibraryPanelPreview, AProposedLoopInUseIsPlayedUnlessTheZoneDoesNotLoop)
{
    for (const bool loopOn : { true, false })
    {
        auto item = test::makeMappedItem (tone(), 60, 0, 127);
        auto result = std::make_shared<LoopAnalysisResult>();
        LoopCandidate candidate;
        candidate.loopStart = 300;
        candidate.loopEnd = 1700;
        // The wanted loop sits at index 1 behind a default candidate, so a preview that ignored
        // selectedCandidate would show the wrong points.
        result->candidates = { LoopCandidate {}, candidate };
        item.state.analysisResult = result;
        item.state.selectedCandidate = 1;
        item.state.candidateInUse = true;
        item.state.candidateCrossfade = { 120, 1, 0 };
        // The item has no settled loop of its own, so 300 to 1700 can come from the candidate
        // alone.
        item.state.hasLoop = false;
        item.state.mapping->loopOn = loopOn;

        // Straight from Multisamples: the review auditions items the library has not settled yet.
        auto panel = panelOver (std::make_shared<BrumeLibrary>());
        panel->previewSample (item, 60, 100);
        ASSERT_TRUE (test::pumpUntil ([&] { return ! Access::previewPending (*panel); }));
        const auto s = Access::previewSession (*panel)->snapshot();
        EXPECT_EQ (s.loop.loopStart, 300) << loopOn;
        EXPECT_EQ (s.loop.loopEnd, 1700) << loopOn;
        EXPECT_EQ (s.crossfade.fade, 120) << loopOn;
        // With loopOn false the points and the fade still arrive, but the Session is told not to
        // loop.
        EXPECT_EQ (s.hasLoop, loopOn);
        // The candidate reaches the Session as an ordinary loop, without the analysis it came
        // from.
        EXPECT_FALSE (s.candidateInUse);
        EXPECT_EQ (s.analysisResult, nullptr);
    }
}

TEST_F (LibraryPanelPreview, WithoutAnAudioDeviceThePreviewSaysSoAndNothingElseBreaks)
{
    // Built without panelOver, so the panel has to make its own Session and try to open a real
    // device.
    auto panel = test::instrumentPanel (libraryOf (test::makeMappedItem (tone(), 60, 0, 127)));
    panel->toggleExpansion (0);
    panel->getList().selectRow (1);
    panel->previewButtonClicked();
    auto* session = Access::previewSession (*panel);
    ASSERT_NE (session, nullptr);
    const auto audio = session->audioStatusText();
    if (! audio.startsWith ("Audio unavailable"))
        GTEST_SKIP() << "this machine has a sound device: " << audio;

    // No messages are pumped after the click, so the failure has to be reported within the click
    // itself.
    EXPECT_EQ (panel->getStatusText(), audio);
    EXPECT_FALSE (Access::previewPending (*panel));
    EXPECT_FALSE (panel->isTimerRunning());
    EXPECT_TRUE (panel->getButton (PanelButton::preview).isEnabled());

    // In a review the text goes to the review's status line; the panel's stays.
    panel->getList().selectRow (0);
    // A marker text: if the review's message went to the panel, it would be overwritten.
    panel->setStatusText ("before");
    panel->previewButtonClicked();
    auto* review = panel->getReviewDialog();
    ASSERT_NE (review, nullptr);
    review->onAudition (0, 60, 100, InstrumentEnvelope {});
    EXPECT_EQ (panel->getStatusText(), "before");
    bool found = false;
    for (auto* child : review->getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child); label != nullptr && label->getText() == audio)
            found = true;
    EXPECT_TRUE (found);

    // Closing the panel closes its review and its Session quietly.
    juce::Component::SafePointer<SoundFontVelocityPreview> safe (review);
    // The pump afterwards lets a deletion that was queued as a message take place before the
    // pointer is checked.
    panel.reset();
    test::pumpMessages();
    EXPECT_EQ (safe.getComponent(), nullptr);
}

TEST_F (LibraryPanelPreview, KeepMappingStoresTheReviewedMappingAsTheSamePerformance)
{
    auto library = libraryOf (test::makeMappedItem (tone(), 60, 0, 127));
    // Cleared after the import, so that a true value at the end comes from keeping the mapping.
    library->modified = false;
    const auto oldId = library->performances[0].id;
    auto panel = panelOver (library);
    panel->getList().selectRow (0);
    panel->previewButtonClicked();
    auto* review = panel->getReviewDialog();
    ASSERT_NE (review, nullptr);
    auto* window = review->findParentComponentOfClass<juce::DialogWindow>();
    ASSERT_NE (window, nullptr);
    EXPECT_EQ (window->getName(), "Keys - Samples & Mapping");

    // Moves the upper key edge of item 0 from 127 down to 72.
    review->setKeyEdge (0, true, 72);
    review->requestExport();
    // The dialog may close before the mapping is stored, so the wait covers the panel's busy state
    // as well.
    ASSERT_TRUE (test::pumpUntil ([&] { return panel->getReviewDialog() == nullptr && ! panel->isBusy(); }));
    EXPECT_EQ (panel->getStatusText(), "Mapping kept. Save the project to keep the change on disk.");
    ASSERT_EQ (library->performances.size(), 1u);
    const auto& stored = library->performances[0];
    EXPECT_EQ (stored.name, "Keys");
    // The name and the place in the list stay, but the stored Performance gets a new id. Code
    // holding the old id will not find it.
    EXPECT_NE (stored.id, oldId);
    ASSERT_TRUE (stored.samples[0].state.mapping.has_value());
    EXPECT_EQ (stored.samples[0].state.mapping->highKey, 72);
    EXPECT_TRUE (stored.samples[0].state.mapping->velocityRangeSet);
    EXPECT_TRUE (library->modified);
    EXPECT_FALSE (panel->hasDialogOpen());
}

TEST_F (LibraryPanelPreview, ImportedAndYamahaPerformancesAreReviewedReadOnly)
{
    const auto native = maker.folder / "voices.X7L";
    test::writeText (native, "YAMAHA-YSFC and more");
    struct Case
    {
        bool yamaha;
        const char* status;
    };
    for (const auto& c : { Case { true, "Original Yamaha data retained. Open in Multisamples creates a sample-based replacement." },
                           Case { false, "Imported sample mapping retained. Use Open in Multisamples to make changes." } })
    {
        auto library = std::make_shared<BrumeLibrary>();
        auto p = test::performanceOf ("Imported", { test::makeMappedItem (tone(), 60, 0, 127) });
        if (c.yamaha)
        {
            p.native = native;
            // The fingerprint is taken from the file written above, so file and record agree.
            p.nativeSha256 = computeFileFingerprint (native);
        }
        else
        {
            p.importNotes = "SFZ sample mapping imported.";
        }
        library->addImportedPerformance (std::move (p));
        library->modified = false;
        const auto id = library->performances[0].id;

        auto panel = panelOver (library);
        panel->getList().selectRow (0);
        panel->previewButtonClicked();
        auto* review = panel->getReviewDialog();
        ASSERT_NE (review, nullptr);
        review->setKeyEdge (0, true, 72); // refused: nothing can be edited
        review->requestExport();
        ASSERT_TRUE (test::pumpUntil ([&] { return panel->getReviewDialog() == nullptr; }));
        test::pumpMessages();
        EXPECT_FALSE (panel->isBusy()) << c.yamaha;
        EXPECT_EQ (panel->getStatusText(), c.status);
        // Unlike a kept mapping, a read-only review leaves the id alone, and the refused edit
        // leaves the high key at 127.
        EXPECT_EQ (library->performances[0].id, id) << "the library is not changed";
        EXPECT_EQ (library->performances[0].samples[0].state.mapping->highKey, 127);
        EXPECT_FALSE (library->modified);
    }
}
} // namespace quillmere
