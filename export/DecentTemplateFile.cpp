#include "export/DecentTemplateFile.h"

#include "core/BoundedXml.h"
#include "core/CappedFileRead.h"
#include "export/ExportStaging.h"
#include "export/ImageDecoding.h"
#include "platform/StagingFolders.h"
#include "platform/TemporaryFiles.h"

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

namespace quillmere
{
namespace
{
namespace fs = std::filesystem;

constexpr const char* rootName = "QuillmereDecentTemplate";
constexpr const char* unsupportedMessage = "Unsupported Quillmere template";
constexpr const char* invalidImageMessage = "Invalid template image";
constexpr const char* invalidDimensionsMessage = "Invalid template image dimensions";
constexpr const char* publishFailedMessage = "Cannot create new output; existing files are preserved";
constexpr const char* notDurableMessage = "The new output is in place but could not be made durable; "
                                          "it may be lost if the power fails now";

// The real document is two levels deep and holds five nodes; anything much
// larger is not ours.
constexpr XmlReadLimits templateXmlLimits { 16, 4096 };

[[noreturn]] void fail (const char* message)
{
    throw std::runtime_error (message);
}

//==============================================================================
// Memory-block text encoding: "<byte count>.<6-bit groups>", low bits first.

constexpr const char* encodingAlphabet = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";

struct EncodingTable
{
    int8_t values[128];

    EncodingTable() noexcept
    {
        std::fill (std::begin (values), std::end (values), (int8_t) -1);
        for (int i = 0; i < 64; ++i)
            values[(unsigned char) encodingAlphabet[i]] = (int8_t) i;
    }
};

int encodingValueOf (juce::juce_wchar c) noexcept
{
    static const EncodingTable table;
    return (uint32_t) c < 128 ? table.values[(uint32_t) c] : -1;
}

bool isLayoutSpace (juce::juce_wchar c) noexcept
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

/** Decodes strictly: the declared count must be plain decimal and agree with
    the number of groups that follow, so a hostile count can neither make us
    allocate more than the text could fill nor leave bytes undefined. */
std::optional<juce::MemoryBlock> decodeMemoryBlockText (const juce::String& text)
{
    auto p = text.getCharPointer();
    uint64_t count = 0;
    int digits = 0;
    while (juce::CharacterFunctions::isDigit (*p))
    {
        if (++digits > 10)
            return std::nullopt;
        count = count * 10 + (uint64_t) (*p - '0');
        ++p;
    }
    if (digits == 0 || *p != '.')
        return std::nullopt;
    ++p;

    std::vector<uint8_t> values;
    values.reserve ((size_t) text.length());
    for (; ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (isLayoutSpace (c))
            continue;
        const int v = encodingValueOf (c);
        if (v < 0)
            return std::nullopt;
        values.push_back ((uint8_t) v);
    }

    if ((uint64_t) values.size() != (count * 8 + 5) / 6)
        return std::nullopt;

    juce::MemoryBlock block ((size_t) count, true);
    for (size_t i = 0; i < values.size(); ++i)
        block.setBitRange (i * 6, 6, values[i]);
    return block;
}

//==============================================================================
// Reading

std::string readWholeFile (const fs::path& file)
{
    std::string bytes;
    const auto read = readFileCapped (file, (uint64_t) maxDecentTemplateFileBytes, bytes);
    if (read == CappedRead::tooLarge)
        fail ("Template is too large");
    if (read != CappedRead::ok)
        fail ("Cannot read template file");
    return bytes;
}

juce::Colour readColour (const juce::XmlElement& root, const char* name)
{
    const auto value = root.getStringAttribute (name);
    if (value.length() != 8 || ! value.containsOnly ("0123456789abcdefABCDEF"))
        fail ("Invalid template colour");
    return juce::Colour ((juce::uint32) value.getHexValue32());
}

juce::String colourText (juce::Colour colour)
{
    return juce::String::toHexString ((int) colour.getARGB()).paddedLeft ('0', 8).toLowerCase();
}

//==============================================================================
// Writing

[[noreturn]] void throwFileSystemError (const char* operation, const fs::path& path, int error)
{
    throw fs::filesystem_error (operation, path, std::error_code (error, std::generic_category()));
}

void writeAll (platform::FileSystem& fileSystem, int fd, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size())
    {
        int error = 0;
        const auto n = fileSystem.write (fd, bytes.data() + done, bytes.size() - done, error);
        if (n < 0 && error == EINTR)
            continue;
        if (n <= 0)
            fail ("Cannot save template");
        done += (size_t) n;
    }
}

/** A held temporary file beside the template (holdTemporary): its name and
    the descriptor that keeps it marked as in use. Whoever owns it removes the
    name first; the mark goes last, with the object. */
struct HeldTemporary
{
    HeldTemporary() = default;
    HeldTemporary (const HeldTemporary&) = delete;
    HeldTemporary& operator= (const HeldTemporary&) = delete;
    ~HeldTemporary()
    {
        if (held >= 0)
            ::close (held);
    }

    fs::path path;
    int held = -1;
};

/** Creates a fresh temporary file in `folder` and marks it as in use, so that
    no other save takes it for the leftover of a crash. */
int createHeldTemporary (platform::FileSystem& fileSystem, const fs::path& folder, HeldTemporary& temporary)
{
    constexpr int maxNameAttempts = 100;
    for (int attempt = 0; attempt < maxNameAttempts; ++attempt)
    {
        const auto candidate = folder / (platform::templateTemporaryPrefix
                                         + juce::Uuid().toString().toLowerCase().toStdString());
        int fd = -1;
        const int error = fileSystem.createNew (candidate, fd);
        if (error == EEXIST)
            continue;
        if (error != 0)
            fail ("Cannot save template");
        const int claimed = platform::holdTemporary (fd, candidate, temporary.held);
        if (claimed == EAGAIN)
        {
            // Another save's clean-up took the new name away; it removes the file.
            fileSystem.close (fd);
            continue;
        }
        temporary.path = candidate;
        if (claimed != 0)
        {
            fileSystem.close (fd);
            fail ("Cannot save template");
        }
        return fd;
    }
    fail ("Cannot save template");
}

/** Writes the temporary file and leaves it complete and durable on disk. */
void writeTemporary (platform::FileSystem& fileSystem, int fd, const fs::path& temporary, const std::string& bytes)
{
    try
    {
        // A new file is made private; a template gets the rights any new file of the user gets.
        if (fileSystem.setMode (temporary, fileSystem.defaultFileMode()) != 0)
            fail ("Cannot save template");
        writeAll (fileSystem, fd, bytes);
        if (fileSystem.flush (fd) != 0)
            fail ("Cannot save template");
    }
    catch (...)
    {
        fileSystem.close (fd);
        throw;
    }
    if (fileSystem.close (fd) != 0)
        fail ("Cannot save template");
}

void removeTemporary (platform::FileSystem& fileSystem, const fs::path& temporary)
{
    const int error = fileSystem.remove (temporary);
    if (error != 0 && error != ENOENT)
        throwFileSystemError ("remove", temporary, error);
}
}

//==============================================================================
juce::Image decodeTemplateImage (const juce::String& encoded)
{
    if (encoded.isEmpty())
        return {};
    if (encoded.length() > maxTemplateImageTextLength)
        fail (invalidImageMessage);

    const auto bytes = decodeMemoryBlockText (encoded);
    if (! bytes.has_value())
        fail (invalidImageMessage);

    auto image = decodeImageBytes (bytes->getData(), bytes->getSize(), maxTemplateImageSide);
    if (! image.isValid() || image.getWidth() > maxTemplateImageSide || image.getHeight() > maxTemplateImageSide)
        fail (invalidDimensionsMessage);
    return image;
}

juce::String encodeTemplateImage (const juce::Image& image)
{
    if (image.isNull())
        return {};

    juce::MemoryOutputStream stream (256);
    juce::PNGImageFormat png;
    if (! png.writeImageToStream (image, stream))
        fail ("Cannot encode template image");
    return juce::MemoryBlock (stream.getData(), stream.getDataSize()).toBase64Encoding();
}

DecentTemplate readDecentTemplate (const fs::path& file)
{
    const auto bytes = readWholeFile (file);

    const auto root = readBoundedXml (bytes, templateXmlLimits).root;
    if (root == nullptr || ! root->hasTagName (rootName) || root->getIntAttribute ("version", 0) != 1)
        fail (unsupportedMessage);

    DecentTemplate design;
    design.title = root->getStringAttribute ("title");
    design.description = root->getStringAttribute ("description");
    design.credit = root->getStringAttribute ("credit");
    design.background = readColour (*root, "background");
    design.text = readColour (*root, "text");
    design.accent = readColour (*root, "accent");

    if (const auto* child = root->getChildByName ("backgroundImage"))
        design.backgroundImage = decodeTemplateImage (child->getAllSubText());
    if (const auto* child = root->getChildByName ("logo"))
        design.logo = decodeTemplateImage (child->getAllSubText());
    return design;
}

std::string writeDecentTemplate (const DecentTemplate& design, const fs::path& file, platform::FileSystem& fileSystem)
{
    {
        std::error_code error;
        const auto status = fs::symlink_status (file, error);
        if (error && status.type() != fs::file_type::not_found)
            fail (error.value() == ENAMETOOLONG ? "The template name is too long for this file system; choose a shorter name."
                                                : "Cannot save template");
        if (status.type() != fs::file_type::not_found)
            fail ("Choose a new template name; existing files are preserved.");
    }

    juce::XmlElement root (rootName);
    root.setAttribute ("version", 1);
    root.setAttribute ("title", design.title);
    root.setAttribute ("description", design.description);
    root.setAttribute ("credit", design.credit);
    root.setAttribute ("background", colourText (design.background));
    root.setAttribute ("text", colourText (design.text));
    root.setAttribute ("accent", colourText (design.accent));
    root.createNewChildElement ("backgroundImage")->addTextElement (encodeTemplateImage (design.backgroundImage));
    root.createNewChildElement ("logo")->addTextElement (encodeTemplateImage (design.logo));
    const auto text = root.toString().toStdString();

    const auto folder = file.has_parent_path() ? file.parent_path() : fs::path (".");
    HeldTemporary held;
    const auto& temporary = held.path;
    std::string note;
    bool cleanedUp = false, landed = false;
    try
    {
        const int fd = createHeldTemporary (fileSystem, folder, held);
        // A file tells nothing of the modes a drive shows its folders (exFAT
        // may be mounted with a file mask apart from its folder mask): the
        // folder's kind of file system tells what the drive keeps.
        note = withdrawalsText (platform::removeAbandonedStaging (folder));
        cleanedUp = true;
        writeTemporary (fileSystem, fd, temporary, text);

        const auto moved = fileSystem.moveNoReplace (temporary, file);
        // Once it has landed, what lies at either name may be something put
        // there in that moment: nothing is removed by name any more, and a
        // move that could not be made durable says so.
        landed = moved.moved;
        if (moved.error != 0)
            throw std::system_error (moved.error, std::system_category(),
                                     moved.moved ? notDurableMessage : publishFailedMessage);
    }
    catch (const std::exception& failure)
    {
        if (! landed && ! temporary.empty())
            removeTemporary (fileSystem, temporary);
        // What the clean-up did is said also when the save cannot begin.
        if (! cleanedUp)
            note = withdrawalsText (platform::removeAbandonedStaging (folder));
        rethrowWithNote (failure, note);
    }
    return note;
}
}
