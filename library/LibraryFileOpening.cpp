/*
 * Picks the reader for a library file from its extension alone, without looking at the content.
 * loadLibrary asks libraryFileKind for the kind and hands the path to the matching importer, to
 * the project reader, or to an error for Yamaha backups.
 */
#include "library/LibraryFileOpening.h"

#include "import/DecentImport.h"
#include "import/ExsImport.h"
#include "import/SfzImport.h"
#include "import/SoundFontImport.h"
#include "import/YamahaImport.h"
#include "library/LibraryProject.h"

#include <juce_core/juce_core.h>

#include <stdexcept>

namespace quillmere
{
LibraryFileKind libraryFileKind (const std::filesystem::path& path)
{
    // Lower-casing makes the comparison ignore letter case, so "SET.X7L" matches ".x7l". The
    // extension includes its dot and is empty when there is none.
    const auto extension = juce::String::fromUTF8 (path.extension().u8string().c_str()).toLowerCase();
    const auto is = [&extension] (std::initializer_list<const char*> texts)
    {
        for (const auto* text : texts)
            if (extension == text)
                return true;
        return false;
    };

    if (is ({ ".sf2" }))
        return LibraryFileKind::soundFont;
    if (is ({ ".dspreset" }))
        return LibraryFileKind::decentSampler;
    if (is ({ ".exs" }))
        return LibraryFileKind::exs;
    if (is ({ ".sfz", ".sfz2" }))
        return LibraryFileKind::sfz;
    if (is ({ ".x7l", ".x7u", ".x8l", ".x8u" }))
        return LibraryFileKind::yamahaLibrary;
    // The last three are prefix tests, so whatever follows is accepted: ".x3a" and ".x3g" both
    // land here.
    if (is ({ ".y2l", ".y2u" }) || extension.startsWith (".x0") || extension.startsWith (".x3")
        || extension.startsWith (".x6"))
        return LibraryFileKind::yamahaWaveforms;
    if (is ({ ".x7a", ".x8a", ".y2a", ".y2m", ".y2w" }))
        return LibraryFileKind::yamahaBackup;
    // Any other extension, or none, counts as a project, leaving readLibraryProject to deal with
    // the file.
    return LibraryFileKind::project;
}

BrumeLibrary loadLibrary (const std::filesystem::path& path)
{
    switch (libraryFileKind (path))
    {
        case LibraryFileKind::soundFont: return importSoundFont (path, -1);
        case LibraryFileKind::decentSampler: return importDecentSampler (path);
        case LibraryFileKind::exs: return importExs (path);
        case LibraryFileKind::sfz: return importSfz (path);
        case LibraryFileKind::yamahaLibrary: return importYamahaLibrary (path, false);
        case LibraryFileKind::yamahaWaveforms: return importYamahaLibrary (path, true);
        case LibraryFileKind::yamahaBackup:
            throw std::runtime_error ("Yamaha backup/split files are not supported. Save an uncompressed, "
                                      "self-contained Library or User file on your instrument first.");
        // Leaves the switch for the project reader below; the other cases return or throw.
        case LibraryFileKind::project: break;
    }
    return readLibraryProject (path);
}
}
