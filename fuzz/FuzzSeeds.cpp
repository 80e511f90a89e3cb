// Writes the seed corpus of every fuzz target: small files of each kind made
// with the tests' fixtures, valid ones and the crafted ones that once broke
// a reader. Usage: quillmere_fuzz_seeds <corpus folder>; each target's seeds
// go to a folder of the target's name.

#include "core/LoopMetadataChunk.h"
#include "export/DecentTemplateFile.h"
#include "library/LibraryProject.h"
#include "platform/StagingFolders.h"
#include "platform/WorkRecord.h"
#include "tests/support/ChunkWriter.h"
#include "tests/support/DesignFixtures.h"
#include "tests/support/ExsWriter.h"
#include "tests/support/HostileFiles.h"
#include "tests/support/LibraryFixtures.h"
#include "tests/support/MetadataAudioFiles.h"
#include "tests/support/NordProjectFixtures.h"
#include "tests/support/Sf2TestWriter.h"
#include "tests/support/TempFolder.h"
#include "tests/yamaha-tool/YamahaTestSupport.h"
#include "yamaha-tool/LibraryBuild.h"

#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>

#include <fcntl.h>
#include <unistd.h>

namespace
{
using namespace quillmere;
namespace fs = std::filesystem;
using test::Bytes;

// Collects the seeds: the other ways to add one end in the string overload of add, which alone
// writes to the corpus folder and counts. Nothing here deletes files, so seeds of an earlier run
// stay unless one of the same target and name replaces them.
class Corpus
{
public:
    explicit Corpus (fs::path folderToFill) : root (std::move (folderToFill)) {}

    void add (const std::string& target, const std::string& name, const std::string& bytes)
    {
        fs::create_directories (root / target);
        // The prefix tells a seed from the inputs libFuzzer saves in the same folder under hash
        // names. Truncating lets a second run rewrite the seeds in place; a name used twice for
        // one target leaves one file but counts twice.
        std::ofstream out (root / target / ("seed-" + name), std::ios::binary | std::ios::trunc);
        out.write (bytes.data(), (std::streamsize) bytes.size());
        ++count;
    }

    void add (const std::string& target, const std::string& name, const std::vector<uint8_t>& bytes)
    {
        // Goes through a string built from the byte range, so zero bytes are kept.
        add (target, name, std::string (bytes.begin(), bytes.end()));
    }

    void addFile (const std::string& target, const std::string& name, const fs::path& file)
    {
        std::ifstream in (file, std::ios::binary);
        add (target, name, std::string (std::istreambuf_iterator<char> (in), {}));
    }

    /** A file made by `make` in a scratch folder, to several targets. */
    void addMade (const std::vector<std::string>& targets, const std::string& name,
                  const std::function<void (const fs::path&)>& make)
    {
        // The file is made once and then copied to each target, so they all get the same bytes.
        // `make` runs before this call returns, which is why callers can capture locals by
        // reference.
        const auto file = scratch / name;
        make (file);
        for (const auto& target : targets)
            addFile (target, name, file);
    }

    // Public because some seed groups also build their own files here, such as a library project
    // or a staging folder, before adding them.
    test::TempFolder scratch;
    // Counts seeds rather than distinct files: one made for three targets adds three.
    int count = 0;

private:
    fs::path root;
};

std::vector<uint8_t> pngOf (const juce::Image& image)
{
    juce::MemoryOutputStream out;
    juce::PNGImageFormat().writeImageToStream (image, out);
    // The bytes are copied out here because the stream owns its buffer and dies with this
    // function.
    return { (const uint8_t*) out.getData(), (const uint8_t*) out.getData() + out.getDataSize() };
}

std::vector<uint8_t> jpegOf (const juce::Image& image)
{
    juce::MemoryOutputStream out;
    juce::JPEGImageFormat().writeImageToStream (image, out);
    return { (const uint8_t*) out.getData(), (const uint8_t*) out.getData() + out.getDataSize() };
}

juce::Image smallImage (int width, int height)
{
    // Red grows by 20 a column and green by 20 a row. The largest side used here is 8, so the
    // highest value is 7 * 20 = 140; from 13 pixels on, 12 * 20 = 240 would be followed by wrapped
    // values.
    return test::makeImage (width, height, [] (int x, int y) { return juce::Colour ((juce::uint8) (x * 20), (juce::uint8) (y * 20), 128); });
}

// Builds one RIFF-style record: id, little-endian size, identifier, text and padding. The size
// covers the identifier and the text but not the id, the size field or the pad byte, so "Hit"
// gives 4 + 3 = 7.
Bytes textRecord (const std::string& id, uint32_t identifier, const std::string& text)
{
    Bytes b;
    test::appendText (b, id);
    test::appendLE (b, (uint32_t) (4 + text.size()), 4);
    test::appendLE (b, identifier, 4);
    test::appendText (b, text);
    // RIFF records start at even offsets. "Hit" with a four-letter id makes 4 + 4 + 4 + 3 = 15
    // bytes, so one zero is added, which the stored size leaves out.
    if (b.size() % 2 != 0)
        b.push_back (0);
    return b;
}

//==============================================================================
void audioSeeds (Corpus& corpus)
{
    // Each audio file goes to all three targets, so a file added here widens three corpora at
    // once.
    const std::vector<std::string> targets { "open_audio", "container_scan", "mapping_hints" };
    const auto made = [&] (const std::string& name, const test::ChunkWriter& writer)
    {
        corpus.addMade (targets, name, [&] (const fs::path& p) { writer.writeTo (p); });
    };

    made ("mono16.wav", test::simpleWav (64));
    made ("stereo24.wav", test::simpleWav (32, 2, 24));
    // Format tag 3 marks IEEE float samples in WAV, so the sample data must be made as floats too.
    made ("float.wav", test::ChunkWriter::wav().chunk ("fmt ", test::wavFormat (1, 48000, 32, 3)).chunk ("data", test::pcmFrames (1, 16, 32, false, true)));
    made ("loop.wav", test::simpleWav (64).chunk ("smpl", test::wavSampler ({ { 0, 8, 40, 0 } })));
    made ("own-chunk.wav", test::simpleWav (64).chunk ("qmlr", test::ownChunkBody (3, 4, 1, 2, 60, 120000)));
    // The list type "adtl" has to come before the records of the LIST chunk. The label carries
    // identifier 1, which ties it to the cue point in the "cue " chunk.
    made ("labels.wav", test::simpleWav (32)
                            .chunk ("cue ", { 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 'd', 'a', 't', 'a', 0, 0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0 })
                            .chunk ("LIST", [] { Bytes b; test::appendText (b, "adtl"); auto r = textRecord ("labl", 1, "Hit"); b.insert (b.end(), r.begin(), r.end()); return b; }())
                            .chunk ("acid", test::wavAcid (120.0f)));
    const std::string ixml = "<BWFXML><ASWG><project>P</project></ASWG></BWFXML>";
    made ("ixml.wav", test::simpleWav (16).chunk ("iXML", Bytes (ixml.begin(), ixml.end())));
    made ("mono16.aif", test::simpleAiff (64));
    // An AIFF instrument loop names markers, not frames: INST refers to markers 1 and 2, which
    // MARK puts at 4 and 40. The names "a" and "bb" cover both padding cases, since AIFF pads a
    // length byte and its text to an even size.
    made ("loop.aif", test::simpleAiff (64).chunk ("MARK", test::aiffMarkers ({ { 1, 4, "a" }, { 2, 40, "bb" } })).chunk ("INST", test::aiffInstrument (1, 1, 2)));
    // "sowt" marks little-endian samples in AIFF-C, where plain AIFF is big-endian, and "fl32"
    // below marks 32-bit floats.
    made ("sowt.aifc", test::simpleAiff (32, 2, 16, std::string ("sowt")));
    made ("float.aifc", test::simpleAiff (16, 1, 32, std::string ("fl32")));
    made ("own-chunk.aif", test::simpleAiff (32).chunk ("APPL", test::ownChunkAiff (test::ownChunkBody (2, 0, 0, 0, 32))));

    corpus.addMade (targets, "juce-metadata.wav", [] (const fs::path& p)
                    { test::writeWavWithMetadata (p, test::metadataOf ({ { "MidiUnityNote", "64" }, { "LowNote", "60" }, { "HighNote", "67" },
                                                                         { "LowVelocity", "1" }, { "HighVelocity", "90" } })); });
    corpus.addMade (targets, "juce-metadata.aif", [] (const fs::path& p) { test::writeAiffWithMetadata (p, test::metadataOf ({ { "MidiUnityNote", "50" } })); });
    corpus.addMade (targets, "comment-claims.aif", [] (const fs::path& p) { test::writeAiffWithCommentClaims (p, 2); });
    corpus.addMade (targets, "cue-points.wav", [] (const fs::path& p) { test::writeWavWithCuePoints (p, 40); });
    corpus.addMade (targets, "sampler-claim.wav", [] (const fs::path& p) { test::writeWavWithHugeSamplerClaim (p); });
}

void soundFontSeeds (Corpus& corpus)
{
    corpus.add ("soundfont", "minimal.sf2", test::serialiseSf2 (test::Sf2Bank::minimal().layout()));

    auto bank = test::Sf2Bank::minimal();
    // The second sample starts as a copy of the first, so only the fields that differ are set
    // below.
    bank.samples.push_back (bank.samples.front());
    bank.samples.back().name = "Right";
    bank.samples.back().type = 2;
    // The link is a sample index, so 0 points back at the sample this one was copied from.
    bank.samples.back().link = 0;
    // In SoundFont terms 43 is the key range, 17 the pan and 53 the sample. The zone covers keys
    // 60 to 127 and plays sample 1, the copy appended above. The format wants the key range first
    // and the sample last, so the order matters.
    bank.instruments.front().zones.push_back ({ { test::sf2Range (43, 60, 127), test::sf2Gen (17, 200), test::sf2Gen (53, 1) } });
    bank.presets.push_back (bank.presets.front());
    // Gives the copied preset a program number of its own, so that the two can be told apart.
    bank.presets.back().preset = 1;
    corpus.add ("soundfont", "two-zones.sf2", test::serialiseSf2 (bank.layout()));
}

void textSeeds (Corpus& corpus)
{
    // In SFZ, default_path is put in front of each sample name as it stands, so the slash at its
    // end is needed to get Samples/C3.wav.
    corpus.add ("sfz_text", "plain.sfz", std::string ("<control> default_path=Samples/\n<group> loop_mode=loop_continuous\n"
                                                      "<region> sample=C3.wav key=60 lovel=0 hivel=127 // comment\n"));
    corpus.add ("sfz_text", "macros.sfz", std::string ("#define $KEY 60\n/* block\ncomment */\n<region> sample=\"a b.wav\" key=$KEY\n"
                                                       "#include \"missing.sfz\"\n#include \"input.sfz\"\n"));

    std::vector<test::NordTestZone> zones (3);
    for (size_t i = 0; i < zones.size(); ++i)
    {
        zones[i].audioId = std::to_string (i + 1);
        // Integer division makes the first two zones share an id: i = 0 and 1 give 129, i = 2
        // gives 130. The audio ids stay distinct, so one zone id has two audio files.
        zones[i].zoneId = std::to_string (129 + i / 2);
        zones[i].fullName = "Piano_Media/s" + std::to_string (i) + ".wav";
        // 1.412538 is a linear gain of about +3 dB; the other zones stay at unity.
        zones[i].gain = i == 0 ? "1.412538" : "1.000000";
    }
    corpus.add ("nord_project", "three-zones.nsmpproj", test::nordTestProject (zones));
    corpus.add ("nord_project", "crlf.nsmpproj", test::nordTestProject ({ zones[0] }, true));

    // Adjacent literals without a comma between them join, so the two DecentSampler lines are one
    // document and the list holds five.
    const std::vector<std::string> xml {
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<r a=\"1\" b='2'><c>text &amp; &#x41;</c><!-- note --><![CDATA[<x>]]></r>",
        "<DecentSampler minVersion=\"1.0\"><ui width=\"812\" height=\"375\"><tab><labeled-knob x=\"1\"><binding type=\"amp\"/></labeled-knob></tab></ui>"
        "<groups attack=\"0.1\"><group><sample path=\"Samples/C3.wav\" rootNote=\"60\" loNote=\"0\" hiNote=\"127\"/></group></groups></DecentSampler>",
        "<BWFXML><ASWG><project>Piano</project></ASWG></BWFXML>",
        test::templateWithCommentsInTags (50),
        test::templateWithInstructionInRoot(),
    };
    // Seeds are named by position, "0.xml" to "4.xml", so inserting a document in the middle
    // renames those after it.
    for (size_t i = 0; i < xml.size(); ++i)
        corpus.add ("bounded_xml", std::to_string (i) + ".xml", xml[i]);
}

void designSeeds (Corpus& corpus)
{
    // The order matters: the JPEG template seed below takes its picture from index 3, the
    // progressive one.
    const std::vector<std::pair<std::string, std::vector<uint8_t>>> images {
        { "rgb.png", pngOf (smallImage (6, 4)) },
        { "argb.png", pngOf (juce::Image (juce::Image::ARGB, 3, 3, true)) },
        { "baseline.jpg", jpegOf (smallImage (8, 8)) },
        { "progressive.jpg", test::progressiveJpeg (16, 16) },
        { "text-claim.png", test::pngWithHugeTextClaim() },
        { "empty-scans.jpg", test::jpegWithEmptyScans (100, 64) },
    };
    for (const auto& [name, bytes] : images)
        corpus.add ("image_decoding", name, bytes);

    DecentTemplate design;
    design.title = "Seed";
    design.logo = smallImage (4, 3);
    // A design template is itself XML, so the same file also serves the bounded XML reader.
    corpus.addMade ({ "design_template", "bounded_xml" }, "logo.qmdstemplate", [&] (const fs::path& p) { writeDecentTemplate (design, p); });
    corpus.addMade ({ "design_template" }, "plain.qmdstemplate", [] (const fs::path& p) { writeDecentTemplate (DecentTemplate(), p); });
    corpus.add ("design_template", "comments-in-tags.qmdstemplate", test::templateWithCommentsInTags (50));
    corpus.add ("design_template", "instruction.qmdstemplate", test::templateWithInstructionInRoot());
    // Writes the template text by hand so that the given image bytes go in unchanged.
    // writeDecentTemplate starts from a decoded image and so could not carry crafted PNG or JPEG
    // data.
    const auto withBackground = [] (const std::vector<uint8_t>& image)
    {
        return R"(<QuillmereDecentTemplate version="1" background="ff0b1820" text="fff0f6fa" accent="ff00c6e8"><backgroundImage>)"
             + juce::MemoryBlock (image.data(), image.size()).toBase64Encoding().toStdString()
             + "</backgroundImage><logo/></QuillmereDecentTemplate>";
    };
    corpus.add ("design_template", "jpeg.qmdstemplate", withBackground (images[3].second));
    corpus.add ("design_template", "text-claim.qmdstemplate", withBackground (test::pngWithHugeTextClaim()));
    corpus.add ("design_template", "empty-scans.qmdstemplate", withBackground (test::jpegWithEmptyScans (100, 64)));
}

void librarySeeds (Corpus& corpus)
{
    const auto project = test::writeSampleProject (corpus.scratch.path());
    corpus.addFile ("library_project", "sample.qmlibrary", project);
    // The manifest target takes bare JSON, because it wraps its input in an archive as
    // "library.json" itself. Only that entry is taken from the project, while the project target
    // gets the whole archive.
    for (const auto& entry : test::readZipEntries (project))
        if (entry.name == "library.json")
            corpus.add ("library_manifest", "sample.json", entry.data);

    corpus.addMade ({ "library_project" }, "manifest-only.qmlibrary", [] (const fs::path& p)
                    { test::writeRawZip (p, { { "library.json", R"({"format": "Quillmere Library", "version": 2, "name": "Lib", "performances": []})" } }); });
    corpus.add ("library_manifest", "empty.json", std::string (R"({"format": "Quillmere Library", "version": 2, "name": "Lib", "performances": []})"));
    corpus.add ("library_manifest", "nesting.json", test::manifestWithNestingAfterSingleQuote (100));
    corpus.add ("library_manifest", "integer.json", test::manifestWithLongIntegerAfterSingleQuote (26));
    corpus.addFile ("library_project", "one-stored-file.qmlibrary",
                    test::writeProjectOfOneStoredFile (corpus.scratch.path(), 64));
}

/** Instruments naming "tone.wav", which the import targets provide beside
    every input. */
void importSeeds (Corpus& corpus)
{
    // One sample path leads through "Samples" and the other beside the preset, the two places
    // where provideFuzzSample puts the tone. The loop from 100 to 900 fits its 1,000 frames, and
    // the key ranges 48 to 72 and 73 to 80 meet without overlapping.
    corpus.add ("decent_import", "preset.dspreset",
                std::string ("<?xml version=\"1.0\"?>\n<DecentSampler minVersion=\"1.0\">\n<ui/>\n<groups attack=\"0.01\" release=\"0.5\">\n"
                             "<group volume=\"-3dB\"><sample path=\"Samples/tone.wav\" rootNote=\"60\" loNote=\"48\" hiNote=\"72\" "
                             "loVel=\"0\" hiVel=\"127\" loopStart=\"100\" loopEnd=\"900\" loopEnabled=\"true\"/>"
                             "<sample path=\"tone.wav\" rootNote=\"74\" loNote=\"73\" hiNote=\"80\"/></group>\n</groups>\n</DecentSampler>\n"));
    corpus.add ("decent_import", "comments-in-tags.dspreset", test::templateWithCommentsInTags (50));
    corpus.add ("decent_import", "instruction.dspreset", test::templateWithInstructionInRoot());
    // The two groups split velocity at 63 and 64, and the release set in <global> applies to the
    // regions of both. The loop again stays inside the 1,000-frame tone.
    corpus.add ("sfz_import", "instrument.sfz",
                std::string ("<control> default_path=Samples/\n<global> ampeg_release=0.4\n<group> lovel=0 hivel=63\n"
                             "<region> sample=tone.wav key=60 loop_mode=loop_continuous loop_start=100 loop_end=900\n"
                             "<group> lovel=64 hivel=127\n<region> sample=tone.wav lokey=61 hikey=72 pitch_keycenter=c#4 volume=-6\n"));
    corpus.add ("sfz_import", "nul-in-path.sfz", test::sfzNamingASampleThroughANul ("tone.wav"));
    // Writes the same looped zone in both byte orders, so each order has a seed that gets as far
    // as the sample.
    for (const bool bigEndian : { false, true })
    {
        test::ExsZoneSpec zone;
        zone.loopOn = true;
        zone.loopStart = 100;
        zone.loopEnd = 900;
        test::ExsWriter exs (bigEndian);
        exs.header().zone (zone).group ({}).sample ("", "tone.wav");
        corpus.add ("exs_import", bigEndian ? "big.exs" : "little.exs", exs.data());
    }
    // A SoundFont holds its sample data itself, so this seed needs no tone beside it.
    corpus.add ("soundfont_import", "minimal.sf2", test::serialiseSf2 (test::Sf2Bank::minimal().layout()));
}

void yamahaSeeds (Corpus& corpus)
{
    using namespace quillmere::yamaha;
    namespace support = quillmere::yamaha::test;
    corpus.add ("yamaha_library", "simple.X7L", support::makeSimpleLibrary().build());

    // The encoded spool is used twice: its bytes are a seed as they are, and the library below is
    // built from them.
    const auto spool = YamahaSampleSpool::encode ({ support::makePianoPerformance() });
    corpus.add ("yamaha_spool", "piano.spool", spool);

    const auto spoolFile = corpus.scratch / "piano.spool";
    // buildLibraryFromSpool works on paths, so the spool must be on disk before the call, and the
    // library is added only once it has been built.
    support::writeFileBytes (spoolFile, spool);
    buildLibraryFromSpool (spoolFile, corpus.scratch / "piano.X7L");
    corpus.addFile ("yamaha_library", "piano.X7L", corpus.scratch / "piano.X7L");

    corpus.add ("yamaha_manifests", "merge.bin", YamahaMergeManifest::encode ({ { "/music/a.X7L", "Piano", 0 }, { "/music/b.X7L", "Pad", 3 } }));
    YamahaImportManifest import;
    YamahaImportManifest::Performance performance;
    performance.name = "Piano";
    performance.source = "Source.X7L";
    performance.versionText = "4.0.5";
    YamahaImportManifest::Sample sample;
    sample.fileName = "P1_W1_S1.wav";
    sample.displayName = "Piano C3";
    sample.rootKey = 60;
    sample.highKey = 127;
    sample.highVelocity = 127;
    sample.frameCount = 100;
    // Listing the same sample twice gives one performance two entries with the same file name. The
    // sample and the performance are stored by copy, so their fields must be set before this
    // point.
    performance.samples = { sample, sample };
    import.performances = { performance };
    corpus.add ("yamaha_manifests", "import.bin", import.encode());
}

/** A record as an export writes it, of a staging folder made here, and one
    of empty fields. */
void publicationSeeds (Corpus& corpus)
{
    const auto staging = corpus.scratch / "staging";
    const auto work = staging / platform::stagingWorkName;
    // Creates the staging and work folders as well as the media folder; they must exist before
    // they are opened as directories below.
    fs::create_directories (work / "Piano_Media");
    const int workFd = ::open (work.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int stagingFd = ::open (staging.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    platform::WorkRecordWriter written;
    // Zero means success. The first error is kept: the loop still writes its files but records no
    // more of them.
    int error = written.start (stagingFd, workFd);
    for (const auto& [path, bytes] : { std::pair<std::string, std::string> { "Piano_Media/Low C2.wav", "low" },
                                       { "Piano_Media/High C4.wav", "high" }, { "Piano.dspreset", "preset" } })
    {
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file, so its bytes are in place when wrote is told about it.
        std::ofstream (work / path) << bytes;
        if (error == 0)
            error = written.wrote (path);
    }
    ::close (workFd);
    ::close (stagingFd);
    // Tested only after both descriptors are closed, so the exception leaks neither.
    if (error != 0)
        throw std::runtime_error ("cannot write a work record");
    std::ifstream made (staging / platform::workRecordName, std::ios::binary);
    corpus.add ("work_record", "export.made", std::string (std::istreambuf_iterator<char> (made), {}));
    // The count constructor makes 4,096 real zero bytes, and add writes by size, so they all reach
    // the file after the head.
    corpus.add ("work_record", "empty-fields.made", platform::WorkRecord::head() + std::string (4096, '\0'));
    corpus.add ("publication_record", "export.published",
                platform::publicationRecord (staging, "Piano_Media", "Piano_Media", "Piano.dspreset", written.record(), error));
    // The error was 0 before the record was made, since an earlier failure has already thrown, so
    // a nonzero value here comes from publicationRecord.
    if (error != 0)
        throw std::runtime_error ("cannot write a publication record");
    corpus.add ("publication_record", "empty-fields.published", "Quillmere publication 3\n" + std::string (4096, '\0'));
}
}

// Returns 0 when all groups are written, 1 when one throws and 2 for a wrong argument count. An
// exception ends the run at once, and seeds already written stay in the corpus folder.
int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: quillmere_fuzz_seeds <corpus folder>\n";
        return 2;
    }
    try
    {
        // Lives inside the try block, so the scratch folder object is destroyed before a handler
        // prints its message.
        Corpus corpus (argv[1]);
        audioSeeds (corpus);
        soundFontSeeds (corpus);
        textSeeds (corpus);
        designSeeds (corpus);
        librarySeeds (corpus);
        importSeeds (corpus);
        yamahaSeeds (corpus);
        publicationSeeds (corpus);
        std::cout << corpus.count << " seeds written to " << argv[1] << "\n";
    }
    catch (const std::exception& e)
    {
        std::cerr << "cannot write the seeds: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
