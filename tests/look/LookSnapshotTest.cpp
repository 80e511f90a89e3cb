/*
 * Renders one picture in two passes: real controls are laid out on a sheet component and captured
 * as a snapshot, then the card, the icons and the export menu are painted straight onto the same
 * image. The result is written as a PNG. Nothing compares the picture with an expected one; the
 * assertions only cover opening and writing the file.
 */
#include "look/BrumeLook.h"
#include "look/Cards.h"
#include "look/ExportMenuLook.h"
#include "look/NamedIcons.h"
#include "look/Palette.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace quillmere
{
// Writes a sheet of controls and icons to the PNG named by QUILLMERE_LOOK_SNAPSHOT,
// for a human to look at after changing the look. Skipped otherwise.
TEST (LookSnapshot, WritesASheetWhenAsked)
{
    const char* path = std::getenv ("QUILLMERE_LOOK_SNAPSHOT");
    if (path == nullptr)
        GTEST_SKIP() << "set QUILLMERE_LOOK_SNAPSHOT=/path/to/sheet.png to render the sheet";

    BrumeLook look;
    ExportMenuLook menuLook;
    juce::Component sheet;
    sheet.setLookAndFeel (&look);
    sheet.setSize (760, 420);

    // Owns the controls, since addAndMakeVisible does not take ownership. It is declared after the
    // sheet, so the controls are deleted first.
    juce::OwnedArray<juce::Component> children;
    // Returns the pointer it was given, as a plain Component. Callers cast it back to the type
    // they have just created.
    auto add = [&] (juce::Component* c, juce::Rectangle<int> bounds) {
        children.add (c);
        sheet.addAndMakeVisible (c);
        c->setBounds (bounds);
        return c;
    };
    // Without an icon name the "icon" property is left unset rather than set to an empty value.
    auto button = [&] (const char* text, juce::Rectangle<int> bounds, const char* icon = nullptr) {
        auto* b = static_cast<juce::TextButton*> (add (new juce::TextButton (text), bounds));
        if (icon != nullptr)
            b->getProperties().set ("icon", icon);
        return b;
    };

    button ("Open", { 20, 20, 130, 32 }, "folder");
    button ("Find Loop", { 160, 20, 130, 32 }, "loop")->getProperties().set ("primary", true);
    button ("Play", { 300, 20, 110, 32 }, "play")->setToggleState (true, juce::dontSendNotification);
    button ("Disabled", { 420, 20, 110, 32 }, "stop")->setEnabled (false);
    button ("Trim", { 540, 20, 110, 40 }, "cut");
    button ("Settings", { 20, 70, 130, 40 }, "settings");
    button ("Reset", { 160, 70, 130, 40 }, "reset");
    button ("", { 300, 70, 230, 170 })->getProperties().set ("dropArea", true);

    auto* toggleOn = static_cast<juce::ToggleButton*> (add (new juce::ToggleButton ("Crossfade bypass"), { 20, 120, 150, 24 }));
    toggleOn->setToggleState (true, juce::dontSendNotification);
    add (new juce::ToggleButton ("Loop audition"), { 20, 150, 150, 24 });
    auto* combo = static_cast<juce::ComboBox*> (add (new juce::ComboBox(), { 20, 185, 200, 28 }));
    combo->addItem ("Nord Sample Editor", 1);
    // Item ids start at 1 because a combo box uses 0 for no selection.
    combo->setSelectedId (1, juce::dontSendNotification);
    auto* slider = static_cast<juce::Slider*> (add (new juce::Slider (juce::Slider::LinearHorizontal, juce::Slider::NoTextBox), { 20, 225, 200, 24 }));
    // The default slider range is 0 to 10, so the thumb stands at three tenths of the track.
    slider->setValue (3.0);

    juce::Image image (juce::Image::ARGB, sheet.getWidth(), sheet.getHeight(), true);
    {
        // The inner block ends the Graphics object before the image is encoded below.
        juce::Graphics g (image);
        g.fillAll (Palette::background);
        // The sheet paints nothing of its own, so the background filled above shows between the
        // controls.
        g.drawImageAt (sheet.createComponentSnapshot (sheet.getLocalBounds()), 0, 0);
        drawCard (g, { 20.0f, 270.0f, 500.0f, 60.0f });
        const char* names[] = { "play", "stop", "folder", "wave", "check", "close", "loop", "settings", "reset", "upload", "unknown" };
        // Eleven icons at a step of 42 run from x 36 to 480, inside the card that ends at 520.
        // "unknown" shows the fallback drawing.
        float x = 36.0f;
        for (const auto* name : names)
        {
            drawNamedIcon (g, name, { x, 288.0f, 24.0f, 24.0f }, Palette::accent);
            x += 42.0f;
        }

        // The origin moves first, so the clip and the menu rows below are in menu coordinates.
        // Three rows of 36 end at 108, within the height of 110.
        g.setOrigin (540, 100);
        g.reduceClipRegion (0, 0, 200, 110); // the menu background fills its whole window
        menuLook.drawPopupMenuBackground (g, 200, 110);
        const char* items[] = { "WAV / AIFF", "Nord Sample Editor", "Yamaha MONTAGE / MODX" };
        // The first row is ticked and the middle one highlighted, which puts both states beside a
        // plain row.
        for (int i = 0; i < 3; ++i)
            menuLook.drawPopupMenuItem (g, { 0, i * 36, 200, 36 }, false, true, i == 1, i == 0, false, items[i], {}, nullptr, nullptr);
    }

    juce::File out (juce::String::fromUTF8 (path));
    // A FileOutputStream continues at the end of an existing file, so an older sheet has to go
    // first.
    out.deleteFile();
    juce::FileOutputStream stream (out);
    ASSERT_TRUE (stream.openedOk());
    ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, stream));

    sheet.removeAllChildren();
    sheet.setLookAndFeel (nullptr);
}
} // namespace quillmere
