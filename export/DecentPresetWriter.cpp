/*
 * Builds a sampler preset as an XML tree in memory and saves it only once the whole tree is
 * complete. The panel comes first: two text labels, or, with a design, a rendered image saved to
 * the media folder and named in the tree by its relative path. Then one group takes a sample
 * element for each entry, in the order given. An entry that is refused therefore leaves the file
 * at `output` untouched, while artwork may already be on disk.
 */
#include "export/DecentPresetWriter.h"

#include "export/DecentTemplate.h"

#include <algorithm>
#include <stdexcept>

namespace quillmere
{
namespace
{
namespace fs = std::filesystem;

[[noreturn]] void fail (const std::string& message)
{
    throw std::runtime_error (message);
}

juce::String utf8 (const std::string& text)
{
    return juce::String::fromUTF8 (text.data(), (int) text.size());
}

juce::String number (int64_t value)
{
    return juce::String ((juce::int64) value);
}

/** A path relative to the preset, with '/' between its parts whatever system reads it. */
juce::String relativeMediaPath (const std::string& mediaFolderName, const fs::path& file)
{
    // Only the file's last part is kept, so "/tmp/stage/Kit Samples/a.wav" with the folder name
    // "Kit Samples" gives "Kit Samples/a.wav".
    return utf8 (mediaFolderName + "/" + file.filename().string()).replaceCharacter ('\\', '/');
}

void writeArtwork (const DecentTemplate& design, const juce::String& instrumentName, const fs::path& path,
                   WorkFiles* work)
{
    const auto image = renderDecentTemplate (design, instrumentName);

    // The staging folder is fresh: a file already there is not ours to
    // append to, unless the work made it, empty, for this.
    if (work != nullptr)
        work->makeFile (path);
    else if (std::error_code ignored; fs::symlink_status (path, ignored).type() != fs::file_type::not_found)
        fail ("Cannot write template artwork.");

    {
        // The inner block closes the stream before `work` is told that the file is written.
        juce::FileOutputStream stream (juce::File (utf8 (fs::absolute (path).string())), 32768);
        if (! stream.openedOk())
            fail ("Cannot write template artwork.");
        if (! juce::PNGImageFormat().writeImageToStream (image, stream))
            fail ("Cannot write template artwork.");
        // Up to 32768 bytes may still wait in the buffer, and a full disk may show only when they
        // are flushed, so the status is read after this.
        stream.flush();
        if (stream.getStatus().failed())
            fail ("Incomplete template artwork write.");
    }
    if (work != nullptr)
        work->wrote (path);
}

// Entries hold ranges whose end is one past the last frame, while the preset names the last frame
// itself; both ends are therefore written less one.
void addSample (juce::XmlElement& group, const ExportMediaEntry& entry, const std::string& mediaFolderName)
{
    const auto& m = entry.mapping;
    auto* sample = group.createNewChildElement ("sample");
    sample->setAttribute ("path", relativeMediaPath (mediaFolderName, entry.mediaPath));
    sample->setAttribute ("rootNote", m.root);
    sample->setAttribute ("loNote", m.lowKey);
    sample->setAttribute ("hiNote", m.highKey);
    // A MIDI note-on with velocity 0 means note-off, so a range of 0 to 127 is written as 1 to
    // 127.
    sample->setAttribute ("loVel", std::max (1, (int) m.lowVelocity));
    sample->setAttribute ("hiVel", m.highVelocity);
    sample->setAttribute ("start", number (entry.start));
    // An entry of 48000 frames from start 0 is written as 0 to 47999.
    sample->setAttribute ("end", number (entry.end - 1));
    sample->setAttribute ("loopEnabled", entry.loop ? "true" : "false");
    sample->setAttribute ("loopCrossfade", "0");
    if (entry.loop)
    {
        sample->setAttribute ("loopStart", number (entry.loopStart));
        sample->setAttribute ("loopEnd", number (entry.loopEnd - 1));
    }
    sample->setAttribute ("volume", "1");
}

// The label belongs to `tab`; the returned pointer is for setting further attributes and is valid
// only while the tab keeps its children.
juce::XmlElement* addLabel (juce::XmlElement& tab, int y, int height, const juce::String& text)
{
    auto* label = tab.createNewChildElement ("label");
    label->setAttribute ("x", 24);
    label->setAttribute ("y", y);
    label->setAttribute ("width", 760);
    label->setAttribute ("height", height);
    label->setAttribute ("text", text);
    return label;
}
}

void writeDecentSamplerPreset (const std::vector<ExportMediaEntry>& entries, const fs::path& output,
                               const std::string& mediaFolderName, const std::optional<DecentTemplate>& design,
                               WorkFiles* work)
{
    // "Piano.dspreset" gives "Piano", which serves as the panel's title and as the artwork's title
    // when the design has none.
    const auto presetName = utf8 (output.stem().string());

    juce::XmlElement root ("DecentSampler");
    root.setAttribute ("minVersion", "1.0.0");

    auto* ui = root.createNewChildElement ("ui");
    ui->setAttribute ("width", 812);
    ui->setAttribute ("height", 180);
    ui->setAttribute ("bgColor", "FF0B1820");

    auto* tab = ui->createNewChildElement ("tab");
    tab->setAttribute ("name", "main");
    auto* title = addLabel (*tab, 24, 44, presetName);
    title->setAttribute ("textSize", 28);
    title->setAttribute ("textColor", "FFF0F6FA");
    addLabel (*tab, 82, 26, "Prepared with Quillmere")->setAttribute ("textColor", "FF00C6E8");

    // Dropping the labels deletes them, so `title` must not be used after this branch.
    if (design.has_value())
    {
        // The artwork carries the name and credit; labels would be drawn over it.
        tab->deleteAllChildElements();
        // Height must match `decentArtworkHeight`, as the width of 812 set above matches
        // `decentArtworkWidth`.
        ui->setAttribute ("height", 240);
        writeArtwork (*design, presetName, output.parent_path() / mediaFolderName / decentArtworkFileName, work);
        ui->setAttribute ("bgImage", utf8 (mediaFolderName + "/" + decentArtworkFileName));
    }

    ui->createNewChildElement ("keyboard");

    auto* groups = root.createNewChildElement ("groups");
    groups->setAttribute ("attack", "0");
    groups->setAttribute ("decay", "0");
    groups->setAttribute ("sustain", "1");
    groups->setAttribute ("release", "0");
    groups->setAttribute ("ampVelTrack", "1");
    auto* group = groups->createNewChildElement ("group");

    for (const auto& entry : entries)
    {
        // Checked before `output` is opened, so a sample without a root key stops the export with
        // the preset file unchanged.
        if (! entry.mapping.rootKnown)
            fail ("Choose a root key before Decent Sampler export: " + entry.name);
        addSample (*group, entry, mediaFolderName);
    }

    // Written into the very file at `output`, never through a temporary
    // put in its place, so that the file the caller made is the one filled.
    juce::FileOutputStream stream (juce::File (utf8 (fs::absolute (output).string())));
    // JUCE opens an existing file at its end. Going back to 0 must come before the truncation,
    // which cuts at the current position; otherwise the XML would follow the old content.
    if (! stream.openedOk() || ! stream.setPosition (0) || stream.truncate().failed())
        fail ("Cannot write Decent Sampler preset.");
    root.writeTo (stream);
    // `writeTo` returns no result, so a failed write is known only from the stream's status after
    // the flush.
    stream.flush();
    if (stream.getStatus().failed())
        fail ("Cannot write Decent Sampler preset.");
}
}
