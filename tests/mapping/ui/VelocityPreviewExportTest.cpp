/*
 * Takes the mapping preview up to and through its export step and checks what it says, when it
 * refuses and which callbacks it fires. A typical test fills the fixture's items, builds a preview
 * with make(), lets the callbacks append to an event list and calls requestExport(). A mapping
 * with problems opens an alert holding the report, while a good one is published at once and the
 * export finishes as messages are pumped. Launching hands the preview to its dialog, so tests keep
 * a raw pointer and use it only before the pump that closes the window.
 */
#include "tests/mapping/ui/VelocityPreviewTestSupport.h"

#include "export/DecentTemplate.h"
#include "export/ui/TemplateEditor.h"
#include "mapping/ui/PreviewDialogWindow.h"

namespace quillmere
{
namespace
{
using A = VelocityPreviewTestAccess;
using velocitypreviewtest::countAlerts;
using velocitypreviewtest::PreviewTest;
using velocitypreviewtest::pumpMessages;
using velocitypreviewtest::topAlert;

using VelocityPreviewExport = PreviewTest;

// Expected status for the samples of addTwelve(). They carry no stored mapping, so all 12 count as
// suggested. The blocked case with two takes has no stored mapping either, yet its expected line
// ends at the invalid count.
const juce::String clean12 = "Ready to export  /  12 samples  /  gaps 0  /  overlaps 0  /  unresolved takes 0  /  "
                             "invalid 0  /  12 suggested";

/** The report's text block in the alert on top. */
juce::String alertText()
{
    auto* alert = topAlert();
    if (alert == nullptr)
        return {};
    // The report is looked for in a text editor that is a direct child of the alert. The first
    // editor found wins; without an alert or an editor the result is an empty string.
    for (auto* child : alert->getChildren())
        if (auto* editor = dynamic_cast<juce::TextEditor*> (child))
            return editor->getText();
    return {};
}

/** Launches the preview as the owners do. */
juce::Component::SafePointer<juce::DialogWindow> launch (std::unique_ptr<SoundFontVelocityPreview> preview)
{
    // Ownership moves into the dialog here. The returned SafePointer turns null once the window is
    // deleted, which is how the tests see that it has closed.
    return launchPreviewDialog ("Mapping", std::move (preview));
}
} // namespace

TEST_F (VelocityPreviewExport, StatusLineAndButtonOfACleanMapping)
{
    addTwelve();
    auto preview = make();
    EXPECT_EQ (A::status (*preview), clean12);
    auto& button = A::exportButton (*preview);
    EXPECT_TRUE (A::exportReady (*preview));
    EXPECT_EQ (button.getButtonText(), "Export SoundFont (.sf2)");
    // A property that was not set reads as false, so this cast works for the blocked button as
    // well.
    EXPECT_TRUE ((bool) button.getProperties()["primary"]);
    EXPECT_EQ (button.getTooltip(), "Continue with export");

    // The caption follows the export format until setExportButtonText() replaces it, so the order
    // of these two calls matters.
    preview->useDecentSamplerExport();
    EXPECT_EQ (button.getButtonText(), "Export Decent Sampler");
    preview->setExportButtonText ("Keep Mapping");
    EXPECT_EQ (button.getButtonText(), "Keep Mapping");
}

TEST_F (VelocityPreviewExport, BlockedMappingsAreReportedWithTheirSamples)
{
    // One blocked mapping: a label for failure messages, the samples that cause it, the exact
    // status line and fragments that the report has to contain.
    struct Case
    {
        const char* what;
        // Runs inside the loop, after the items are cleared, so a case cannot add its samples
        // while the table is being built.
        std::function<void()> samples;
        const char* status;
        std::vector<const char*> report;
    };
    const Case cases[] = {
        { "a gap",
          [this] {
              // Velocities 64 to 79 on key 60 have no sample. This single hole gives a gap count
              // of 2, one for each sample beside it. In the expected text the dash is a separate
              // literal because a hex escape would otherwise swallow the digits after it.
              addMapped ("Keys_C3_soft.wav", 60, 60, 60, 0, 63);
              addMapped ("Keys_C3_hard.wav", 60, 60, 60, 80, 127);
          },
          "Export blocked - Review Mapping...  /  2 samples  /  gaps 2  /  overlaps 0  /  unresolved takes 0  /  invalid 0",
          { "Keys_C3_soft.wav (root 60, keys 60\xE2\x80\x93" "60, velocity 0\xE2\x80\x93" "63)\n",
            "Keys_C3_hard.wav (root 60", "Gaps are not filled automatically." } },
        { "an overlap",
          [this] {
              // The key ranges 55 to 64 and 62 to 70 share keys 62 to 64 at every velocity, and
              // both samples are counted.
              addMapped ("Keys_C3.wav", 60, 55, 64, 0, 127);
              addMapped ("Keys_D3.wav", 62, 62, 70, 0, 127);
          },
          "Export blocked - Review Mapping...  /  2 samples  /  gaps 0  /  overlaps 2  /  unresolved takes 0  /  invalid 0",
          { "Keys_C3.wav (root 60, keys 55\xE2\x80\x93" "64", "Keys_D3.wav (root 62",
            "Remove duplicate takes with Remove from Export" } },
        { "an unresolved take",
          [this] {
              // Two takes of the same root with no layer in their names compete for the same zone,
              // so both count as overlapping and as unresolved.
              add ("Take1_C3.wav");
              add ("Take2_C3.wav");
          },
          "Export blocked - Review Mapping...  /  2 samples  /  gaps 0  /  overlaps 2  /  unresolved takes 2  /  invalid 0",
          { "Take1_C3.wav (root 60", "Take2_C3.wav (root 60", "Remove duplicate takes with Remove from Export" } },
    };

    for (const auto& c : cases)
    {
        // The fixture's items outlive one pass of the loop; without this the samples of the
        // previous case would join the next one and change its counts.
        items.clear();
        c.samples();
        auto preview = make();
        int envelopes = 0;
        preview->onEnvelope = [&] (InstrumentEnvelope) { ++envelopes; };
        EXPECT_EQ (A::status (*preview), c.status) << c.what;
        auto& button = A::exportButton (*preview);
        EXPECT_EQ (button.getButtonText(), "Review Mapping...") << c.what;
        // The button stays enabled although the export is blocked, because a click on it is the
        // way to the report.
        EXPECT_TRUE (button.isEnabled()) << c.what;
        EXPECT_FALSE ((bool) button.getProperties()["primary"]) << c.what;
        EXPECT_EQ (button.getTooltip(), "Export is blocked. Review the affected samples and repair their mapping.");

        const auto report = preview->buildReviewReport();
        EXPECT_TRUE (report.startsWith ("Export is blocked. Fix the affected samples below, then export again.\n\n")) << c.what;
        // The fragments hold UTF-8 dashes, so they are decoded explicitly; the plain juce::String
        // constructor expects ASCII.
        for (auto* part : c.report)
            EXPECT_TRUE (report.contains (juce::String::fromUTF8 (part))) << c.what << ": " << part;

        // The export button opens the report and exports nothing.
        preview->requestExport();
        // An ASSERT, since the lines below dereference the alert.
        ASSERT_EQ (countAlerts(), 1) << c.what;
        EXPECT_EQ (topAlert()->getName(), "Review Mapping");
        EXPECT_EQ (alertText(), report);
        EXPECT_EQ (envelopes, 0);
        // Ends the modal state as a button would. The pump then lets the modal manager finish with
        // the alert, so the next case starts with none open.
        topAlert()->exitModalState (1);
        pumpMessages();
        EXPECT_EQ (countAlerts(), 0);
    }
}

TEST_F (VelocityPreviewExport, UnreadableFieldsNameTheSelectedSample)
{
    addTwelve();
    auto preview = make();
    // Entry 7 is Piano_C4_V80.wav: three layers per root put C4 at 6 to 8, with V80 in the middle.
    // The report below has to name this sample.
    preview->selectEntry (7);
    // Passing false suppresses the change message, so applyFieldEdits() is called by hand to have
    // the text read.
    A::root (*preview).setText ("Q", false);
    preview->applyFieldEdits (true);
    EXPECT_FALSE (A::exportReady (*preview));
    EXPECT_TRUE (preview->buildReviewReport().contains (
        "\n\nPiano_C4_V80.wav: Correct the selected root/key fields (MIDI 0" + juce::String::fromUTF8 ("\xE2\x80\x93")
        + "127 or note names) and velocity fields (0" + juce::String::fromUTF8 ("\xE2\x80\x93") + "127).\n\n"));
}

TEST_F (VelocityPreviewExport, YamahaRefusesNineVelocityLayersAndTakesEight)
{
    for (int layers : { 9, 8 })
    {
        items.clear();
        // Splits 0 to 127 into adjoining layers with no gap or overlap, so the layer count alone
        // decides. Nine layers begin with 0 to 13 and 14 to 27 and end with 113 to 127; eight
        // layers are 16 wide each.
        for (int i = 0; i < layers; ++i)
            addMapped ("Pad_C3_L" + std::to_string (i + 1) + ".wav", 60, 60, 60, i * 128 / layers, (i + 1) * 128 / layers - 1);

        auto yamaha = make (true);
        EXPECT_EQ (A::exportReady (*yamaha), layers == 8);
        EXPECT_EQ (A::status (*yamaha).endsWith ("  /  Yamaha: maximum 8 layers"), layers == 9);
        EXPECT_EQ (A::exportButton (*yamaha).getButtonText(), layers == 8 ? "Export Yamaha (.X7L)" : "Review Mapping...");
        if (layers == 9)
        {
            const auto report = yamaha->buildReviewReport();
            EXPECT_TRUE (report.contains ("Yamaha supports at most 8 velocity layers."));
            // All nine samples must be listed, not just the one over the limit. The bullet and the
            // line end pin each name to a line of its own.
            for (int i = 1; i <= 9; ++i)
                EXPECT_TRUE (report.contains (juce::String::fromUTF8 ("\xE2\x80\xA2 Pad_C3_L") + juce::String (i) + ".wav\n")) << i;
        }
        EXPECT_TRUE (A::exportReady (*make (false))) << layers; // no limit outside Yamaha
    }
}

TEST_F (VelocityPreviewExport, ExportClosesTheWindowBeforeTheOwnerExports)
{
    addTwelve();
    auto preview = make();
    std::vector<std::string> events;
    std::vector<size_t> exported;
    std::vector<SampleMapping> announced;
    preview->onEnvelope = [&] (InstrumentEnvelope e) {
        events.push_back ("envelope");
        EXPECT_EQ (e.attack, 0.0);
        EXPECT_EQ (e.sustain, 1.0);
    };
    preview->onMappingChanged = [&] (size_t, const SampleMapping& m) {
        events.push_back ("mapping");
        announced.push_back (m);
    };
    preview->onStop = [&] { events.push_back ("stop"); };
    preview->onClosed = [&] { events.push_back ("closed"); };
    preview->onDismissed = [&] { events.push_back ("dismissed"); };
    preview->onExport = [&] { events.push_back ("export"); };
    preview->onExportSamples = [&] (std::vector<size_t> indices) {
        events.push_back ("export samples");
        exported = std::move (indices);
    };

    // Taking out a whole root keeps the mapping clean.
    preview->removeEntry (5);
    // Going from 5 down to 3 keeps the lower indices valid, since a removal moves later entries
    // down. These three are the C3 layers.
    preview->removeEntry (4);
    preview->removeEntry (3);
    // Drops whatever the removals announced, so that the counts below cover the export alone.
    events.clear();
    // Taken before the move, because the unique_ptr is empty afterwards.
    auto* raw = preview.get();
    auto window = launch (std::move (preview));
    ASSERT_NE (window.getComponent(), nullptr);
    ASSERT_TRUE (window->isCurrentlyModal());

    raw->requestExport();
    // One envelope and nine mappings, for the 12 samples less the 3 removed. All of this happens
    // inside requestExport(), before the window closes.
    ASSERT_EQ (events.size(), 10u);
    EXPECT_EQ (events.front(), "envelope");
    for (const auto& m : announced)
        EXPECT_TRUE (m.keyRangeSet && m.velocityRangeSet);

    pumpMessages();
    EXPECT_EQ (window.getComponent(), nullptr);
    // Closing adds exactly three events. Neither "dismissed" nor "export" is among them: the
    // window closed because of an export, and the owner that takes a sample list gets that call
    // instead of onExport.
    ASSERT_EQ (events.size(), 13u);
    EXPECT_EQ (events[10], "stop");
    EXPECT_EQ (events[11], "closed");
    EXPECT_EQ (events[12], "export samples");
    // These are positions in the owner's item list, not in the shortened entry list, so 3 to 5 are
    // missing and the later numbers are unchanged.
    EXPECT_EQ (exported, (std::vector<size_t> { 0, 1, 2, 6, 7, 8, 9, 10, 11 }));
}

TEST_F (VelocityPreviewExport, OwnersWithoutSampleListGetOnExport)
{
    addTwelve();
    // No onExportSamples is set in this test, which is what sends the export to onExport.
    auto preview = make (true);
    preview->setExportButtonText ("Close Preview");
    preview->setImportedReadOnly();
    std::vector<std::string> events;
    preview->onMappingChanged = [&] (size_t, const SampleMapping&) { events.push_back ("mapping"); };
    preview->onClosed = [&] { events.push_back ("closed"); };
    preview->onExport = [&] { events.push_back ("export"); };
    auto* raw = preview.get();
    auto window = launch (std::move (preview));

    raw->requestExport();
    EXPECT_TRUE (events.empty()); // read-only: no flags set, nothing published
    pumpMessages();
    EXPECT_EQ (events, (std::vector<std::string> { "closed", "export" }));
}

TEST_F (VelocityPreviewExport, CancelAndTheCloseButtonNeverExport)
{
    for (bool viaCancel : { true, false })
    {
        addTwelve();
        auto preview = make();
        std::vector<std::string> events;
        preview->onStop = [&] { events.push_back ("stop"); };
        preview->onClosed = [&] { events.push_back ("closed"); };
        preview->onDismissed = [&] { events.push_back ("dismissed"); };
        preview->onExport = [&] { events.push_back ("export"); };
        preview->onExportSamples = [&] (std::vector<size_t>) { events.push_back ("export samples"); };
        auto* raw = preview.get();
        auto window = launch (std::move (preview));

        if (viaCancel)
            A::cancelButton (*raw).onClick();
        else
            window->closeButtonPressed();
        // Both ways out take effect by the time the messages are handled; the preview may be gone
        // after this, so raw is not used again.
        pumpMessages();
        EXPECT_EQ (window.getComponent(), nullptr) << viaCancel;
        // The sound stops first, and "dismissed" comes where an export would have reported its
        // samples.
        EXPECT_EQ (events, (std::vector<std::string> { "stop", "closed", "dismissed" })) << viaCancel;
        // addTwelve() appends, so the second pass would otherwise start with 24 items.
        items.clear();
    }
}

TEST_F (VelocityPreviewExport, DecentSamplerExportAsksForADesignFirst)
{
    addTwelve();
    // The first item's name is what the design chooser is offered; the next test shows the file
    // name standing in when there is none.
    items[0].state.name = "Warm Pad";
    auto preview = make();
    preview->useDecentSamplerExport();

    juce::String askedFor;
    // Keeps the answer callback so that the test decides when the design arrives, even after the
    // preview has been destroyed.
    std::function<void (DecentTemplate)> use;
    preview->chooseDecentDesign = [&] (const juce::String& name, std::function<void (DecentTemplate)> answer) {
        askedFor = name;
        use = std::move (answer);
    };
    std::vector<std::string> events;
    preview->onDecentTemplate = [&] (DecentTemplate design) { events.push_back ("design " + design.title.toStdString()); };
    preview->onClosed = [&] { events.push_back ("closed"); };
    preview->onDismissed = [&] { events.push_back ("dismissed"); };
    preview->onExportSamples = [&] (std::vector<size_t> indices) { events.push_back ("export " + std::to_string (indices.size())); };
    auto* raw = preview.get();
    auto window = launch (std::move (preview));

    raw->requestExport();
    EXPECT_EQ (askedFor, "Warm Pad");
    pumpMessages();
    EXPECT_TRUE (events.empty()); // no design yet: the preview stays open
    ASSERT_NE (window.getComponent(), nullptr);

    DecentTemplate design;
    design.title = "Night";
    use (design);
    pumpMessages();
    // The design reaches the owner before the window closes and before the samples are exported,
    // so it is known by the time the export starts.
    EXPECT_EQ (events, (std::vector<std::string> { "design Night", "closed", "export 12" }));

    // A design that arrives after the preview is gone does nothing.
    use (design);
    EXPECT_EQ (events.size(), 3u);
}

TEST_F (VelocityPreviewExport, DecentSamplerNamesAndTheStoredDesign)
{
    add ("Pad_C3.wav");
    auto preview = make();
    preview->useDecentSamplerExport();
    juce::String askedFor;
    // This chooser records the name and drops the answer, so the export of this preview goes no
    // further.
    preview->chooseDecentDesign = [&] (const juce::String& name, std::function<void (DecentTemplate)>) { askedFor = name; };
    preview->requestExport();
    // Without a state name, the file name minus its extension is offered.
    EXPECT_EQ (askedFor, "Pad_C3");

    // By default the design template editor asks, starting from the last
    // chosen design; its "Use Design" carries the export on.
    auto stored = make();
    stored->useDecentSamplerExport();
    // A global that outlives the test; it is put back to a default design at the end so that later
    // tests do not start from this title.
    sharedDecentTemplate.title = "Stored design";
    juce::String used;
    bool exported = false;
    stored->onDecentTemplate = [&] (DecentTemplate d) { used = d.title; };
    stored->onExport = [&] { exported = true; };
    auto window = launch (std::move (stored));
    ASSERT_NE (window.getComponent(), nullptr);
    // The preview was moved into the window, so it is fetched back as the window's content.
    auto* raw = dynamic_cast<SoundFontVelocityPreview*> (window->getContentComponent());
    raw->requestExport();
    auto* editor = test::topModal<TemplateEditor>();
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getTitleEditor().getText(), "Stored design");
    // Opening the editor alone delivers nothing; the owner hears of a design only after the
    // button.
    EXPECT_TRUE (used.isEmpty());
    // triggerClick() posts the click as a message, so nothing happens until the pump.
    editor->getButton (TemplateEditor::useDesignButton).triggerClick();
    pumpMessages();
    EXPECT_EQ (used, "Stored design");
    EXPECT_TRUE (exported);
    EXPECT_EQ (window.getComponent(), nullptr);
    sharedDecentTemplate = DecentTemplate {};
}
} // namespace quillmere
