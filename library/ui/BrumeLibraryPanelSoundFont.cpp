// Opening a SoundFont bank asks which preset to import: the presets are
// listed on the job thread, and the bank must still be the one listed when
// the import starts.

#include "library/ui/BrumeLibraryPanel.h"

#include "core/AudioFileLoading.h"
#include "import/SoundFontImport.h"
#include "library/ui/LibraryPanelText.h"

#include <exception>
#include <stdexcept>

namespace quillmere
{
namespace
{
using librarytext::fromUtf8;
using Panel = juce::Component::SafePointer<BrumeLibraryPanel>;

constexpr const char* presetDialogText =
    "Choose a preset or import the whole bank. Samples, key zones and velocity ranges are retained. Filters, "
    "envelopes, effects and modulation are not recreated.\n"
    "All presets opens every preset and its referenced sample zones. Yamaha export remains limited to 128 "
    "Performances; use Build Yamaha Library to copy the performances you want.";
} // namespace

void BrumeLibraryPanel::startSoundFontPresetListing (const std::filesystem::path& path)
{
    // The work runs off the message thread, so it handles only its own locals and passes the
    // SafePointer along without using it. Everything that touches the panel waits for callAsync.
    startWork ("Reading SoundFont presets...", [panel = Panel (this), path] {
        std::vector<std::string> labels;
        std::string before;
        juce::String error;
        try
        {
            // The fingerprint is taken before and after the listing. Equal values tie the labels
            // to the contents that this fingerprint identifies, and it travels with them to the
            // import.
            before = computeFileFingerprint (path);
            labels = listSoundFontPresets (path);
            if (computeFileFingerprint (path) != before)
                error = "SoundFont changed while reading. Open it again.";
        }
        catch (const std::exception& e)
        {
            error = juce::String::fromUTF8 (e.what());
            // An empty error means success further down, so an exception without a message needs a
            // text of its own or the dialog would open after a failed listing.
            if (error.isEmpty())
                error = "The library operation failed.";
        }
        catch (...)
        {
            error = "The library operation failed.";
        }

        juce::MessageManager::callAsync ([panel, path, labels = std::move (labels), before, error] {
            auto* p = panel.getComponent();
            if (p == nullptr)
                return;
            // busy is cleared ahead of the error test, so success and failure both release the
            // panel.
            p->busy = false;
            if (error.isNotEmpty())
            {
                p->setStatusText (error);
                p->updateControls();
                return;
            }
            p->showSoundFontPresetDialog (path, labels, before);
        });
    });
}

void BrumeLibraryPanel::showSoundFontPresetDialog (const std::filesystem::path& path,
                                                   const std::vector<std::string>& labels, const std::string& sha256)
{
    dialogOpen = true;
    updateControls();

    juce::StringArray items;
    // This entry comes first and shifts the presets by one place. With three presets the box has
    // items 1 to 4, and item 4 gives preset 2, the last one counted from zero.
    items.add ("All presets (" + juce::String (static_cast<juce::int64> (labels.size())) + ")");
    for (const auto& label : labels)
        items.add (fromUtf8 (label));

    auto* dialog = new juce::AlertWindow ("Import SoundFont", presetDialogText, juce::MessageBoxIconType::NoIcon, this);
    dialog->addComboBox ("preset", items, "Import");
    dialog->addButton ("Import", 1);
    dialog->addButton ("Cancel", 0);
    showLibraryAlert (*dialog, [panel = Panel (this), path, sha256] (int result, juce::AlertWindow& window) {
        const auto* box = window.getComboBoxComponent ("preset");
        // Combo box ids in an AlertWindow start at 1, so the fallback of 1 selects the whole bank.
        const int item = box != nullptr ? box->getSelectedId() : 1;
        auto* p = panel.getComponent();
        if (p == nullptr)
            return;
        p->dialogOpen = false;
        p->updateControls();
        if (result != 1)
        {
            p->setStatusText ("SoundFont import cancelled. Library unchanged.");
            return;
        }
        // Item 1 is the whole bank (-1); item k is preset k - 2.
        p->runLibraryJob (
            [path, sha256, preset = item - 2] (BrumeLibrary& copy) {
                // The file may have changed while the dialog was open, and a preset number could
                // then mean another preset. The check runs inside the job, right before the
                // import, and throws before the copy is altered.
                if (computeFileFingerprint (path) != sha256)
                    throw std::runtime_error ("SoundFont changed after preset selection. Open it again.");
                // The imported bank replaces the whole content of the copy, not just one
                // Performance, and the assignment happens only once importSoundFont has returned.
                copy = importSoundFont (path, preset);
            },
            "SoundFont imported. Preview / Samples to listen; Open in Multisamples to adjust. Import Details lists "
            "conversion limits.",
            nullptr);
    });
}
} // namespace quillmere
