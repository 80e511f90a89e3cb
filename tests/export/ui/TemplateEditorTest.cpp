/*
 * Drives the template editor dialog through a live message loop and checks what it shows, what its
 * design holds and what it publishes. The tests open the dialog through the fixture, edit it with
 * text, clicks, colours or files, pump the posted messages, and then compare the design, the
 * preview picture or the warning on top. A finished design outlives its dialog in the global
 * sharedDecentTemplate, which the next dialog starts from, so the fixture resets it around each
 * test. Clicks and the design callback arrive as messages: a check made before the pump sees the
 * state from before them.
 */
#include "export/ui/TemplateEditor.h"

#include "export/DecentTemplate.h"
#include "export/DecentTemplateFile.h"
#include "tests/mapping/ui/PreviewDialogTestSupport.h"
#include "tests/support/DesignFixtures.h"
#include "tests/support/LeftoverScenes.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

namespace quillmere
{
namespace
{
namespace fs = std::filesystem;

// The path goes through UTF-8 because a juce::String built from plain chars expects ASCII; a
// temporary folder with other letters in its name would otherwise not be found.
juce::File toFile (const fs::path& path)
{
    return juce::File (juce::String::fromUTF8 (path.u8string().c_str()));
}

/** Writes `image` as a PNG file. */
fs::path writePng (const fs::path& path, const juce::Image& image)
{
    // FileOutputStream appends to a file that exists. Without the delete, a second picture written
    // under the same name, as the size loop below does with "image.png", would land behind the
    // first one.
    juce::File file = toFile (path);
    file.deleteFile();
    // The stream closes when the function returns, so the caller gets the path of a completely
    // written file.
    juce::FileOutputStream out (file);
    EXPECT_TRUE (out.openedOk() && juce::PNGImageFormat().writeImageToStream (image, out));
    return path;
}

// The hue depends on x alone: in a picture 40 wide, column 10 has hue 0.25 and each row looks the
// same. Dividing by the width keeps the hue below 1.
juce::Image gradient (int width, int height)
{
    return test::makeImage (width, height, [width] (int x, int) {
        return juce::Colour::fromHSV ((float) x / (float) width, 0.8f, 0.9f, 1.0f);
    });
}

/** The bytes this thread has read through system calls so far, as Linux
    counts them; reading the count itself adds a few hundred. */
uint64_t bytesReadByThisThread()
{
    // The file holds lines such as "rchar: 1234", read as pairs of a word and a number until the
    // key matches. If it cannot be opened, the loop ends at once and the failure below reports it.
    std::ifstream io ("/proc/thread-self/io");
    std::string key;
    uint64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:")
            return value;
    // ADD_FAILURE rather than FAIL, because the fatal gtest macros return without a value and
    // cannot be used in a function that has one.
    ADD_FAILURE() << "no read count in /proc/thread-self/io";
    return 0;
}

/** The message of the warning on top ("title. message"), or empty. */
juce::String topWarning()
{
    auto* alert = test::topModal<juce::AlertWindow>();
    return alert != nullptr ? alert->getDescription() : juce::String();
}

// Keeps the shared design of one test away from the next, records the designs the dialog hands
// over and holds the folder for the files a test writes.
class TemplateEditorTest : public ::testing::Test
{
protected:
    // The dialog takes its first values from the shared design, so a leftover title would show up
    // in the next test's fields.
    void SetUp() override { sharedDecentTemplate = DecentTemplate {}; }
    void TearDown() override
    {
        // Windows go first: the callback given to a dialog captures this fixture, so none may stay
        // open once the fixture is destroyed.
        test::closeModalWindows();
        sharedDecentTemplate = DecentTemplate {};
    }

    /** Opens the dialog as the exports do and returns its editor. */
    TemplateEditor* open (const juce::String& instrument)
    {
        // The call returns while the dialog is still open; the callback runs later, when messages
        // are pumped. It notes whether the editor was still on top at that moment, which a check
        // after the pump could no longer tell. The pointer returned below is valid only until the
        // dialog closes.
        openTemplateEditor (instrument, [this] (DecentTemplate design) {
            used.push_back (design);
            editorGoneWhenUsed = test::topModal<TemplateEditor>() == nullptr;
        });
        return test::topModal<TemplateEditor>();
    }

    // One entry for each callback, in order, so the size also tells how often a design was
    // delivered.
    std::vector<DecentTemplate> used;
    bool editorGoneWhenUsed = false;
    test::TempFolder folder;
};
} // namespace

// Follows one shared design through three dialogs. "Grand" publishes a description but no title,
// "Strings" picks up that description and publishes a title, and "Brass" must then show this title
// instead of its own name.
TEST_F (TemplateEditorTest, UseDesignPublishesTheDesignAndPostsItAfterTheDialogClosed)
{
    auto* editor = open ("Grand");
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getTitleEditor().getText(), "Grand");
    EXPECT_EQ (editor->getCreditEditor().getText(), "Prepared with Quillmere");
    // The default title is empty, so this also checks that the preview falls back to the
    // instrument's name.
    EXPECT_TRUE (test::samePixels (editor->getPreview(), renderDecentTemplate (DecentTemplate {}, "Grand")));

    // The true makes the field tell its listeners about the change, as typing would.
    editor->getDescriptionEditor().setText ("Felt hammers, close mics", true);
    editor->useDesign();
    editor->useDesign(); // a second press before the window has gone
    EXPECT_TRUE (used.empty()) << "the design arrives through a posted message";
    // The shared design is already updated here, before the callback has run; only the delivery
    // waits for the message loop.
    EXPECT_EQ (sharedDecentTemplate.description, "Felt hammers, close mics");
    test::pumpMessages();
    // Exactly one entry although useDesign ran twice. ASSERT stops the test here if there is none,
    // before used[0] is read.
    ASSERT_EQ (used.size(), 1u);
    EXPECT_TRUE (editorGoneWhenUsed);
    EXPECT_EQ (used[0].description, "Felt hammers, close mics");
    // The untouched title only showed the instrument's name: the next
    // instrument shows its own.
    EXPECT_EQ (used[0].title, "");
    EXPECT_EQ (sharedDecentTemplate.title, "");

    // The first dialog is gone and its pointer with it, so the editor has to be fetched anew.
    editor = open ("Strings");
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getTitleEditor().getText(), "Strings");
    EXPECT_EQ (editor->getDescriptionEditor().getText(), "Felt hammers, close mics");

    // A title of the person's own is kept for the next dialog.
    editor->getTitleEditor().setText ("Night Sessions", true);
    // triggerClick only posts the click; the pump below carries it out and then delivers the
    // design as well.
    editor->getButton (TemplateEditor::useDesignButton).triggerClick();
    test::pumpMessages();
    ASSERT_EQ (used.size(), 2u);
    EXPECT_EQ (used[1].title, "Night Sessions");
    editor = open ("Brass");
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getTitleEditor().getText(), "Night Sessions");
}

// Runs the same edits three times and leaves by the cancel button, the Escape key and the window's
// close button in turn.
TEST_F (TemplateEditorTest, CancelEscapeAndCloseLeaveTheSharedDesignAndNeverCallBack)
{
    for (int way = 0; way < 3; ++way)
    {
        auto* editor = open ("Grand");
        ASSERT_NE (editor, nullptr);
        editor->getTitleEditor().setText ("Changed", true);
        // This click is posted, so it is still waiting when the window is asked to close below.
        editor->getButton (TemplateEditor::removeLogoButton).triggerClick();
        auto* window = editor->findParentComponentOfClass<juce::DialogWindow>();
        ASSERT_NE (window, nullptr);
        // A SafePointer turns null when its component is deleted. A raw pointer could not show
        // that the window is really gone.
        juce::Component::SafePointer<juce::DialogWindow> safe (window);
        if (way == 0)
            editor->getButton (TemplateEditor::cancelButton).triggerClick();
        else if (way == 1)
            window->escapeKeyPressed();
        else
            window->closeButtonPressed();
        test::pumpMessages();
        EXPECT_EQ (safe.getComponent(), nullptr) << way;
        // The list is not cleared between rounds, so a callback from any of them fails the test.
        EXPECT_TRUE (used.empty()) << way;
        EXPECT_EQ (sharedDecentTemplate.title, "") << way;
    }
}

// Starts from a design that differs in title, credit, accent and logo, resets it, and compares
// with a freshly built default.
TEST_F (TemplateEditorTest, ResetRestoresTheDefaultDesign)
{
    // Set before the dialog opens, since this is where it takes its first values from.
    sharedDecentTemplate.title = "Old";
    sharedDecentTemplate.credit = "Someone";
    sharedDecentTemplate.accent = juce::Colours::red;
    sharedDecentTemplate.logo = gradient (40, 20);
    auto* editor = open ("Grand");
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getTitleEditor().getText(), "Old");

    editor->getButton (TemplateEditor::resetButton).triggerClick();
    test::pumpMessages();
    const auto& design = editor->getDesign();
    const DecentTemplate defaults;
    EXPECT_EQ (editor->getTitleEditor().getText(), "Grand");
    // The field shows "Grand" while the stored title stays empty: the name is display only, and a
    // title kept here would follow the person to the next instrument.
    EXPECT_EQ (design.title, "");
    EXPECT_EQ (design.credit, "Prepared with Quillmere");
    EXPECT_EQ (design.background, defaults.background);
    EXPECT_EQ (design.text, defaults.text);
    EXPECT_EQ (design.accent, defaults.accent);
    EXPECT_FALSE (design.logo.isValid());
    EXPECT_FALSE (design.backgroundImage.isValid());
    EXPECT_EQ (sharedDecentTemplate.title, "Old") << "nothing is published before Use Design";
}

// First offers files that must be refused, each with its own warning and no change to the design,
// then pictures that are accepted and compared by size.
TEST_F (TemplateEditorTest, ChosenImagesAreCheckedBeforeDecodingAndKeptWithin2048Pixels)
{
    auto* editor = open ("Grand");
    ASSERT_NE (editor, nullptr);

    // A file above 20 MB is refused unread: a sparse 30 MB file, whose
    // bytes read meanwhile are counted.
    {
        std::ofstream big (folder / "big.png", std::ios::binary);
        // Seeking to 31457280 and writing one byte makes a file of 31457281 bytes that is almost
        // all hole, so it takes hardly any disk space or time.
        big.seekp (30 * 1024 * 1024);
        big.put ('\0');
    }
    test::writeText (folder / "text.png", "not an image");
    struct Refused
    {
        fs::path file;
        const char* message;
    };
    // Building the table also writes "wide.png", whose 9000 pixels exceed the limit of 8192. That
    // file, plain text under a PNG name and a missing file all end in the same message; only the
    // size limit has its own.
    const Refused refused[] = {
        { folder / "big.png", "Choose an image smaller than 20 MB." },
        { writePng (folder / "wide.png", gradient (9000, 10)), "Cannot read this image (maximum 8192 pixels per side)." },
        { folder / "text.png", "Cannot read this image (maximum 8192 pixels per side)." },
        { folder / "missing.png", "Cannot read this image (maximum 8192 pixels per side)." },
    };
    for (const auto& r : refused)
    {
        // Taken right before the call so that only the editor's reads count. The limit of 65536
        // bytes leaves room for reading the counter itself, yet is far below the 30 MB of the
        // file. The other files may be read, so they are not measured.
        const auto before = bytesReadByThisThread();
        editor->imageChosen (TemplateEditor::ImageSlot::background, toFile (r.file));
        if (r.file == folder / "big.png")
            EXPECT_LT (bytesReadByThisThread() - before, 65536u) << "read before it was refused";
        EXPECT_EQ (topWarning(), juce::String ("Decent Sampler Template. ") + r.message) << r.file;
        EXPECT_FALSE (editor->getDesign().backgroundImage.isValid()) << r.file;
        // The warning has to leave before the next round, or topWarning could return this message
        // again.
        test::topModal<juce::AlertWindow>()->exitModalState (0);
        test::pumpMessages();
    }

    struct Kept
    {
        int width, height, keptWidth, keptHeight;
    };
    // The longer side is brought down to 2048 and the other follows, with fractions cut off: 7 *
    // 2048 / 3000 is 4.78 and gives 4, and 5 * 2048 / 4097 is 2.5 at most and gives 2. A picture
    // already within the limit, such as 1000 x 1, keeps its size.
    const Kept kept[] = { { 4096, 1024, 2048, 512 }, { 1000, 1, 1000, 1 }, { 3000, 7, 2048, 4 }, { 5, 4097, 2, 2048 } };
    for (const auto& k : kept)
    {
        const auto file = writePng (folder / "image.png", gradient (k.width, k.height));
        editor->imageChosen (TemplateEditor::ImageSlot::logo, toFile (file));
        const auto& logo = editor->getDesign().logo;
        EXPECT_EQ (logo.getWidth(), k.keptWidth) << k.width << " x " << k.height;
        EXPECT_EQ (logo.getHeight(), k.keptHeight) << k.width << " x " << k.height;
        EXPECT_EQ (topWarning(), "");
    }
    EXPECT_TRUE (test::samePixels (editor->getPreview(), renderDecentTemplate (editor->getDesign(), "Grand")));

    // No file chosen changes nothing; "Remove" takes the image away.
    editor->imageChosen (TemplateEditor::ImageSlot::logo, juce::File());
    EXPECT_TRUE (editor->getDesign().logo.isValid());
    editor->getButton (TemplateEditor::removeLogoButton).triggerClick();
    test::pumpMessages();
    EXPECT_FALSE (editor->getDesign().logo.isValid());
}

// Takes a design with every field changed through a save, a refused second save, a load in another
// dialog and a failed load.
TEST_F (TemplateEditorTest, SavedTemplatesLoadBackWithEveryFieldAndAreNeverReplaced)
{
    auto* editor = open ("Grand");
    ASSERT_NE (editor, nullptr);
    editor->getTitleEditor().setText ("Bright Keys", true);
    editor->getDescriptionEditor().setText ("Line one\nLine two", true);
    editor->getCreditEditor().setText ("Sampled by A. Player", true);
    // Three different colours, so a mix-up of background, text and accent between saving and
    // loading would be seen. The two pictures below differ in size for the same reason.
    TemplateEditor::setDesignColour (editor, TemplateEditor::backgroundColour, juce::Colour (0xff203040u));
    TemplateEditor::setDesignColour (editor, TemplateEditor::textColour, juce::Colour (0xfffafafau));
    TemplateEditor::setDesignColour (editor, TemplateEditor::accentColour, juce::Colour (0xffff8000u));
    editor->imageChosen (TemplateEditor::ImageSlot::background, toFile (writePng (folder / "bg.png", gradient (64, 20))));
    editor->imageChosen (TemplateEditor::ImageSlot::logo, toFile (writePng (folder / "logo.png", gradient (30, 30))));
    // A copy, not a reference: the credit is changed further down and this dialog is closed before
    // the comparison.
    const auto saved = editor->getDesign();

    // The chosen name gets the template extension.
    editor->templateFileChosen (TemplateEditor::TemplateFileMode::save, toFile (folder / "Bright"));
    const auto file = folder / "Bright.qmdstemplate";
    ASSERT_TRUE (fs::exists (file));
    EXPECT_EQ (topWarning(), "");
    const auto bytes = test::readText (file);

    // Saving onto it again is refused and keeps both the file and the design.
    editor->getCreditEditor().setText ("Changed credit", true);
    editor->templateFileChosen (TemplateEditor::TemplateFileMode::save, toFile (file));
    EXPECT_EQ (topWarning(), "Decent Sampler Template. Choose a new template name; existing files are preserved.");
    EXPECT_EQ (test::readText (file), bytes);
    EXPECT_EQ (editor->getDesign().credit, "Changed credit");
    // Closes the warning as well as the first dialog, so the next editor starts without either.
    test::closeModalWindows();
    used.clear();

    // A new dialog loads every field, images included.
    editor = open ("Strings");
    ASSERT_NE (editor, nullptr);
    editor->templateFileChosen (TemplateEditor::TemplateFileMode::load, toFile (file));
    const auto& loaded = editor->getDesign();
    EXPECT_EQ (loaded.title, "Bright Keys");
    EXPECT_EQ (loaded.description, saved.description);
    EXPECT_EQ (loaded.credit, "Sampled by A. Player");
    EXPECT_EQ (loaded.background, saved.background);
    EXPECT_EQ (loaded.text, saved.text);
    EXPECT_EQ (loaded.accent, saved.accent);
    EXPECT_TRUE (test::samePixels (loaded.backgroundImage, saved.backgroundImage));
    EXPECT_TRUE (test::samePixels (loaded.logo, saved.logo));
    EXPECT_EQ (editor->getTitleEditor().getText(), "Bright Keys");
    EXPECT_EQ (editor->getDescriptionEditor().getText(), "Line one\nLine two");

    // A file that is no template leaves the design as it was.
    test::writeText (folder / "broken.qmdstemplate", "<nothing/>");
    editor->templateFileChosen (TemplateEditor::TemplateFileMode::load, toFile (folder / "broken.qmdstemplate"));
    EXPECT_TRUE (topWarning().startsWith ("Decent Sampler Template. ")) << topWarning();
    EXPECT_EQ (editor->getDesign().credit, "Sampled by A. Player");
    EXPECT_TRUE (test::samePixels (editor->getDesign().logo, saved.logo));
}

TEST_F (TemplateEditorTest, ASaveSaysWhereItsCleanUpKeptAFolder)
{
    // The save first clears up after exports killed in its folder; a
    // half-made media folder that could not go back under its name is kept
    // beside it, and the dialog says where.
    test::leaveAFolderThatCannotGoBack (folder.path());
    auto* editor = open ("Grand");
    ASSERT_NE (editor, nullptr);
    editor->templateFileChosen (TemplateEditor::TemplateFileMode::save, toFile (folder / "Bright"));
    EXPECT_TRUE (fs::exists (folder / "Bright.qmdstemplate"));
    // The warning appears although the save succeeded, so a message on top does not mean that no
    // file was written.
    EXPECT_EQ (topWarning(), juce::String ("Decent Sampler Template. ") + test::keptBesideText);
    // The sample inside shows that the folder was kept with its content.
    EXPECT_TRUE (fs::exists (folder / "Piano_Media (kept)" / "Low.wav"));
}

// Uses a picker on its own, without the window it normally opens in, and connects it to the editor
// by hand.
TEST_F (TemplateEditorTest, PickedColoursShowAtOnceAndThePickerOffersNoTransparency)
{
    auto* editor = open ("Grand");
    ASSERT_NE (editor, nullptr);
    juce::Component::SafePointer<TemplateEditor> safe (editor);

    TemplateEditor::Picker picker (editor->getDesign().accent);
    EXPECT_EQ (picker.getWidth(), 300);
    EXPECT_EQ (picker.getHeight(), 350);
    int sliders = 0;
    // Counts only visible sliders, so one that exists but is hidden does not count as offered.
    for (auto* child : picker.getChildren())
        sliders += dynamic_cast<juce::Slider*> (child) != nullptr && child->isVisible() ? 1 : 0;
    EXPECT_EQ (sliders, 3) << "red, green and blue, no alpha";

    // The callback holds the SafePointer by value. Once the editor is deleted, setDesignColour
    // receives null instead of a dangling pointer, which the second half of the test relies on.
    picker.onColour = [safe] (juce::Colour c) { TemplateEditor::setDesignColour (safe, TemplateEditor::accentColour, c); };
    picker.setCurrentColour (juce::Colour (0xff10e020u));
    test::pumpMessages();
    EXPECT_EQ (editor->getDesign().accent, juce::Colour (0xff10e020u));
    EXPECT_TRUE (test::samePixels (editor->getPreview(), renderDecentTemplate (editor->getDesign(), "Grand")));

    // A picker that outlives the dialog changes nothing.
    editor->getButton (TemplateEditor::cancelButton).triggerClick();
    test::pumpMessages();
    // The colour set next proves something only if the editor is really gone, hence ASSERT.
    ASSERT_EQ (safe.getComponent(), nullptr);
    picker.setCurrentColour (juce::Colour (0xff0000ffu));
    test::pumpMessages();
    EXPECT_EQ (sharedDecentTemplate.accent, DecentTemplate {}.accent);
}

// Renders the editor with a background and a logo into the PNG named by
// QUILLMERE_TEMPLATE_SNAPSHOT, for a person to look at.
TEST_F (TemplateEditorTest, WritesASnapshotWhenAsked)
{
    // Without the variable the test is skipped before a window opens, so ordinary runs draw and
    // write nothing.
    const char* path = std::getenv ("QUILLMERE_TEMPLATE_SNAPSHOT");
    if (path == nullptr)
        GTEST_SKIP() << "set QUILLMERE_TEMPLATE_SNAPSHOT=/path/file.png to render the design template editor";
    auto* editor = open ("Grand Piano");
    ASSERT_NE (editor, nullptr);
    editor->getDescriptionEditor().setText ("Concert grand, three velocity layers, recorded close and wide.", true);
    editor->imageChosen (TemplateEditor::ImageSlot::background,
                         toFile (writePng (folder / "bg.png", test::makeImage (1600, 480, [] (int x, int y) {
                                     // Over 1600 x 480 pixels the hue runs from 0.55 to just under
                                     // 0.75 and the brightness from 0.15 to about 0.45.
                                     return juce::Colour::fromHSV (0.55f + (float) x / 8000.0f, 0.6f,
                                                                   0.15f + (float) y / 1600.0f, 1.0f);
                                 }))));
    editor->imageChosen (TemplateEditor::ImageSlot::logo, toFile (writePng (folder / "logo.png", gradient (200, 120))));
    ASSERT_TRUE (test::writeSnapshot (*editor, path));
}
} // namespace quillmere
