#include "workspace/BatchExport.h"

#include "editor/EditorFileRules.h"
#include "export/SourceMapping.h"
#include "workspace/Workspace.h"

#include <exception>

namespace quillmere
{
ExportItem exportItemOf (const BatchRow& row)
{
    ExportItem item;
    item.state = row.state;
    item.media = toStdPath (row.file);
    item.sha256 = row.sourceSha256;
    return item;
}

ExportNameSource exportNameSourceOf (const BatchRow& row)
{
    ExportNameSource source;
    source.source = toStdPath (row.file);
    source.customName = row.state.name;
    source.channelCount = row.channelCount;
    source.analysed = row.hasResult;

    if (row.state.mapping.has_value() && row.state.mapping->rootKnown)
    {
        source.rootKey = row.state.mapping->root;
        return source;
    }
    try
    {
        // A file's metadata is not checked on reading: a note outside the
        // MIDI range counts as no note.
        const auto mapping = readSourceMapping (source.source);
        if (mapping.rootKnown && mapping.root >= 0 && mapping.root <= 127)
            source.rootKey = mapping.root;
    }
    catch (const std::exception&)
    {
        // The naming dialog then asks for the root itself.
    }
    return source;
}

juce::File instrumentFileProposal (const std::string& exportName, const juce::File& firstRecording, int kind)
{
    // Leading dots would hide the new file.
    auto name = juce::File::createLegalFileName (juce::String::fromUTF8 (exportName.c_str())).trimCharactersAtStart (".");
    if (name.trim().isEmpty())
        name = "Quillmere Samples";
    return firstRecording.getSiblingFile (name + filerules::instrumentFileExtension (kind));
}
}
