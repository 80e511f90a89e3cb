#pragma once

#include "export/InstrumentExportTarget.h"
#include "platform/FileSystem.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace quillmere
{
/** A design template file (".qmdstemplate") is an XML document: a root
    "QuillmereDecentTemplate" with "version" 1, the three texts and the three
    colours as eight hexadecimal ARGB digits, and two children
    "backgroundImage" and "logo" holding PNG bytes in JUCE's memory-block text
    encoding (empty for no image). */
constexpr const char* decentTemplateExtension = ".qmdstemplate";

/** Limits on what a template file may hold, checked before anything of that
    size is allocated. */
constexpr int64_t maxDecentTemplateFileBytes = 0x3000000;   // 48 MiB
constexpr int maxTemplateImageTextLength = 0x2000000;       // characters of one encoded image
constexpr int maxTemplateImageSide = 4096;                  // pixels, width and height

/** Reads a design template file. Throws std::runtime_error with the user's
    message when the file cannot be read, is too large, is not a template of
    this version, or holds a bad colour or image; nothing is returned then. */
DecentTemplate readDecentTemplate (const std::filesystem::path& file);

/** Saves `design` as a new template file: written completely to a temporary
    file beside it (".Quillmere-template-" and 32 hex digits), made durable and
    moved into place without ever replacing anything. Refuses an existing
    file; on a failure before the move neither the file nor the temporary
    file remains. A move that landed but could not be made durable leaves
    the template in place and says so: from then on nothing is removed by
    its name, which may be someone's file put there in that moment. What
    saves and exports killed midway left in the folder goes first; the
    temporary file is held while it exists, so no other clean-up takes it.
    Returns what the person must be told of that clean-up (where it kept a
    folder it could not put back as it was), empty almost always; a failure
    says it too. Throws std::runtime_error (also when the name cannot be
    looked up, in words), std::system_error for the move or
    std::filesystem::filesystem_error for a failed removal of the
    temporary file. */
std::string writeDecentTemplate (const DecentTemplate& design, const std::filesystem::path& file,
                                 platform::FileSystem& fileSystem = platform::posixFileSystem());

/** The image stored in a template: empty text gives the null image. Refuses
    text that is too long or not a memory-block encoding ("Invalid template
    image"), and bytes that are no readable PNG or JPEG image or declare more
    than 4096 x 4096 pixels ("Invalid template image dimensions"); the declared
    size is checked before pixel memory is taken. */
juce::Image decodeTemplateImage (const juce::String& encoded);

/** The PNG bytes of `image` in memory-block text encoding; the null image
    gives empty text. */
juce::String encodeTemplateImage (const juce::Image& image);
}
