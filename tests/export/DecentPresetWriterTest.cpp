/*
 * Runs writeDecentSamplerPreset against temporary folders and checks the XML, the artwork and the
 * error messages it produces. The tests fill ExportMediaEntry records by hand or through the real
 * prepare and write steps, call the writer, then parse the preset back and compare attributes as
 * ordered "name=value" lists. Order counts in those comparisons, so moving an attribute in the
 * writer fails a test even when the values are right. Staging supplies the media folder, which
 * must exist before a design is written, because the artwork goes into it.
 */
#include "export/DecentPresetWriter.h"

#include "export/DecentTemplate.h"
#include "export/ExportWavMedia.h"
#include "export/ImageDecoding.h"
#include "tests/support/DesignFixtures.h"
#include "tests/support/ErrorMessage.h"
#include "tests/support/ExportFixtures.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

namespace quillmere
{
namespace
{
namespace fs = std::filesystem;
using test::errorMessageOf;

/** A staging folder with the preset's media folder in it, as the export driver lays it out. */
struct Staging
{
    // Declared first because the two paths below are built from it, and members are initialised in
    // declaration order.
    test::TempFolder folder;
    fs::path output = folder / "Piano.dspreset";
    fs::path media = folder / "Piano_Media";

    // The writer does not create this folder: ReportsFilesItCannotWrite leaves it out and gets the
    // artwork error.
    Staging() { fs::create_directory (media); }
};

// Builds an entry without touching the disk, so the path need not exist. `end` is exclusive and
// also serves as the frame count, as if the recording stopped where the exported range does.
ExportMediaEntry entry (const fs::path& mediaPath, const std::string& name, int root, int lowKey, int highKey,
                        int lowVelocity, int highVelocity, int64_t start, int64_t end,
                        std::optional<std::pair<int64_t, int64_t>> loop = std::nullopt)
{
    ExportMediaEntry e;
    e.mediaPath = mediaPath;
    e.name = name;
    e.sampleRate = 44100.0;
    e.frames = end;
    e.start = start;
    e.end = end;
    e.loop = loop.has_value();
    // Without a loop both positions keep their defaults, and the expected preset then has no
    // loopStart or loopEnd at all.
    if (loop)
    {
        e.loopStart = loop->first;
        e.loopEnd = loop->second;
    }
    e.mapping.root = root;
    e.mapping.lowKey = lowKey;
    e.mapping.highKey = highKey;
    e.mapping.lowVelocity = lowVelocity;
    e.mapping.highVelocity = highVelocity;
    // The writer refuses a sample whose root is not known, so entries pass by default and the
    // refusal test clears this flag itself.
    e.mapping.rootKnown = true;
    // The expected samples still say volume=1, so this level must not find its way into the
    // preset's volume.
    e.mapping.level = 9;
    return e;
}

// Returns null when the text does not parse; callers assert on that before they follow the
// pointer.
std::unique_ptr<juce::XmlElement> readPreset (const fs::path& file)
{
    return juce::parseXML (juce::String::fromUTF8 (test::readText (file).c_str()));
}

/** "name=value" for every attribute, in document order. */
std::vector<std::string> attributesOf (const juce::XmlElement* e)
{
    std::vector<std::string> result;
    // A missing element gives an empty list, so the comparison fails with a readable difference
    // instead of crashing on a null pointer.
    if (e == nullptr)
        return result;
    for (int i = 0; i < e->getNumAttributes(); ++i)
        result.push_back ((e->getAttributeName (i) + "=" + e->getAttributeValue (i)).toStdString());
    return result;
}

using Attributes = std::vector<std::string>;
}

TEST (DecentPresetWriter, PresetWithoutDesign)
{
    Staging s;
    // None of these WAV files exist; the writer works from the entries alone. They cover a looped
    // sample, one that starts at frame 100 with narrowed velocities, and one that is a single
    // frame long (5 up to, not including, 6).
    const std::vector<ExportMediaEntry> entries {
        entry (s.media / "Piano_C3.wav", "Piano C3", 60, 0, 63, 0, 127, 0, 48000, std::pair<int64_t, int64_t> { 12000, 40000 }),
        entry (s.media / "Piano_G3.wav", "Piano G3", 67, 64, 127, 64, 100, 100, 9000),
        entry (s.media / "Soft.wav", "Soft", 72, 72, 72, 1, 63, 5, 6),
    };
    writeDecentSamplerPreset (entries, s.output, "Piano_Media", std::nullopt);

    const auto text = test::readText (s.output);
    // Checked on the raw text because parsing drops the declaration. Finding it at position 0
    // means nothing, not even a byte order mark, comes before it.
    EXPECT_EQ (text.rfind ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n", 0), 0u);

    const auto root = readPreset (s.output);
    ASSERT_NE (root, nullptr);
    EXPECT_EQ (root->getTagName(), "DecentSampler");
    EXPECT_EQ (attributesOf (root.get()), Attributes { "minVersion=1.0.0" });

    // Asserted rather than expected, since the child pointers taken below are used without a null
    // check.
    ASSERT_EQ (root->getNumChildElements(), 2);
    const auto* ui = root->getChildElement (0);
    EXPECT_EQ (ui->getTagName(), "ui");
    EXPECT_EQ (attributesOf (ui), (Attributes { "width=812", "height=180", "bgColor=FF0B1820" }));
    ASSERT_EQ (ui->getNumChildElements(), 2);
    const auto* tab = ui->getChildElement (0);
    EXPECT_EQ (attributesOf (tab), Attributes { "name=main" });
    ASSERT_EQ (tab->getNumChildElements(), 2);
    EXPECT_EQ (attributesOf (tab->getChildElement (0)),
               (Attributes { "x=24", "y=24", "width=760", "height=44", "text=Piano", "textSize=28", "textColor=FFF0F6FA" }));
    EXPECT_EQ (attributesOf (tab->getChildElement (1)),
               (Attributes { "x=24", "y=82", "width=760", "height=26", "text=Prepared with Quillmere", "textColor=FF00C6E8" }));
    EXPECT_EQ (ui->getChildElement (1)->getTagName(), "keyboard");
    EXPECT_EQ (ui->getChildElement (1)->getNumAttributes(), 0);

    const auto* groups = root->getChildElement (1);
    EXPECT_EQ (groups->getTagName(), "groups");
    EXPECT_EQ (attributesOf (groups), (Attributes { "attack=0", "decay=0", "sustain=1", "release=0", "ampVelTrack=1" }));
    ASSERT_EQ (groups->getNumChildElements(), 1);
    const auto* group = groups->getChildElement (0);
    ASSERT_EQ (group->getNumChildElements(), 3);

    // Ends turn from exclusive to inclusive: 48000 becomes end=47999 and the loop end 40000
    // becomes 39999, while the starts stay as they are. The low velocity 0 is raised to 1.
    EXPECT_EQ (attributesOf (group->getChildElement (0)),
               (Attributes { "path=Piano_Media/Piano_C3.wav", "rootNote=60", "loNote=0", "hiNote=63", "loVel=1", "hiVel=127",
                             "start=0", "end=47999", "loopEnabled=true", "loopCrossfade=0", "loopStart=12000",
                             "loopEnd=39999", "volume=1" }));
    // The start of 100 is kept, and loopCrossfade is written even though the sample has no loop.
    EXPECT_EQ (attributesOf (group->getChildElement (1)),
               (Attributes { "path=Piano_Media/Piano_G3.wav", "rootNote=67", "loNote=64", "hiNote=127", "loVel=64", "hiVel=100",
                             "start=100", "end=8999", "loopEnabled=false", "loopCrossfade=0", "volume=1" }));
    // A low velocity that is already 1 is not raised again.
    EXPECT_EQ (group->getChildElement (2)->getStringAttribute ("loVel"), "1");
    // One less than the exclusive end 6, which equals the start: the single frame 5.
    EXPECT_EQ (group->getChildElement (2)->getStringAttribute ("end"), "5");

    EXPECT_TRUE (fs::is_empty (s.media)); // no artwork without a design
}

// With a design the panel grows from 180 to 240 high, the height of the rendered artwork, and the
// tab stays but loses its two labels.
TEST (DecentPresetWriter, DesignReplacesTheLabelsWithArtwork)
{
    Staging s;
    DecentTemplate design;
    design.description = "Felt piano";
    design.background = juce::Colour ((juce::uint32) 0xff203040);
    design.logo = test::makeImage (40, 40, [] (int, int) { return juce::Colours::orange; });

    writeDecentSamplerPreset ({ entry (s.media / "A.wav", "A", 60, 0, 127, 0, 127, 0, 10) }, s.output, "Piano_Media", design);

    const auto root = readPreset (s.output);
    ASSERT_NE (root, nullptr);
    const auto* ui = root->getChildByName ("ui");
    // The image path is relative and starts with the media folder name given to the writer, as the
    // sample paths do.
    EXPECT_EQ (attributesOf (ui),
               (Attributes { "width=812", "height=240", "bgColor=FF0B1820", "bgImage=Piano_Media/Quillmere_Design.png" }));
    ASSERT_NE (ui->getChildByName ("tab"), nullptr);
    EXPECT_EQ (ui->getChildByName ("tab")->getNumChildElements(), 0);
    EXPECT_NE (ui->getChildByName ("keyboard"), nullptr);

    // The design has no title, so the artwork must show the instrument name. Rendering again with
    // "Piano" gives the picture the stored file has to match.
    const auto bytes = test::readText (s.media / "Quillmere_Design.png");
    const auto artwork = decodeImageBytes (bytes.data(), bytes.size(), 4096);
    EXPECT_TRUE (test::samePixels (artwork, renderDecentTemplate (design, "Piano")));
}

// Fixes the order of the steps: artwork is written first and roots are checked next, so a refusal
// leaves the picture in the media folder but no preset.
TEST (DecentPresetWriter, RefusesASampleWithoutRootAfterTheArtwork)
{
    Staging s;
    auto unknown = entry (s.media / "B.wav", "Mystery pad", 60, 0, 127, 0, 127, 0, 10);
    unknown.mapping.rootKnown = false;
    // The first entry is valid, so the message has to come from looking past it, and it names the
    // entry ("Mystery pad") rather than the file B.wav.
    const std::vector<ExportMediaEntry> entries { entry (s.media / "A.wav", "A", 60, 0, 127, 0, 127, 0, 10), unknown };

    EXPECT_EQ (errorMessageOf ([&] { writeDecentSamplerPreset (entries, s.output, "Piano_Media", DecentTemplate {}); }),
               "Choose a root key before Decent Sampler export: Mystery pad");
    EXPECT_FALSE (fs::exists (s.output));
    EXPECT_TRUE (fs::exists (s.media / "Quillmere_Design.png"));
}

TEST (DecentPresetWriter, ReportsFilesItCannotWrite)
{
    // A bare folder instead of Staging, because here the media folder has to be missing.
    test::TempFolder folder;
    const auto ok = entry (folder / "Missing_Media" / "A.wav", "A", 60, 0, 127, 0, 127, 0, 10);

    EXPECT_EQ (errorMessageOf ([&] { writeDecentSamplerPreset ({ ok }, folder / "P.dspreset", "Missing_Media", DecentTemplate {}); }),
               "Cannot write template artwork.");
    // Without a design the artwork step is skipped, so the missing parent folder is what fails,
    // under its own message.
    EXPECT_EQ (errorMessageOf ([&] { writeDecentSamplerPreset ({ ok }, folder / "absent" / "P.dspreset", "Missing_Media", std::nullopt); }),
               "Cannot write Decent Sampler preset.");
}

TEST (DecentPresetWriter, PresetForPreparedSamples)
{
    // Two real recordings made ready as an export does: one loops at its
    // analysed points and takes its root from the file name, the other has
    // an edited mapping that turns its loop off and sets the ranges.
    Staging s;
    // Both channels get the same signal, with a peak of 0.5.
    const auto sine = [] (int, int64_t i) { return 0.5f * (float) std::sin ((double) i * 0.05); };
    test::writeFloatWav (s.folder / "Piano_C3.wav", 1, 48000, 44100.0, sine);
    test::writeFloatWav (s.folder / "Piano_G3.wav", 2, 30000, 48000.0, sine);

    auto looped = test::loadedExportItem (s.folder / "Piano_C3.wav");
    // The four positions are start, loop start, loop end and end, as the expected attributes below
    // show.
    looped.state.loop = { 0, 12000, 40000, 48000 };
    looped.state.hasLoop = true;

    auto edited = test::loadedExportItem (s.folder / "Piano_G3.wav");
    edited.state.loop = { 1000, 5000, 25000, 29000 };
    // Left on so that loopEnabled=false can only come from the edited mapping.
    edited.state.hasLoop = true;
    edited.state.trim = true;
    SampleMapping mapping;
    mapping.root = 67;
    mapping.lowKey = 61;
    mapping.highKey = 127;
    mapping.lowVelocity = 0;
    mapping.highVelocity = 90;
    mapping.rootKnown = true;
    edited.state.mapping = mapping;

    std::vector<ExportMediaEntry> entries;
    for (const auto& item : { looped, edited })
    {
        auto prepared = prepareExportItem (item);
        // Set before the entry is stored, because the preset's path comes from it. The exports go
        // to the media folder under the stems of the recordings, which stay one level up.
        prepared.media.mediaPath = s.media / (item.media.stem().string() + ".wav");
        writeExportWav (prepared, prepared.media.mediaPath, nullptr);
        entries.push_back (prepared.media);
    }
    writeDecentSamplerPreset (entries, s.output, "Piano_Media", std::nullopt);

    const auto root = readPreset (s.output);
    ASSERT_NE (root, nullptr);
    const auto* group = root->getChildByName ("groups")->getChildByName ("group");
    ASSERT_EQ (group->getNumChildElements(), 2);
    // With no edited mapping the C3 in the file name gives root 60, and the key range shrinks to
    // that one note.
    EXPECT_EQ (attributesOf (group->getChildElement (0)),
               (Attributes { "path=Piano_Media/Piano_C3.wav", "rootNote=60", "loNote=60", "hiNote=60", "loVel=1", "hiVel=127",
                             "start=0", "end=47999", "loopEnabled=true", "loopCrossfade=0", "loopStart=12000",
                             "loopEnd=39999", "volume=1" }));
    // Trimmed: positions count from the first exported frame.
    EXPECT_EQ (attributesOf (group->getChildElement (1)),
               (Attributes { "path=Piano_Media/Piano_G3.wav", "rootNote=67", "loNote=61", "hiNote=127", "loVel=1", "hiVel=90",
                             "start=0", "end=27999", "loopEnabled=false", "loopCrossfade=0", "volume=1" }));

    // Every path names a media file that is there, relative to the preset.
    for (const auto* sample : group->getChildIterator())
        EXPECT_TRUE (fs::is_regular_file (s.folder / sample->getStringAttribute ("path").toStdString()));
}
}
