#include "core/CheckedAudioStream.h"

#include "core/BoundedXml.h"
#include "core/FileOffsetReader.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

namespace quillmere
{
namespace
{
using Bytes = std::vector<uint8_t>;

constexpr const char* hiddenId = "JUNK";

/** Files hold one or two LIST and COMT chunks; JUCE parses every one it
    meets, so beyond this many of one kind they are not shown. */
constexpr int maxRepeatedChunks = 64;

/** JUCE's AIFF reader takes a fixed 84-byte record from "basc", whatever its size. */
constexpr uint32_t bascRecordBytes = 84;

/** A stretch of the file served from checked memory: `size` bytes for the
    file offset `offset`, kept at `at` in the shared store. */
struct Piece
{
    uint64_t offset = 0;
    uint64_t size = 0;
    size_t at = 0;

    uint64_t end() const noexcept { return offset + size; }
};

/** Every checked stretch, their bytes in one store rather than one
    allocation each: a file may have 100,000 chunk headers. */
struct CheckedBytes
{
    std::vector<Piece> pieces;
    Bytes store;

    void add (uint64_t offset, const uint8_t* bytes, size_t size)
    {
        if (size == 0)
            return;
        pieces.push_back ({ offset, size, store.size() });
        store.insert (store.end(), bytes, bytes + size);
    }
};

class CheckedStream final : public juce::InputStream
{
public:
    CheckedStream (std::shared_ptr<std::istream> openFile, uint64_t fileLength, CheckedBytes checked)
        : file (std::move (openFile)), reader (*file), length (fileLength), pieces (std::move (checked.pieces)),
          store (std::move (checked.store))
    {
        std::sort (pieces.begin(), pieces.end(), [] (const Piece& a, const Piece& b) { return a.offset < b.offset; });
    }

    juce::int64 getTotalLength() override { return (juce::int64) length; }
    bool isExhausted() override { return position >= length; }
    juce::int64 getPosition() override { return (juce::int64) position; }

    bool setPosition (juce::int64 newPosition) override
    {
        position = (uint64_t) std::max<juce::int64> (0, newPosition);
        return true;
    }

    int read (void* destination, int maxBytes) override
    {
        if (maxBytes <= 0 || position >= length)
            return 0;

        auto* out = static_cast<char*> (destination);
        auto wanted = std::min<uint64_t> ((uint64_t) maxBytes, length - position);
        int done = 0;

        // The first piece that ends after the position.
        auto it = std::upper_bound (pieces.begin(), pieces.end(), position,
                                    [] (uint64_t pos, const Piece& p) { return pos < p.end(); });
        while (wanted > 0)
        {
            uint64_t n = 0;
            if (it != pieces.end() && it->offset <= position)
            {
                n = std::min<uint64_t> (wanted, it->end() - position);
                std::memcpy (out + done, store.data() + it->at + (position - it->offset), (size_t) n);
                ++it;
            }
            else
            {
                const auto stop = it != pieces.end() ? it->offset : length;
                n = std::min<uint64_t> (wanted, stop - position);
                const auto got = reader.readSome (position, out + done, n);
                if (got < n)
                {
                    // The file shrank after the scan: what is left is not there.
                    position += got;
                    return done + (int) got;
                }
            }
            done += (int) n;
            position += n;
            wanted -= n;
        }
        return done;
    }

private:
    std::shared_ptr<std::istream> file;
    FileOffsetReader reader;
    uint64_t length;
    std::vector<Piece> pieces;
    Bytes store;
    uint64_t position = 0;
};

uint32_t smallest (uint64_t a, uint64_t b, uint64_t c) noexcept
{
    return (uint32_t) std::min ({ a, b, c });
}

/** Decides, chunk by chunk, what JUCE's reader of the file's kind is shown. */
class ReaderView
{
public:
    ReaderView (std::istream& openFile, const AudioContainer& scanned)
        : file (openFile), container (scanned), bigEndian (scanned.bigEndian()) {}

    CheckedBytes build()
    {
        checked.pieces.reserve (2 * container.chunks.size() + 1);
        const auto header = file.readAt (0, 12);
        checked.add (0, header.data(), header.size());
        for (const auto& chunk : container.chunks)
        {
            if (container.kind == containerWav)
                showWavChunk (chunk);
            else
                showAiffChunk (chunk);
        }
        return std::move (checked);
    }

private:
    FileOffsetReader file;
    const AudioContainer& container;
    bool bigEndian;
    CheckedBytes checked;
    std::set<std::string> shownOnce;
    std::map<std::string, int> repeats;
    uint64_t listBytesLeft = maxReaderInfoBytes;
    uint32_t labelsLeft = maxReaderListEntries;
    uint32_t commentsLeft = maxReaderListEntries;

    void showHeader (const ContainerChunk& chunk, const std::string& id)
    {
        Bytes header (8);
        std::memcpy (header.data(), id.data(), 4);
        putIntAt (header, 4, chunk.payloadSize, 4, bigEndian);
        checked.add (chunk.headerOffset, header.data(), header.size());
    }

    void show (const ContainerChunk& chunk, Bytes payload)
    {
        showHeader (chunk, chunk.id);
        // A whole odd payload comes with its pad byte, which JUCE may read
        // as part of a field that runs past the payload.
        if (payload.size() == chunk.payloadSize && chunk.padBytes() != 0
            && chunk.payloadOffset() + chunk.payloadSize < container.containerSize)
            payload.push_back (file.readAt (chunk.payloadOffset() + chunk.payloadSize, 1)[0]);
        checked.add (chunk.payloadOffset(), payload.data(), payload.size());
    }

    void hide (const ContainerChunk& chunk)
    {
        // JUCE's WAV reader stops at an empty chunk it does not know, and
        // none of the WAV chunks it parses reads anything when empty.
        if (container.kind == containerWav && chunk.payloadSize == 0)
            showHeader (chunk, chunk.id);
        else
            showHeader (chunk, hiddenId);
    }

    Bytes payloadOf (const ContainerChunk& chunk, uint32_t count)
    {
        return file.readAt (chunk.payloadOffset(), std::min (count, chunk.payloadSize));
    }

    Bytes payloadOf (const ContainerChunk& chunk) { return payloadOf (chunk, chunk.payloadSize); }

    /** JUCE reads these once per chunk it meets; a second copy is not shown. */
    bool firstOfItsKind (const ContainerChunk& chunk)
    {
        return shownOnce.insert (chunk.id).second;
    }

    /** Whether one more chunk of a kind that may repeat is shown. */
    bool withinRepeats (const std::string& kind)
    {
        return ++repeats[kind] <= maxRepeatedChunks;
    }

    //==============================================================================
    void showWavChunk (const ContainerChunk& chunk)
    {
        const auto& id = chunk.id;
        if (id == "fmt " || id == "data" || id == "bext" || id == "smpl" || id == "inst" || id == "INST"
            || id == "cue " || id == "acid" || id == "Trkn" || id == "iXML" || id == "axml")
        {
            if (id == "data")
                return showHeader (chunk, id);
            if (! firstOfItsKind (chunk))
                return hide (chunk);
            if (id == "iXML" || id == "axml")
                return showXml (chunk);

            auto payload = payloadOf (chunk);
            if (id == "smpl")
                limitCount (payload, 28, 36, 24, maxReaderListEntries);
            else if (id == "cue ")
                limitCount (payload, 0, 4, 24, maxReaderListEntries);
            return show (chunk, std::move (payload));
        }
        if (id == "LIST")
            return showList (chunk);
        showHeader (chunk, id);
    }

    /** A little-endian 32-bit count at `at` of entries of `entrySize` bytes
        from `first` on: cut to what fits and to `limit`. */
    static void limitCount (Bytes& payload, size_t at, size_t first, size_t entrySize, uint32_t limit)
    {
        if (payload.size() < first)
            return;
        const auto count = getIntAt (payload, (int64_t) at, 4, false);
        putIntAt (payload, (int64_t) at, smallest (count, (payload.size() - first) / entrySize, limit), 4, false);
    }

    void showXml (const ContainerChunk& chunk)
    {
        if (chunk.payloadSize > maxReaderXmlBytes)
            return hide (chunk);

        auto payload = payloadOf (chunk);
        // JUCE reads the text up to its first NUL and takes UTF-16 when it
        // starts with a byte-order mark; only NUL padding is left as it is.
        std::string_view text ((const char*) payload.data(), payload.size());
        const auto nul = text.find ('\0');
        const bool onlyPadding = nul == std::string_view::npos
                                 || text.find_first_not_of ('\0', nul) == std::string_view::npos;
        const bool utf16 = payload.size() >= 2 && ((payload[0] == 0xff && payload[1] == 0xfe) || (payload[0] == 0xfe && payload[1] == 0xff));
        text = text.substr (0, nul);

        XmlReadLimits limits;
        limits.maxDepth = 32;
        limits.maxNodes = 100000;
        if (! onlyPadding || utf16 || text.size() < 2 || readBoundedXml (text, limits).root == nullptr)
            return hide (chunk);
        show (chunk, std::move (payload));
    }

    void showList (const ContainerChunk& chunk)
    {
        const auto type = payloadOf (chunk, 4);
        const std::string listType (type.begin(), type.end());
        if (listType != "INFO" && listType != "info" && listType != "adtl")
            return show (chunk, type);

        if (chunk.payloadSize > listBytesLeft || ! withinRepeats ("LIST"))
            return hide (chunk);
        auto payload = payloadOf (chunk);
        if (listType == "adtl" && ! checkCueTexts (payload))
            return hide (chunk);
        listBytesLeft -= chunk.payloadSize;
        show (chunk, std::move (payload));
    }

    /** The "labl", "note" and "ltxt" records of an "adtl" list must each be
        long enough for their fixed fields and lie inside the list; JUCE would
        otherwise read the rest of the file as their text. */
    bool checkCueTexts (const Bytes& payload)
    {
        uint64_t pos = 4;
        uint32_t entries = 0;
        while (pos < payload.size())
        {
            if (payload.size() - pos < 8)
                return false;
            const std::string id (payload.begin() + (std::ptrdiff_t) pos, payload.begin() + (std::ptrdiff_t) pos + 4);
            const uint64_t size = getIntAt (payload, (int64_t) pos + 4, 4, false);
            const uint64_t fixed = (id == "labl" || id == "note") ? 4 : id == "ltxt" ? 20 : 0;
            if (size < fixed || size > payload.size() - pos - 8)
                return false;
            if (id == "labl" || id == "note" || id == "ltxt")
                ++entries;
            pos += 8 + size + (size & 1);
        }
        if (entries > labelsLeft)
            return false;
        labelsLeft -= entries;
        return true;
    }

    //==============================================================================
    void showAiffChunk (const ContainerChunk& chunk)
    {
        const auto& id = chunk.id;
        if (id == "COMM" || id == "FVER" || id == "INST")
            return show (chunk, payloadOf (chunk));
        if (id == "SSND")
            return show (chunk, payloadOf (chunk, 8));
        if (id == "basc")
            return withinRepeats (id) ? show (chunk, payloadOf (chunk, bascRecordBytes)) : hide (chunk);
        if ((id == "MARK" || id == "COMT") && chunk.payloadSize < 2)
            return hide (chunk);  // JUCE would take its count from the bytes after it
        if (id == "MARK")
            return showMarkers (chunk);
        if (id == "COMT")
            return withinRepeats (id) ? showComments (chunk) : hide (chunk);
        if (id == "cate")
        {
            // JUCE takes the size less 4 as a length: a shorter chunk would
            // have it read the rest of the file.
            if (chunk.payloadSize < 4 || ! firstOfItsKind (chunk))
                return hide (chunk);
            return show (chunk, payloadOf (chunk));
        }
        showHeader (chunk, id);
    }

    /** Entries of a big-endian 16-bit counted table that fit whole in the
        payload, each `entrySize (payload, offset)` bytes long (0 when its
        fixed part does not fit). */
    template <typename EntrySize>
    static uint32_t entriesThatFit (const Bytes& payload, uint32_t count, uint32_t limit, EntrySize&& entrySize)
    {
        uint64_t pos = 2;
        uint32_t fitting = 0;
        while (fitting < count && fitting < limit)
        {
            const auto size = entrySize (payload, pos);
            if (size == 0 || size > payload.size() - pos)
                break;
            pos += size;
            ++fitting;
        }
        return fitting;
    }

    void showMarkers (const ContainerChunk& chunk)
    {
        auto payload = payloadOf (chunk);
        if (payload.size() >= 2)
        {
            const auto count = getIntAt (payload, 0, 2, true);
            const auto fitting = entriesThatFit (payload, count, maxReaderListEntries, [] (const Bytes& p, uint64_t pos) -> uint64_t
            {
                if (p.size() - pos < 7)
                    return 0;
                const uint64_t name = p[pos + 6];
                return 6 + 1 + name + ((name & 1) == 0 ? 1 : 0);
            });
            putIntAt (payload, 0, fitting, 2, true);
        }
        show (chunk, std::move (payload));
    }

    void showComments (const ContainerChunk& chunk)
    {
        Bytes payload;
        if (chunk.payloadSize <= listBytesLeft)
        {
            payload = payloadOf (chunk);
            listBytesLeft -= chunk.payloadSize;
        }
        else
        {
            payload = payloadOf (chunk, 2);
        }

        if (payload.size() >= 2)
        {
            const auto count = getIntAt (payload, 0, 2, true);
            const auto fitting = entriesThatFit (payload, count, commentsLeft, [] (const Bytes& p, uint64_t pos) -> uint64_t
            {
                if (p.size() - pos < 8)
                    return 0;
                const uint64_t text = getIntAt (p, (int64_t) pos + 6, 2, true);
                return 8 + text + (text & 1);
            });
            commentsLeft -= fitting;
            putIntAt (payload, 0, fitting, 2, true);
        }
        show (chunk, std::move (payload));
    }
};
}

std::unique_ptr<juce::InputStream> openCheckedAudioStream (const std::filesystem::path& path, AudioContainer* scanned)
{
    auto file = std::make_shared<std::ifstream> (path, std::ios::binary);
    if (! file->is_open())
        throwLoopMetadataError ("Cannot open audio file");
    return openCheckedAudioStream (std::move (file), scanned);
}

std::unique_ptr<juce::InputStream> openCheckedAudioStream (std::shared_ptr<std::istream> file, AudioContainer* scanned)
{
    auto container = scanAudioContainer (*file);
    auto checked = ReaderView (*file, container).build();
    const auto length = container.containerSize;
    if (scanned != nullptr)
        *scanned = std::move (container);
    return std::make_unique<CheckedStream> (std::move (file), length, std::move (checked));
}
}
