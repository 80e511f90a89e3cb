/*
 * Equips the preview tests with access to the preview's inner state, helpers for finding modal
 * alerts, and a fixture that supplies sample files and settings. SetUp() points HOME at a private
 * folder before a test builds anything; add() and its relatives write real WAV files and append
 * matching items, and make() builds a preview from the items present at that moment. TearDown()
 * closes windows that are still modal before HOME is put back.
 */
#pragma once

#include "mapping/ui/SoundFontVelocityPreview.h"
#include "mapping/ui/VelocityPreviewWaveform.h"

#include "tests/mapping/ui/PreviewDialogTestSupport.h"
#include "tests/support/MetadataAudioFiles.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillmere
{
/** The tests' hands and eyes on the preview's inside. */
struct VelocityPreviewTestAccess
{
    using P = SoundFontVelocityPreview;
    // References lead to the live members, so a test can act on them and sees later changes; a
    // test that needs an earlier state has to copy it.
    static std::vector<MappingEntry>& entries (P& p) { return p.entries; }
    static const std::vector<MappingIssues>& issues (P& p) { return p.issues; }
    static size_t selected (P& p) { return p.selectedEntry; }
    static int keyboardKeys (P& p) { return p.keyboardKeys; }
    static int zoom (P& p) { return p.zoom; }
    static bool fitZones (P& p) { return p.fitZones; }
    static bool exportReady (P& p) { return p.exportReady; }
    static bool readOnly (P& p) { return p.readOnly; }
    static bool removalPending (P& p) { return p.removalPending; }
    static size_t undoSteps (P& p) { return p.undoStack.size(); }
    // Empty when no snapshot is held.
    static std::optional<std::vector<MappingEntry>>& dragSnapshot (P& p) { return p.dragSnapshot; }
    static juce::String status (P& p) { return p.statusLabel.getText(); }
    static juce::TextButton& exportButton (P& p) { return p.exportButton; }
    static juce::TextButton& undoButton (P& p) { return p.undoButton; }
    static juce::TextButton& sideFitButton (P& p) { return p.sideFitButton; }
    static juce::TextButton& toolbarFitButton (P& p) { return p.toolbarFitButton; }
    static juce::TextButton& zoomIn (P& p) { return p.zoomInButton; }
    static juce::TextButton& zoomOut (P& p) { return p.zoomOutButton; }
    static juce::TextButton& distributeButton (P& p) { return p.distributeButton; }
    static juce::TextButton& removeButton (P& p) { return p.removeButton; }
    static juce::TextButton& expandButton (P& p) { return p.expandButton; }
    static juce::TextButton& stopButton (P& p) { return p.stopButton; }
    static juce::TextButton& cancelButton (P& p) { return p.cancelButton; }
    static juce::ComboBox& keyboardSize (P& p) { return p.keyboardSizeBox; }
    static juce::ComboBox& sampleGroup (P& p) { return p.sampleGroupBox; }
    static juce::TextEditor& root (P& p) { return p.rootField; }
    static juce::TextEditor& lowKey (P& p) { return p.lowKeyField; }
    static juce::TextEditor& highKey (P& p) { return p.highKeyField; }
    static juce::TextEditor& lowVelocity (P& p) { return p.lowVelocityField; }
    static juce::TextEditor& highVelocity (P& p) { return p.highVelocityField; }
    // Reads through the preview's waveform pointer, which must be set by then.
    static size_t waveformEntry (P& p) { return p.waveform->entryShown(); }
    static bool waveformHasAudio (P& p) { return p.waveform->audioShown() != nullptr; }
};

namespace velocitypreviewtest
{
using test::pumpMessages;

/** The alert or message box on top, if any. */
inline juce::AlertWindow* topAlert()
{
    auto& manager = *juce::ModalComponentManager::getInstance();
    // Index 0 is the frontmost modal component, so the first match is the top alert. Other modal
    // windows, such as the preview's own dialog, are passed over.
    for (int i = 0; i < manager.getNumModalComponents(); ++i)
        if (auto* alert = dynamic_cast<juce::AlertWindow*> (manager.getModalComponent (i)))
            return alert;
    return nullptr;
}

inline int countAlerts()
{
    auto& manager = *juce::ModalComponentManager::getInstance();
    int n = 0;
    // Counts alerts alone, so a launched preview, itself modal, does not disturb the number.
    for (int i = 0; i < manager.getNumModalComponents(); ++i)
        n += dynamic_cast<juce::AlertWindow*> (manager.getModalComponent (i)) != nullptr ? 1 : 0;
    return n;
}

/** A private home folder (the settings file lives there) and generated
    sample files. */
class PreviewTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // getenv() gives null when HOME is unset. The optional stays empty then, which lets
        // TearDown() remove the variable instead of setting it to an empty string.
        if (const char* home = std::getenv ("HOME"))
            savedHome = home;
        ::setenv ("HOME", homeFolder.path().c_str(), 1);
    }

    void TearDown() override
    {
        // Comes first, while HOME still names the private folder.
        test::closeModalWindows();
        if (savedHome)
            ::setenv ("HOME", savedHome->c_str(), 1);
        else
            ::unsetenv ("HOME");
    }

    juce::File settingsFile() const
    {
        // Built from the folder itself, not from HOME, so it has to match the place where the
        // preview looks under HOME.
        return juce::File (juce::String (homeFolder.path().string())).getChildFile (".Quillmere/Quillmere.settings");
    }

    void storeSetting (const juce::var& value)
    {
        juce::PropertiesFile settings (settingsFile(), {});
        settings.setValue ("mappingKeyboardKeys", value);
        // A failed ASSERT leaves only this helper; the test is marked as failed but the caller
        // goes on.
        ASSERT_TRUE (settings.saveIfNeeded());
    }

    juce::String storedSetting() const
    {
        // A fresh PropertiesFile reads from disk, so this shows what was really saved. A missing
        // key gives an empty string.
        juce::PropertiesFile settings (settingsFile(), {});
        return settings.getValue ("mappingKeyboardKeys");
    }

    /** A sample file whose name gives its root and layer, as an export item. */
    ExportItem& add (const std::string& fileName, const std::string& groupId = {}, const std::string& groupName = {})
    {
        ExportItem item;
        item.media = samples / fileName;
        // The file must exist before make(), since the preview reads it. The same name twice means
        // the same path.
        test::writeWavWithMetadata (item.media);
        item.state.sampleGroupId = groupId;
        item.state.sampleGroupName = groupName;
        items.push_back (item);
        // The reference points into the vector, so it holds only until the next add() may move the
        // items.
        return items.back();
    }

    /** A sample with a mapping already stored. */
    ExportItem& addMapped (const std::string& fileName, int root, int lowKey, int highKey, int lowVelocity, int highVelocity)
    {
        auto& item = add (fileName);
        SampleMapping m;
        m.root = root;
        m.lowKey = lowKey;
        m.highKey = highKey;
        m.lowVelocity = lowVelocity;
        m.highVelocity = highVelocity;
        // All three flags are set so that the ranges count as stored and are not replaced by
        // suggestions from the file name.
        m.rootKnown = m.keyRangeSet = m.velocityRangeSet = true;
        item.state.mapping = m;
        return item;
    }

    /** Twelve samples: roots C2, C3, C4 and C5, each recorded at V40, V80
        and V120. The first six form group "low", the others "high" when
        `grouped`. */
    void addTwelve (bool grouped = false)
    {
        // Roots are the outer loop and layers the inner one, so index = 3 * root + layer. Item 7
        // is root 2, layer 1: Piano_C4_V80.wav. Tests rely on these positions.
        const char* notes[] = { "C2", "C3", "C4", "C5" };
        int n = 0;
        for (auto* note : notes)
            for (auto* layer : { "V40", "V80", "V120" })
            {
                // Counts across both loops: items 0 to 5, which are C2 and C3, are low, and 6 to
                // 11 are high.
                const bool low = n++ < 6;
                add (std::string ("Piano_") + note + "_" + layer + ".wav", grouped ? (low ? "low" : "high") : "",
                     grouped ? (low ? "Low" : "High") : "");
            }
    }

    std::unique_ptr<SoundFontVelocityPreview> make (bool yamahaRules = false)
    {
        // Items changed after this call are meant for the next preview, so tests finish their list
        // first.
        return std::make_unique<SoundFontVelocityPreview> (items, yamahaRules);
    }

    // Members of the fixture, so both folders last through TearDown() and are new for every test.
    test::TempFolder homeFolder;
    test::TempFolder samples;
    std::vector<ExportItem> items;

private:
    std::optional<std::string> savedHome;
};
} // namespace velocitypreviewtest
} // namespace quillmere
