/*
 * Drives the dialog that checks and previews sample names before an export. Each test builds one
 * from made-up sources, a target and a note naming, writes into its editors and reads back the
 * status text, the output column and the state of the Continue button. The helpers call the
 * editors' handlers directly, so a dialog that is not launched needs no message loop. The launch
 * test opens a real window and has to pump messages, because the names are handed over only after
 * the window has closed.
 */
#include "mapping/ui/ExportNamingPreview.h"

#include "tests/mapping/ui/PreviewDialogTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

namespace quillmere
{
/** The tests' hands on the dialog's editors, buttons and texts. */
struct ExportNamingPreviewTestAccess
{
    using P = ExportNamingPreview;

    static juce::TextEditor& project (P& p) { return p.projectNameEditor; }
    static juce::TextButton& continueButton (P& p) { return p.continueButton; }
    static juce::TextButton& resetButton (P& p) { return p.resetButton; }
    static juce::TextButton& cancelButton (P& p) { return p.cancelButton; }
    static juce::String status (P& p) { return p.statusLabel.getText(); }
    static size_t rowCount (P& p) { return p.rows.size(); }
    // at() throws for a row that does not exist, so a wrong index fails the test instead of
    // reading past the rows.
    static juce::TextEditor& name (P& p, size_t i) { return p.rows.at (i)->nameEditor; }
    static juce::TextEditor& root (P& p, size_t i) { return p.rows.at (i)->rootEditor; }
    static juce::String output (P& p, size_t i) { return p.rows.at (i)->outputText(); }
    // A field counts as shown when it has a parent component; its visible flag is not consulted.
    static bool rootShown (P& p, size_t i) { return p.rows.at (i)->rootEditor.getParentComponent() != nullptr; }
};

namespace
{
using A = ExportNamingPreviewTestAccess;

// Compared word for word with the status text. This is the one message that goes with an enabled
// Continue button.
const juce::String ready = "Names are unique and ready.";
const juce::String needProject = "Enter a project name.";
const juce::String needRoots = "Enter a root key for every sample.";
const juce::String badNames = "Check empty or duplicate sample names.";

// Typing ends in the editor's change notification, which JUCE delivers later
// on the message loop; the tests deliver it at once.
void type (juce::TextEditor& editor, const juce::String& text)
{
    // With false the editor posts no change message, so the handler runs once, through the call
    // below. setText also bypasses the input filter, which a later test uses to get a forbidden
    // character into the field.
    editor.setText (text, false);
    // Calling an empty std::function would throw. The assertion returns from this helper only, so
    // the calling test still goes on.
    ASSERT_TRUE (editor.onTextChange != nullptr);
    editor.onTextChange();
}

ExportNameSource source (const char* file, int root = -1, int channels = 1, bool analysed = true)
{
    // The values follow the order of the struct's fields, not of the parameters: root comes last.
    return { file, {}, channels, analysed, root };
}

std::vector<ExportNameSource> pianoSources()
{
    return { source ("/in/Piano_C3.wav", 60), source ("/in/Piano_D3.wav", 62) };
}

std::unique_ptr<ExportNamingPreview> open (std::vector<ExportNameSource> sources, int target, NoteNaming naming,
                                           const std::string& projectName = {})
{
    // Targets are plain numbers here so that tests can loop over them; the cast does not check the
    // range.
    return std::make_unique<ExportNamingPreview> (std::move (sources), static_cast<InstrumentExportTarget> (target),
                                                  naming, projectName);
}

class ExportNamingTest : public ::testing::Test
{
protected:
    // A failed assertion can leave a launched dialog open. Closing it here keeps it out of the
    // next test.
    void TearDown() override { test::closeModalWindows(); }
};

TEST_F (ExportNamingTest, ValidationMessagesForEveryTarget)
{
    struct Case
    {
        const char* name;
        NoteNaming naming;
        const char* project;     // nullptr: as suggested
        const char* firstName;   // nullptr: as suggested
        const char* secondName;
        const char* firstRoot;
        juce::String instrumentMessage;
        juce::String folderMessage; // target 0: no project name
    };
    // The row with a blank project and the root X9 shows the order of the checks: instrument
    // targets report the project, target 0 the root. Piano A and piano_a clash, so neither case
    // nor a space in place of an underscore makes a name unique. With naming 1 the note counts
    // too: Piano on C3 and Piano on D3 pass, until the first root also becomes D3.
    const Case cases[] = {
        { "suggested", 1, nullptr, nullptr, nullptr, nullptr, ready, ready },
        { "project of separators", 1, " -._ ", nullptr, nullptr, nullptr, needProject, ready },
        { "no note in the root field", 1, nullptr, nullptr, nullptr, "X9", needRoots, needRoots },
        { "project wins over roots", 1, "   ", nullptr, nullptr, "X9", needProject, needRoots },
        { "same names ignoring case", 0, nullptr, "Piano A", "piano_a", nullptr, badNames, badNames },
        { "an empty name", 0, nullptr, "", nullptr, nullptr, badNames, badNames },
        { "an empty name takes the note", 1, nullptr, "", nullptr, nullptr, ready, ready },
        { "same name, other notes", 1, nullptr, "Piano", "Piano", nullptr, ready, ready },
        { "same name, same note", 1, nullptr, "Piano", "Piano", "D3", badNames, badNames },
    };
    for (int target = 0; target <= 4; ++target)
        for (const auto& c : cases)
        {
            // A new dialog for each combination, as typed text would otherwise carry over into the
            // next row.
            auto p = open (pianoSources(), target, c.naming);
            const auto label = juce::String (c.name) + " / target " + juce::String (target);
            if (c.project != nullptr)
                type (A::project (*p), c.project);
            if (c.firstName != nullptr)
                type (A::name (*p, 0), c.firstName);
            if (c.secondName != nullptr)
                type (A::name (*p, 1), c.secondName);
            if (c.firstRoot != nullptr)
                type (A::root (*p, 0), c.firstRoot);

            const auto& expected = target == 0 ? c.folderMessage : c.instrumentMessage;
            EXPECT_EQ (A::status (*p), expected) << label;
            EXPECT_EQ (A::continueButton (*p).isEnabled(), expected == ready) << label;
            EXPECT_EQ (A::project (*p).isVisible(), target != 0) << label;
        }
}

TEST_F (ExportNamingTest, NamesFollowTheRootKeyField)
{
    // Naming 1 puts notes into names. One source without a root is enough to change the status of
    // the whole dialog.
    auto p = open ({ source ("/in/Piano_C3.wav", 60), source ("/in/Strings.aif", -1) }, 1, 1);
    EXPECT_EQ (A::root (*p, 0).getText(), "C3");
    EXPECT_EQ (A::root (*p, 1).getText(), "");
    EXPECT_EQ (A::status (*p), needRoots);

    // The field takes a MIDI number as well as a note name. With C3 at 60, 61 becomes C#3 in the
    // output.
    type (A::root (*p, 1), "61");
    EXPECT_EQ (A::status (*p), ready);
    EXPECT_TRUE (A::output (*p, 1).endsWith ("C#3.wav")) << A::output (*p, 1);

    // The new note replaces the C3 already in the name; it is not added behind it.
    type (A::root (*p, 0), "F#3");
    EXPECT_EQ (A::output (*p, 0), "Piano_F#3.wav");

    // Without notes in names there is no root column and no root key.
    auto plain = open ({ source ("/in/Piano_C3.wav", 60) }, 1, 0);
    EXPECT_FALSE (A::rootShown (*plain, 0));
    EXPECT_TRUE (A::rootShown (*p, 0));
}

TEST_F (ExportNamingTest, OutputColumnFollowsTheTarget)
{
    struct Case { int target; const char* file; int channels; const char* output; };
    // Target 0 keeps the extension as it is, even when there is none. Target 1 turns .aif into
    // .wav, while target 3 leaves .aiff alone.
    const Case cases[] = {
        { 0, "/in/Piano_C3.aif", 1, "Piano_C3.aif" },
        { 0, "/in/Piano_C3", 1, "Piano_C3" },
        { 1, "/in/Piano_C3.aif", 1, "Piano_C3.wav" },
        { 3, "/in/Piano_C3.aiff", 1, "Piano_C3.aiff" },
        { 4, "/in/Piano_C3.wav", 1, "Piano_C3.wav" },
    };
    for (const auto& c : cases)
    {
        auto p = open ({ source (c.file, 60, c.channels) }, c.target, 0);
        EXPECT_EQ (A::output (*p, 0), c.output) << c.target << " " << c.file;
    }

    // For target 2 a stereo source becomes two names joined by a slash, a mono one a single name.
    // The expected texts come from makeDeviceSampleName, so this checks the arguments the dialog
    // passes, not the naming rule itself.
    auto bank = open ({ source ("/in/Piano_C3.wav", 60, 2), source ("/in/Piano_D3.wav", 62, 1) }, 2, 0);
    const auto stereo = A::output (*bank, 0);
    EXPECT_EQ (stereo, juce::String (makeDeviceSampleName ("Piano_C3", 0, true, 0) + " / "
                                     + makeDeviceSampleName ("Piano_C3", 0, true, 1)));
    EXPECT_EQ (A::output (*bank, 1), juce::String (makeDeviceSampleName ("Piano_D3", 1, false, 0)));
}

TEST_F (ExportNamingTest, YamahaPerformanceNamesAreFilteredOnEveryWayIn)
{
    // A name passed in: characters outside the set dropped, at most 20 kept.
    auto p = open (pianoSources(), 3, 1, "My#Very Long Performance Name 123");
    // The filter runs before the cut to 20 characters. Cutting first would count the # and leave
    // only 19 characters, ending in Perform.
    EXPECT_EQ (A::project (*p).getText(), "MyVery Long Performa");
    EXPECT_EQ (A::status (*p), ready);

    // The two escaped bytes are one UTF-8 character. It is dropped as a whole, with no stray byte
    // and no replacement letter.
    auto accented = open (pianoSources(), 3, 1, "Fl\xc3\xbcgel");
    EXPECT_EQ (A::project (*accented).getText(), "Flgel");

    // The suggestion: "#" never reaches the editor, neither does it on reset.
    auto suggested = open ({ source ("/in/Horn#2_C3.wav", 60), source ("/in/Horn#2_D3.wav", 62) }, 3, 1);
    const auto proposed = A::project (*suggested).getText();
    EXPECT_FALSE (proposed.isEmpty());
    EXPECT_FALSE (proposed.containsChar ('#')) << proposed;
    // Filtering the proposal again changes nothing, so it already keeps to the permitted
    // characters and length.
    EXPECT_EQ (proposed, ExportNamingPreview::yamahaNameFilter (proposed));
    type (A::project (*suggested), "Other");
    A::resetButton (*suggested).onClick();
    EXPECT_EQ (A::project (*suggested).getText(), proposed);

    // Typing goes through the editor's filter.
    auto& editor = A::project (*p);
    // setText only prepares the field; insertTextAtCaret is the route that passes through the
    // input filter, as real typing does.
    editor.setText ({}, false);
    editor.insertTextAtCaret ("Abc#def");
    EXPECT_EQ (editor.getText(), "Abcdef");
    // Exactly 20 characters, so the next one is refused while the text before it stays.
    editor.setText ("12345678901234567890", false);
    editor.moveCaretToEnd();
    editor.insertTextAtCaret ("x");
    EXPECT_EQ (editor.getText(), "12345678901234567890");

    // A text that slipped past the filter is refused, not exported.
    type (editor, "Bad#Name");
    EXPECT_FALSE (A::continueButton (*p).isEnabled());
    EXPECT_NE (A::status (*p), ready);
    EXPECT_NE (A::status (*p), needProject);

    // Other targets take the name as it is.
    auto nord = open (pianoSources(), 1, 1, "My#Piano");
    EXPECT_EQ (A::project (*nord).getText(), "My#Piano");
}

TEST_F (ExportNamingTest, ResetBringsBackTheOpeningSuggestion)
{
    auto p = open (pianoSources(), 1, 1, "Caller Name");
    const auto firstName = A::name (*p, 0).getText();
    type (A::project (*p), "");
    type (A::name (*p, 0), "Something");
    type (A::root (*p, 1), "nope");
    EXPECT_NE (A::status (*p), ready);

    A::resetButton (*p).onClick();
    // The reset goes back to the name the caller passed, not to one derived from the samples.
    EXPECT_EQ (A::project (*p).getText(), "Caller Name");
    EXPECT_EQ (A::name (*p, 0).getText(), firstName);
    EXPECT_EQ (A::root (*p, 1).getText(), "D3");
    EXPECT_EQ (A::status (*p), ready);
}

TEST_F (ExportNamingTest, HeightFollowsTheNumberOfSamples)
{
    struct Case { int target; size_t count; int height; };
    // Zero, one and three samples all give 350, so the height has a lower limit. The row count is
    // checked as well, because the height alone could not tell these apart.
    for (const auto& c : { Case { 0, 3, 350 }, Case { 0, 20, 590 }, Case { 1, 5, 472 }, Case { 1, 1, 350 }, Case { 2, 0, 350 } })
    {
        std::vector<ExportNameSource> sources;
        for (size_t i = 0; i < c.count; ++i)
            sources.push_back (source (("/in/Take " + std::to_string (i) + ".wav").c_str()));
        auto p = open (std::move (sources), c.target, 0);
        EXPECT_EQ (p->getWidth(), 900);
        EXPECT_EQ (p->getHeight(), c.height) << c.target << " " << c.count;
        EXPECT_EQ (A::rowCount (*p), c.count);
    }
}

TEST_F (ExportNamingTest, ContinueClosesTheWindowFirstAndThenPostsTheNames)
{
    struct Result { std::string project; std::vector<std::string> names; std::vector<int> roots; };
    std::optional<Result> result;

    auto owned = open (pianoSources(), 1, 1);
    owned->onContinue = [&] (std::string project, std::vector<std::string> names, std::vector<int> roots)
    { result = Result { project, names, roots }; };
    // Taken before the move, because owned is null afterwards. It turns null when the component is
    // deleted, which is how the test sees the window go.
    juce::Component::SafePointer<ExportNamingPreview> p (owned.get());
    ExportNamingPreview::launch (std::move (owned));
    ASSERT_NE (p->findParentComponentOfClass<juce::DialogWindow>(), nullptr);

    // Failing checks: nothing happens.
    type (A::name (*p, 1), A::name (*p, 0).getText());
    // Both rows now have the same name and the same note, so the names clash.
    type (A::root (*p, 1), "C3");
    p->acceptNames();
    // Pumping lets a wrongly posted callback arrive before the test looks for it.
    test::pumpMessages();
    ASSERT_NE (p.getComponent(), nullptr);
    EXPECT_FALSE (result.has_value());

    // E3 resolves the clash although the typed name still says Piano_C3: the note is replaced, and
    // the row goes out as Piano_E3 with root 64.
    type (A::root (*p, 1), "E3");
    type (A::project (*p), "  My Piano  ");
    A::continueButton (*p).onClick();
    EXPECT_FALSE (result.has_value()) << "the names wait until the window is gone";
    test::pumpMessages();
    EXPECT_EQ (p.getComponent(), nullptr);
    ASSERT_TRUE (result.has_value());
    EXPECT_EQ (result->project, "My Piano");
    EXPECT_EQ (result->names, (std::vector<std::string> { "Piano_C3", "Piano_E3" }));
    EXPECT_EQ (result->roots, (std::vector<int> { 60, 64 }));

    // Cancel closes without a word; without notes every root is -1.
    int calls = 0;
    auto cancelled = open (pianoSources(), 0, 0);
    cancelled->onContinue = [&] (std::string, std::vector<std::string>, std::vector<int>) { ++calls; };
    juce::Component::SafePointer<ExportNamingPreview> c (cancelled.get());
    ExportNamingPreview::launch (std::move (cancelled));
    A::cancelButton (*c).onClick();
    test::pumpMessages();
    EXPECT_EQ (c.getComponent(), nullptr);
    EXPECT_EQ (calls, 0);

    auto plain = open (pianoSources(), 0, 0);
    plain->onContinue = [&] (std::string project, std::vector<std::string> names, std::vector<int> roots)
    { result = Result { project, names, roots }; };
    juce::Component::SafePointer<ExportNamingPreview> q (plain.get());
    ExportNamingPreview::launch (std::move (plain));
    // result still holds the first dialog's values, so the expectations below pass only if this
    // call overwrites them.
    q->acceptNames();
    test::pumpMessages();
    EXPECT_EQ (result->roots, (std::vector<int> { -1, -1 }));
    EXPECT_EQ (result->project, "Piano") << "the hidden project name still travels";
}

// Renders the dialog to the PNG named by QUILLMERE_NAMING_SNAPSHOT, for a
// person to look at.
TEST_F (ExportNamingTest, WritesASnapshotWhenAsked)
{
    const char* target = std::getenv ("QUILLMERE_NAMING_SNAPSHOT");
    // GTEST_SKIP returns from the test, so no dialog is built and target is not null below.
    if (target == nullptr)
        GTEST_SKIP() << "set QUILLMERE_NAMING_SNAPSHOT=/path/to/naming.png to render the dialog";

    std::vector<ExportNameSource> sources {
        source ("/in/Grand Piano - C2 soft.wav", 48, 2), source ("/in/Grand Piano - E2 soft.wav", 52, 2),
        source ("/in/Grand Piano - G#2 soft.wav", 56, 2, false), source ("/in/Grand Piano - C3 soft.wav", 60, 1),
        source ("/in/Grand Piano - E3 soft.wav", 64, 1), source ("/in/Grand Piano pedal noise.wav", -1, 1, false),
    };
    // The output path chooses the layout: with "folder" anywhere in it, directories included,
    // target 0 is rendered, otherwise target 2.
    auto p = open (std::move (sources), juce::String (target).contains ("folder") ? 0 : 2, 1, "Grand Piano Soft");
    ASSERT_TRUE (test::writeSnapshot (*p, target));
}
}
}
