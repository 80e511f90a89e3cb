/*
 * Builds small WAV and AIFF files byte by byte, so that tests decide each field, wrong ones
 * included. The free functions return chunk payloads, the writer frames them with id, size and
 * padding and keeps them in order, and nothing reaches the disk before writeTo. The two ready-made
 * writers at the end combine these steps. Payload builders do not know their container, so the
 * caller must pair little-endian payloads with RIFF and big-endian ones with FORM.
 */
#include "tests/support/ChunkWriter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace quillmere::test
{
void appendInt (Bytes& bytes, uint64_t value, int width, bool bigEndian)
{
    for (int i = 0; i < width; ++i)
    {
        // Picks which byte goes out next. For 0x0102 in two bytes, big-endian shifts by 8 and then
        // 0, giving 01 02; little-endian shifts by 0 and then 8, giving 02 01.
        const int shift = 8 * (bigEndian ? width - 1 - i : i);
        bytes.push_back (static_cast<uint8_t> ((value >> shift) & 0xffu));
    }
}

void appendText (Bytes& bytes, const std::string& text)
{
    bytes.insert (bytes.end(), text.begin(), text.end());
}

// The byte order is read from the member, as the parameter has been moved from by then. This
// relies on containerId being declared before isBigEndian.
ChunkWriter::ChunkWriter (std::string id, std::string form)
    : containerId (std::move (id)), formType (std::move (form)), isBigEndian (containerId != "RIFF")
{
}

ChunkWriter& ChunkWriter::chunk (const std::string& id, const Bytes& payload, std::optional<uint32_t> claimedSize, bool pad)
{
    Piece piece;
    appendText (piece.bytes, id);
    // A claimed size changes only this field; the whole payload is still written.
    appendInt (piece.bytes, claimedSize.value_or (static_cast<uint32_t> (payload.size())), 4, isBigEndian);
    piece.bytes.insert (piece.bytes.end(), payload.begin(), payload.end());
    // The pad byte is not counted in the size field: three payload bytes are announced as 3 and
    // take up 4. It follows the real length, even when another size is claimed.
    if (pad && payload.size() % 2 == 1)
        piece.bytes.push_back (0);
    pieces.push_back (std::move (piece));
    return *this;
}

ChunkWriter& ChunkWriter::sparseChunk (const std::string& id, uint32_t size)
{
    Piece piece;
    appendText (piece.bytes, id);
    appendInt (piece.bytes, size, 4, isBigEndian);
    // The hole includes the pad byte, while the size field keeps the exact number: a size of 5
    // gives a hole of 6.
    piece.holeSize = size + (size & 1u);
    pieces.push_back (std::move (piece));
    return *this;
}

ChunkWriter& ChunkWriter::raw (const Bytes& bytes)
{
    pieces.push_back ({ bytes, 0 });
    return *this;
}

ChunkWriter& ChunkWriter::claimContainerSize (uint32_t size)
{
    containerSizeOverride = size;
    return *this;
}

uint64_t ChunkWriter::totalSize() const
{
    // Starts with the container header: four bytes each for the id, the size and the form type.
    uint64_t total = 12;
    for (const auto& piece : pieces)
        total += piece.bytes.size() + piece.holeSize;
    return total;
}

const std::filesystem::path& ChunkWriter::writeTo (const std::filesystem::path& path) const
{
    Bytes header;
    appendText (header, containerId);
    // The container size leaves out its own field and the id before it. One chunk with 2 payload
    // bytes makes a file of 12 + 8 + 2 = 22 bytes and a field of 14.
    appendInt (header, containerSizeOverride.value_or (static_cast<uint32_t> (totalSize() - 8)), 4, isBigEndian);
    appendText (header, formType);

    {
        // The inner block closes the stream, and so flushes it, before the file's length is set
        // below.
        std::ofstream out (path, std::ios::binary | std::ios::trunc);
        out.write (reinterpret_cast<const char*> (header.data()), static_cast<std::streamsize> (header.size()));
        for (const auto& piece : pieces)
        {
            out.write (reinterpret_cast<const char*> (piece.bytes.data()), static_cast<std::streamsize> (piece.bytes.size()));
            // Seeking forward writes nothing; the skipped range reads as zeros once something
            // follows it or the length is set.
            if (piece.holeSize > 0)
                out.seekp (static_cast<std::streamoff> (piece.holeSize), std::ios::cur);
        }
        if (! out)
            throw std::runtime_error ("fixture write failed");
    }
    // A trailing hole is only materialised by setting the length.
    std::filesystem::resize_file (path, totalSize());
    // This is the caller's own path by reference, so the result must not be kept longer than the
    // argument lives.
    return path;
}

Bytes wavFormat (int channels, uint32_t sampleRate, int bits, uint16_t formatTag)
{
    Bytes b;
    // Bytes per frame over all channels: 16-bit stereo gives 4, and at 44100 Hz a byte rate of
    // 176400.
    const auto blockAlign = static_cast<uint32_t> (channels * bits / 8);
    appendLE (b, formatTag, 2);
    appendLE (b, static_cast<uint64_t> (channels), 2);
    appendLE (b, sampleRate, 4);
    appendLE (b, sampleRate * blockAlign, 4);
    appendLE (b, blockAlign, 2);
    appendLE (b, static_cast<uint64_t> (bits), 2);
    return b;
}

namespace
{
float defaultSample (int channel, int64_t frame)
{
    // The channel shifts the phase, so channels differ and a mix-up shows. At half scale no sample
    // is clipped.
    return static_cast<float> (0.5 * std::sin (0.05 * static_cast<double> (frame) + channel));
}
}

Bytes pcmFrames (int channels, int64_t frames, int bits, bool bigEndian, bool floatSamples, float (*f) (int, int64_t))
{
    if (f == nullptr)
        f = defaultSample;
    Bytes b;
    b.reserve (static_cast<size_t> (frames * channels * bits / 8));
    for (int64_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
        {
            const float v = f (c, i);
            if (floatSamples)
            {
                // The float's bits are copied into an integer so that appendInt can order its
                // bytes. This branch writes four bytes per sample whatever `bits` says, and does
                // not clamp.
                uint32_t word;
                static_assert (sizeof word == sizeof v);
                std::memcpy (&word, &v, sizeof word);
                appendInt (b, word, 4, bigEndian);
                continue;
            }
            const double scale = std::ldexp (1.0, bits - 1);
            auto q = static_cast<int64_t> (std::lround (std::clamp (static_cast<double> (v), -1.0, 1.0) * scale));
            // The positive side has one step less: with 16 bits, 1.0 scales to 32768 and is held
            // at 32767, while -1.0 gives -32768 exactly.
            q = std::clamp<int64_t> (q, static_cast<int64_t> (-scale), static_cast<int64_t> (scale) - 1);
            if (bits == 8 && ! bigEndian)
                q += 128; // 8-bit WAV samples are unsigned
            // The cast keeps the two's complement pattern, whose low bytes are the narrower
            // sample: -2 in 16 bits is written as FE FF in little-endian order.
            appendInt (b, static_cast<uint64_t> (q), bits / 8, bigEndian);
        }
    return b;
}

Bytes aiffCommon (int channels, uint32_t frames, int bits, double sampleRate, const std::optional<std::string>& codec)
{
    Bytes b;
    appendBE (b, static_cast<uint64_t> (channels), 2);
    appendBE (b, frames, 4);
    appendBE (b, static_cast<uint64_t> (bits), 2);

    // 80-bit IEEE extended: sign/exponent, then a 64-bit mantissa with explicit integer bit.
    int exponent = 0;
    const double mantissa = std::frexp (sampleRate, &exponent); // sampleRate = m * 2^e, 0.5 <= m < 1
    // The format wants a mantissa from 1 up to 2 where frexp gives one from 0.5 up to 1, hence the
    // minus one. 44100 is about 0.673 * 2^16, so the field is 16383 + 15 = 16398. Scaling by 2^64
    // below then sets the top bit, the explicit integer bit.
    appendBE (b, static_cast<uint64_t> (16383 + exponent - 1), 2);
    appendBE (b, static_cast<uint64_t> (std::ldexp (mantissa, 64)), 8);

    // Without a codec the payload is 18 bytes; a four-letter codec and the empty name bring it to
    // 24.
    if (codec)
    {
        appendText (b, *codec);
        b.push_back (0); // empty counted name
        b.push_back (0); // pad to even
    }
    return b;
}

Bytes aiffSoundData (const Bytes& audio, uint32_t offset)
{
    Bytes b;
    appendBE (b, offset, 4);
    appendBE (b, 0, 4);
    // The announced offset is filled with as many zero bytes, so the audio really starts where the
    // field says.
    b.insert (b.end(), offset, 0);
    b.insert (b.end(), audio.begin(), audio.end());
    return b;
}

Bytes aiffVersion()
{
    Bytes b;
    appendBE (b, 0xA2805140u, 4);
    return b;
}

// The fixed part takes 36 bytes and each loop 24, so one loop without extra data gives 60 bytes.
// The loop count and the extra size come from the arguments and so match what follows.
Bytes wavSampler (const std::vector<SamplerLoop>& loops, uint32_t extraSamplerData)
{
    Bytes b;
    appendLE (b, 0, 4);      // manufacturer
    appendLE (b, 0, 4);      // product
    appendLE (b, 22676, 4);  // sample period
    appendLE (b, 60, 4);     // unity note
    appendLE (b, 0, 4);      // pitch fraction
    appendLE (b, 0, 4);      // SMPTE format
    appendLE (b, 0, 4);      // SMPTE offset
    appendLE (b, loops.size(), 4);
    appendLE (b, extraSamplerData, 4);
    uint32_t cue = 0;
    for (const auto& loop : loops)
    {
        appendLE (b, cue++, 4);
        appendLE (b, loop.type, 4);
        appendLE (b, loop.start, 4);
        appendLE (b, loop.end, 4);
        appendLE (b, loop.fraction, 4);
        appendLE (b, 0, 4);
    }
    b.insert (b.end(), extraSamplerData, 0);
    return b;
}

Bytes wavAcid (float tempo)
{
    Bytes b;
    appendLE (b, 0, 4);  // flags
    appendLE (b, 60, 2); // root note
    appendLE (b, 0, 2);
    appendLE (b, 0, 4);
    appendLE (b, 4, 4);  // beats
    appendLE (b, 4, 2);  // meter denominator
    appendLE (b, 4, 2);  // meter numerator
    uint32_t word;
    std::memcpy (&word, &tempo, sizeof word);
    appendLE (b, word, 4);
    return b;
}

Bytes aiffMarkers (const std::vector<Marker>& markers)
{
    Bytes b;
    appendBE (b, markers.size(), 2);
    for (const auto& m : markers)
    {
        appendBE (b, m.id, 2);
        appendBE (b, m.position, 4);
        // The length is a single byte, so names must stay within 255 bytes.
        b.push_back (static_cast<uint8_t> (m.name.size()));
        appendText (b, m.name);
        // The length byte counts towards the padding: "ab" takes 3 bytes and gets a pad byte,
        // "abc" takes 4 and gets none.
        if ((1 + m.name.size()) % 2 == 1)
            b.push_back (0);
    }
    return b;
}

Bytes aiffInstrument (uint16_t playMode, uint16_t beginId, uint16_t endId)
{
    Bytes b { 60, 0, 0, 127, 1, 127, 0, 0 };
    appendBE (b, playMode, 2);
    appendBE (b, beginId, 2);
    appendBE (b, endId, 2);
    b.insert (b.end(), 6, 0); // release loop: none
    return b;
}

Bytes ownChunkBody (uint32_t version, uint64_t fade, uint32_t curve, uint64_t start, uint64_t end, uint32_t tempoField)
{
    Bytes b;
    appendLE (b, version, 4);
    appendLE (b, fade, 8);
    appendLE (b, curve, 4);
    // Versions below 2 end here after 16 bytes, version 2 takes 32 and version 3 takes 36. A
    // higher number gets the version 2 layout, which lets a test write a version with no layout of
    // its own.
    if (version >= 2)
    {
        appendLE (b, start, 8);
        appendLE (b, end, 8);
    }
    if (version == 3)
        appendLE (b, tempoField, 4);
    return b;
}

Bytes ownChunkAiff (const Bytes& body)
{
    Bytes b;
    appendText (b, "QMLR");
    b.insert (b.end(), body.begin(), body.end());
    return b;
}

ChunkWriter simpleWav (int64_t frames, int channels, int bits)
{
    auto writer = ChunkWriter::wav();
    writer.chunk ("fmt ", wavFormat (channels, 44100, bits));
    writer.chunk ("data", pcmFrames (channels, frames, bits, false));
    return writer;
}

ChunkWriter simpleAiff (int64_t frames, int channels, int bits, const std::optional<std::string>& codec)
{
    auto writer = codec ? ChunkWriter::aifc() : ChunkWriter::aiff();
    if (codec)
        writer.chunk ("FVER", aiffVersion());
    // The float codecs fix the sample at four bytes while `bits` still goes into "COMM", so
    // callers pass 32 with them for the two to agree.
    const bool floatSamples = codec && (*codec == "fl32" || *codec == "FL32");
    // This codec turns round only the sample bytes; the chunk fields around them stay big-endian.
    const bool littleEndian = codec && *codec == "sowt";
    writer.chunk ("COMM", aiffCommon (channels, static_cast<uint32_t> (frames), bits, 44100.0, codec));
    writer.chunk ("SSND", aiffSoundData (pcmFrames (channels, frames, bits, ! littleEndian, floatSamples)));
    return writer;
}
}
