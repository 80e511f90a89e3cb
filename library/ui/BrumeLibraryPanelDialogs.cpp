// What the panel asks the person: the file choosers for opening, saving and
// exporting, the name prompt, the discard confirmation and the import notes;
// and the jobs their answers start.

#include "library/ui/BrumeLibraryPanel.h"

#include "core/AudioFileLoading.h"
#include "core/BatchSampleOperations.h"
#include "editor/EditorFileRules.h"
#include "export/ExportStaging.h"
#include "export/YamahaLibraryExport.h"
#include "library/LibraryFileOpening.h"
#include "library/LibraryProject.h"
#include "library/ui/LibraryPanelText.h"
#include "mapping/ExportNames.h"

#include <exception>
#include <memory>
#include <stdexcept>

namespace quillmere
{
namespace
{
using librarytext::fromUtf8;
using Panel = juce::Component::SafePointer<BrumeLibraryPanel>;

constexpr const char* projectExtension = ".qmlibrary";

// A Performance name is at most 20 bytes of printable ASCII; the prompt's
// field takes no more, so a name cannot be refused for its length or its
// characters after the person has pressed OK (which would drop an add).
constexpr int performanceNameLength = 20;

juce::String plainNameCharacters()
{
    juce::String characters;
    for (juce::juce_wchar c = 32; c <= 126; ++c)
        characters += juce::String::charToString (c);
    return characters;
}

/** An alert window's button by its text: JUCE 7 gives no other way to it. */
juce::TextButton* buttonOf (juce::AlertWindow& window, const juce::String& text)
{
    for (auto* child : window.getChildren())
        if (auto* button = dynamic_cast<juce::TextButton*> (child); button != nullptr && button->getButtonText() == text)
            return button;
    return nullptr;
}

constexpr const char* openPatterns =
    "*.qmlibrary;*.X7L;*.x7l;*.X7U;*.x7u;*.X8L;*.x8l;*.X8U;*.x8u;*.Y2L;*.y2l;*.Y2U;*.y2u;*.X0A;*.x0a;*.X0V;*.x0v;"
    "*.X0W;*.x0w;*.X3A;*.x3a;*.X3V;*.x3v;*.X3W;*.x3w;*.X6A;*.x6a;*.X6V;*.x6v;*.X6W;*.x6w;*.sfz;*.SFZ;*.sfz2;*.SFZ2;"
    "*.sf2;*.SF2;*.dspreset;*.DSPRESET;*.exs;*.EXS";

juce::File documentsFolder()
{
    return juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
}

/** The chosen file, with `extension` added when the name has none: the
    system's dialogs leave it to the name typed, and a file without it is
    missing from every later chooser. */
juce::File withExtensionIfMissing (const juce::File& file, const juce::String& extension)
{
    return file.getFileExtension().isEmpty() ? file.getSiblingFile (file.getFileName() + extension) : file;
}
} // namespace

//==============================================================================
void BrumeLibraryPanel::newLibrary()
{
    confirmDiscardChanges ([this] {
        if (! idle())
            return;
        expandedIndex = -1;
        list.deselectAllRows();
        *library = BrumeLibrary();
        nameEditor.setText (fromUtf8 (library->name), juce::dontSendNotification);
        updateControls();
    });
}

void BrumeLibraryPanel::saveLibrary()
{
    if (library->projectPath.empty())
    {
        chooseFile (false, false);
        return;
    }
    runLibraryJob ([path = library->projectPath] (BrumeLibrary& copy) { saveLibraryProject (copy, path); },
                   "Project saved - includes all source audio and edits.", nullptr);
}

void BrumeLibraryPanel::chooseFile (bool exportYamaha, bool open)
{
    if (! idle())
        return;
    dialogOpen = true;
    updateControls();

    const auto extension = exportYamaha ? yamahaExtensionOf (*library) : juce::String (projectExtension);
    const auto patterns = open ? juce::String (openPatterns) : "*" + extension;
    // The library's name may hold any printable character, a slash included.
    const auto initial = documentsFolder().getChildFile (juce::File::createLegalFileName (fromUtf8 (library->name) + extension));
    const char* title = open ? "Import Instrument Library"
                             : (exportYamaha ? "Export Yamaha Library" : "Save Quillmere Library Project");

    fileChooser = std::make_unique<juce::FileChooser> (title, initial, patterns, true);
    const int flags = open ? juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles
                           : juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                                 | juce::FileBrowserComponent::warnAboutOverwriting;
    // The answer is posted: handling it may replace the chooser that called.
    fileChooser->launchAsync (flags, [panel = Panel (this), exportYamaha, open] (const juce::FileChooser& chooser) {
        juce::MessageManager::callAsync ([panel, file = chooser.getResult(), exportYamaha, open] {
            if (auto* p = panel.getComponent())
                p->fileChosen (file, exportYamaha, open);
        });
    });
}

void BrumeLibraryPanel::fileChosen (const juce::File& file, bool exportYamaha, bool open)
{
    dialogOpen = false;
    updateControls();
    if (file == juce::File())
        return;

    if (open)
    {
        expandedIndex = -1;
        list.deselectAllRows();
        const auto path = filerules::toPath (file);
        if (libraryFileKind (path) == LibraryFileKind::soundFont)
        {
            startSoundFontPresetListing (path);
            return;
        }
        runLibraryJob ([path] (BrumeLibrary& copy) { copy = loadLibrary (path); },
                       "Library opened. Select an instrument or expand it to select a sample.", nullptr);
        return;
    }

    if (exportYamaha)
    {
        // The export never replaces a file, so a name completed here is safe.
        const auto target = filerules::toPath (withExtensionIfMissing (file, yamahaExtensionOf (*library)));
        // Where the clean-up before the export kept a folder is said after
        // the usual words, and whole in a window: the status cuts it.
        auto note = std::make_shared<std::string>();
        runLibraryJob (
            [target, note] (BrumeLibrary& copy)
            {
                try
                {
                    *note = exportYamahaLibrary (copy.performances, target, nullptr);
                }
                catch (const std::exception& failure)
                {
                    *note = noteOf (failure);
                    throw;
                }
            },
            "Yamaha library exported. Save the .qmlibrary project to keep editing later.",
            [panel = juce::Component::SafePointer<BrumeLibraryPanel> (this), note] (juce::String error)
            {
                if (panel == nullptr || note->empty())
                    return;
                const auto said = juce::String::fromUTF8 (note->c_str());
                if (error.isEmpty())
                    panel->setStatusText (panel->getStatusText() + " " + said);
                juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Yamaha Library Export", said);
            });
        return;
    }

    // A save replaces its target: only the file the chooser warned about may
    // be replaced, never one that completing the name happened to hit.
    const auto target = withExtensionIfMissing (file, projectExtension);
    if (target != file && filerules::somethingAt (target))
    {
        setStatusText ("A file named " + target.getFileName()
                       + " exists already. Choose it to replace it, or type another name.");
        return;
    }
    runLibraryJob ([path = filerules::toPath (target)] (BrumeLibrary& copy) { saveLibraryProject (copy, path); },
                   "Project saved with all samples and edits.", nullptr);
}

//==============================================================================
void BrumeLibraryPanel::confirmDiscardChanges (std::function<void()> continuation)
{
    if (! library->modified)
    {
        continuation();
        return;
    }
    juce::AlertWindow::showAsync (juce::MessageBoxOptions()
                                      .withIconType (juce::MessageBoxIconType::WarningIcon)
                                      .withTitle ("Unsaved library changes")
                                      .withMessage ("Save first to keep your changes, or discard them to continue.")
                                      .withButton ("Discard")
                                      .withButton ("Cancel")
                                      .withAssociatedComponent (this),
                                  [panel = Panel (this), continuation = std::move (continuation)] (int result) {
                                      if (result == 1 && panel != nullptr)
                                          continuation();
                                  });
}

void BrumeLibraryPanel::promptPerformanceName (const juce::String& title, const juce::String& defaultName,
                                               const juce::Uuid& renamed, std::function<void (std::string)> onName)
{
    auto* prompt = new juce::AlertWindow (title, "Use up to 20 plain characters.", juce::MessageBoxIconType::NoIcon, this);
    prompt->addTextEditor ("name", defaultName, "Performance name");
    prompt->getTextEditor ("name")->setInputRestrictions (performanceNameLength, plainNameCharacters());
    prompt->addButton ("OK", 1, juce::KeyPress (juce::KeyPress::returnKey));
    prompt->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));

    // A name the library would refuse keeps the prompt open with what was
    // typed and says why in it: closing would drop an add together with its
    // mapping review. The receiving operation still checks, as a name taken
    // meanwhile must not get through.
    if (auto* ok = buttonOf (*prompt, "OK"))
        ok->onClick = [panel = Panel (this), window = juce::Component::SafePointer<juce::AlertWindow> (prompt), renamed] {
            auto* w = window.getComponent();
            if (w == nullptr)
                return;
            const auto refusal = panel != nullptr
                                     ? panel->performanceNameRefusal (w->getTextEditorContents ("name").trim(), renamed)
                                     : juce::String();
            if (refusal.isEmpty())
            {
                w->exitModalState (1);
                return;
            }
            w->setMessage (refusal);
            if (auto* field = w->getTextEditor ("name"))
                field->grabKeyboardFocus();
        };

    showLibraryAlert (*prompt, [panel = Panel (this), onName = std::move (onName)] (int result, juce::AlertWindow& window) {
        if (panel != nullptr && result == 1)
            onName (window.getTextEditorContents ("name").trim().toStdString());
    });
}

juce::String BrumeLibraryPanel::performanceNameRefusal (const juce::String& name, const juce::Uuid& renamed) const
{
    // The prompt hands on the trimmed text, so a blank name arrives empty;
    // say what the person has to do rather than the length rule.
    if (name.isEmpty())
        return "Enter a name.";
    int32_t skip = -1;
    for (size_t i = 0; i < library->performances.size() && skip < 0 && ! renamed.isNull(); ++i)
        if (library->performances[i].id == renamed)
            skip = static_cast<int32_t> (i);
    try
    {
        library->requireUniquePerformanceName (name.toStdString(), skip);
    }
    catch (const std::exception& e)
    {
        return juce::String::fromUTF8 (e.what());
    }
    return {};
}

void BrumeLibraryPanel::showLibraryAlert (juce::AlertWindow& alert, std::function<void (int, juce::AlertWindow&)> answer)
{
    // The look goes with the answer, which may come after the panel is gone.
    auto alertLook = std::make_shared<LibraryLook>();
    alert.setLookAndFeel (alertLook.get());
    alert.enterModalState (true,
                           juce::ModalCallbackFunction::create (
                               [window = juce::Component::SafePointer<juce::AlertWindow> (&alert), alertLook,
                                answer = std::move (answer)] (int result) {
                                   if (auto* w = window.getComponent())
                                   {
                                       answer (result, *w);
                                       w->setLookAndFeel (nullptr);
                                   }
                               }),
                           true);
}

void BrumeLibraryPanel::renameSelectedPerformance()
{
    const int performance = selectedPerformance();
    if (performance < 0 || ! idle())
        return;
    const auto id = library->performances[static_cast<size_t> (performance)].id;
    promptPerformanceName ("Rename Performance", fromUtf8 (library->performances[static_cast<size_t> (performance)].name), id,
                           [this, id] (std::string name) {
                               try
                               {
                                   library->renamePerformance (indexOfPerformance (*library, id), name);
                               }
                               catch (const std::exception& e)
                               {
                                   setStatusText (juce::String::fromUTF8 (e.what()));
                               }
                               updateControls();
                           });
}

size_t BrumeLibraryPanel::indexOfPerformance (const BrumeLibrary& library, const juce::Uuid& id)
{
    for (size_t i = 0; i < library.performances.size(); ++i)
        if (library.performances[i].id == id)
            return i;
    throw std::runtime_error ("This Performance is no longer in the library.");
}

void BrumeLibraryPanel::showImportDetails()
{
    const int performance = selectedPerformance();
    if (performance < 0)
        return;
    const auto& p = library->performances[static_cast<size_t> (performance)];
    juce::AlertWindow::showAsync (juce::MessageBoxOptions()
                                      .withIconType (juce::MessageBoxIconType::InfoIcon)
                                      .withTitle ("Import Details - " + fromUtf8 (p.name))
                                      .withMessage (fromUtf8 (p.importNotes))
                                      .withButton ("OK")
                                      .withAssociatedComponent (this),
                                  nullptr);
}

//==============================================================================
void BrumeLibraryPanel::exportLibrarySample (int choice)
{
    if ((choice != 1 && choice != 2) || ! idle())
        return;
    const auto* sample = selectedSample();
    if (sample == nullptr)
        return;
    auto item = *sample;

    auto base = sanitizeExportName (item.state.name.empty() ? item.media.stem().u8string() : item.state.name);
    if (base.empty())
        base = "Sample"; // a name of symbols only would leave a hidden ".wav"

    stopPreview();
    dialogOpen = true;
    updateControls();

    const bool aiff = choice == 2;
    const juce::String extension = aiff ? ".aiff" : ".wav";
    const auto initial = filerules::uniqueCopyName (documentsFolder().getChildFile (fromUtf8 (base) + extension));
    fileChooser = std::make_unique<juce::FileChooser> ("Export Sample", initial, "*" + extension, true);
    // No overwrite warning: the export writes new files only and says so.
    fileChooser->launchAsync (
        juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles,
        [panel = Panel (this), extension, aiff, item = std::move (item)] (const juce::FileChooser& chooser) {
            juce::MessageManager::callAsync ([panel, extension, aiff, item, file = chooser.getResult()] {
                if (auto* p = panel.getComponent())
                    p->sampleExportChosen (file, extension, aiff, item);
            });
        });
}

void BrumeLibraryPanel::sampleExportChosen (const juce::File& file, const juce::String& extension, bool aiff, ExportItem item)
{
    dialogOpen = false;
    updateControls();
    if (file == juce::File())
        return;

    const auto target = file.withFileExtension (extension);
    runLibraryJob (
        [item = std::move (item), path = filerules::toPath (target), aiff] (BrumeLibrary&) {
            auto state = item.state;
            state.file = loadAudioFile (item.media);
            if (state.file->sha256 != item.sha256)
                throw std::runtime_error ("Library sample changed. Reopen the library.");
            // A zone that does not loop in the instrument is written without
            // a loop; a proposed loop in use would otherwise bring it back.
            if (state.mapping.has_value() && ! state.mapping->loopOn)
            {
                state.hasLoop = false;
                state.candidateInUse = false;
            }
            exportSampleAudio (std::move (state), path, aiff ? 1 : 0);
        },
        "Exported sample: " + target.getFileName(), nullptr);
}
} // namespace quillmere
