#pragma once

#include "core/SampleState.h"
#include "export/InstrumentExportTarget.h"
#include "mapping/ExportNames.h"
#include "mapping/NoteNames.h"
#include "workspace/BatchRows.h"

#include <array>

namespace quillmere
{
/** The ways the Multisamples page exports its rows: the item ids of its
    destination combo box, in the order the box lists them. */
enum BatchExportDestination : int
{
    wavAiffDestination = 1,
    nordProjectDestination = 2,
    soundFontDestination = 3,
    nordUpdateDestination = 4,
    logicSamplerDestination = 5,
    sampleRobotDestination = 6,
    yamahaDestination = 7,
    decentSamplerDestination = 8,
};

/** The mapping preview an instrument destination shows before its file
    chooser. */
enum class DestinationPreview
{
    none,
    nord,
    velocity, // key x velocity, with Yamaha rules or Decent Sampler mode by target
};

/** What a destination means for the export flow. Audio destinations write
    every row as its own file into a folder; instrument destinations write the
    rows used in the instrument as one file of `target`, whose value is also
    the naming dialog's target. */
struct BatchExportDestinationInfo
{
    BatchExportDestination id;
    const char* label;
    bool instrument;
    InstrumentExportTarget target;
    NoteNaming noteNaming;
    DestinationPreview preview;
};

/** Every destination, in combo box order. */
inline constexpr std::array<BatchExportDestinationInfo, 8> batchExportDestinations {{
    { wavAiffDestination, "WAV / AIFF", false, noInstrumentTarget, 0, DestinationPreview::none },
    { nordProjectDestination, "Nord Sample Editor", true, nordProjectTarget, 0, DestinationPreview::nord },
    { soundFontDestination, "SoundFont 2", true, soundFontTarget, 0, DestinationPreview::velocity },
    { nordUpdateDestination, "Update existing Nord project...", true, nordProjectTarget, 0, DestinationPreview::nord },
    { logicSamplerDestination, "MainStage / Logic Sampler", false, noInstrumentTarget, 1, DestinationPreview::none },
    { sampleRobotDestination, "SampleRobot", false, noInstrumentTarget, 2, DestinationPreview::none },
    { yamahaDestination, "Yamaha MONTAGE / MODX", true, yamahaLibraryTarget, 0, DestinationPreview::velocity },
    { decentSamplerDestination, "Decent Sampler", true, decentSamplerTarget, 0, DestinationPreview::velocity },
}};

/** The destination with this combo box id; an unknown id (no selection)
    counts as "WAV / AIFF". */
constexpr const BatchExportDestinationInfo& batchExportDestination (int id)
{
    for (const auto& d : batchExportDestinations)
        if (d.id == id)
            return d;
    return batchExportDestinations.front();
}

/** The item an instrument export takes from a row: a copy of its state (which
    holds no audio; the exporter loads the file and checks it against the
    SHA-256 text), its file and that text. */
ExportItem exportItemOf (const BatchRow& row);

/** What the naming dialog knows of a row. The root key is the row's known
    mapping root, else the root the file's metadata or name gives, else -1;
    a file that cannot be read just has no root. Reads the file. */
ExportNameSource exportNameSourceOf (const BatchRow& row);

/** The instrument file Export All proposes: the confirmed instrument name as
    a legal file name that is not hidden, or "Quillmere Samples", with the
    kind's extension, beside the first exported recording. */
juce::File instrumentFileProposal (const std::string& exportName, const juce::File& firstRecording, int kind);
}
