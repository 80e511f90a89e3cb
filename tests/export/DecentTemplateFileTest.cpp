/*
 * Exercises the template file format: writing and reading a design, tolerance for files made
 * elsewhere, refusal of malformed ones, size limits and failed saves. Helpers build template text
 * and image bytes by hand, so a test can declare sizes or break structure in ways the real encoder
 * would not. Refusals are recognised by their exact message, which shows whether the document, a
 * colour or an image was rejected. Save tests run the writer on a FaultyFileSystem and then list
 * the folder, because a failed save must leave no partial file and an existing file must survive.
 */
#include "export/DecentTemplateFile.h"

#include "tests/support/DesignFixtures.h"
#include "tests/support/ErrorMessage.h"
#include "tests/support/FaultyFileSystem.h"
#include "tests/support/GifWriter.h"
#include "tests/support/HostileFiles.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <system_error>

#include <zlib.h>

namespace quillmere
{
namespace
{
namespace fs = std::filesystem;
using test::errorMessageOf;

// The colours a new DecentTemplate has, as eight hexadecimal digits with alpha first.
const std::string defaultColours = R"(background="ff0b1820" text="fff0f6fa" accent="ff00c6e8")";

// Joins plain strings without any escaping, which lets callers place malformed or hostile markup
// wherever they need it.
std::string templateText (const std::string& rootAttributes,
                          const std::string& children = "<backgroundImage/><logo/>",
                          const std::string& rootName = "QuillmereDecentTemplate")
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<" + rootName + " " + rootAttributes + ">" + children
         + "</" + rootName + ">\r\n";
}

// This is JUCE's own encoding, not standard Base64: a decimal byte count, a dot, then the
// characters in JUCE's alphabet. Unlike encodedImage, it takes arbitrary bytes, including ones
// that are no image.
std::string encodedBytes (const std::vector<uint8_t>& bytes)
{
    return juce::MemoryBlock (bytes.data(), bytes.size()).toBase64Encoding().toStdString();
}

// Version and colours are valid here, so a refusal can only come from the background image.
std::string withBackground (const std::string& encoded)
{
    return templateText ("version=\"1\" " + defaultColours, "<backgroundImage>" + encoded + "</backgroundImage><logo/>");
}

// PNG stores its numbers with the highest byte first: 4097 becomes 0, 0, 16, 1.
std::vector<uint8_t> bigEndian32 (uint32_t v)
{
    return { (uint8_t) (v >> 24), (uint8_t) (v >> 16), (uint8_t) (v >> 8), (uint8_t) v };
}

/** A PNG signature and header chunk declaring the size, with nothing decodable after it. */
std::vector<uint8_t> pngHeader (uint32_t width, uint32_t height)
{
    // Signature, chunk length and chunk type take 16 bytes. The two sizes add 8 and the tail 9,
    // for 33 bytes in all.
    std::vector<uint8_t> b { 0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13, 'I', 'H', 'D', 'R' };
    for (auto v : { width, height })
        for (auto byte : bigEndian32 (v))
            b.push_back (byte);
    b.insert (b.end(), { 8, 6, 0, 0, 0, 0, 0, 0, 0 });
    return b;
}

/** A GIF whose screen is 10 x 10 but whose first frame, after a control
    extension, declares the size; it has no colour table. */
std::vector<uint8_t> gifHeader (uint16_t width, uint16_t height)
{
    // GIF stores sizes with the low byte first: 60000 is 0xEA60, written as 0x60, 0xEA.
    std::vector<uint8_t> b { 'G', 'I', 'F', '8', '9', 'a', 10, 0, 10, 0, 0, 0, 0,
                             '!', 0xf9, 4, 1, 0, 0, 0, 0,
                             ',', 0, 0, 0, 0, (uint8_t) width, (uint8_t) (width >> 8), (uint8_t) height, (uint8_t) (height >> 8), 0,
                             2, 2, 0x44, 1, 0, ';' };
    return b;
}

/** A JPEG start, an application segment and a frame header declaring the size. */
std::vector<uint8_t> jpegHeader (uint16_t width, uint16_t height)
{
    // JPEG puts the height before the width and the high byte first, the opposite of GIF on both
    // counts. The part up to the end of the frame header is 39 bytes long, which a later test uses
    // to cut off the scan.
    std::vector<uint8_t> b { 0xff, 0xd8, 0xff, 0xe0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0,
                             0xff, 0xc0, 0, 17, 8, (uint8_t) (height >> 8), (uint8_t) height, (uint8_t) (width >> 8), (uint8_t) width,
                             3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1,
                             0xff, 0xda, 0, 12, 3, 1, 0, 2, 0x11, 3, 0x11, 0, 0x3f, 0, 0xff, 0xd9 };
    return b;
}

/** `png` with ancillary chunks spliced in after its header: text, a colour
    profile and an unknown private chunk, none of which the reader needs. */
std::vector<uint8_t> withAncillaryChunks (std::vector<uint8_t> png)
{
    std::vector<uint8_t> extra;
    // The zero after "Comment" is added as a character, and the gamma chunk is given its length of
    // 8, because a plain C string would end at the first zero byte.
    for (const std::string& chunk : { std::string ("tEXt") + "Comment" + '\0' + "hello", std::string ("gAMA\0\0\xb1\x8f", 8),
                                      std::string ("prVt") + std::string (3000, 'p') })
    {
        // A PNG length counts the data without the four type letters: the text chunk holds 17
        // characters, so 13 is written.
        for (auto byte : bigEndian32 ((uint32_t) chunk.size() - 4))
            extra.push_back (byte);
        extra.insert (extra.end(), chunk.begin(), chunk.end());
        // The checksum covers the type letters and the data but not the length. A wrong one could
        // get the chunk rejected for a reason the test is not about.
        for (auto byte : bigEndian32 ((uint32_t) crc32 (0, (const Bytef*) chunk.data(), (uInt) chunk.size())))
            extra.push_back (byte);
    }
    // The signature takes 8 bytes and the header chunk 25, so 33 is the first place after the
    // header, which has to remain the first chunk.
    png.insert (png.begin() + 33, extra.begin(), extra.end());
    return png;
}

std::string encodedImage (const juce::Image& image)
{
    return encodeTemplateImage (image).toStdString();
}

std::vector<std::string> folderNames (const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator (folder))
        names.push_back (entry.path().filename().string());
    // Directory iteration has no defined order, so names are sorted to make comparisons stable.
    std::sort (names.begin(), names.end());
    return names;
}

// A design full of values that are easily lost on the way: markup characters, both kinds of
// quotes, a line break, a tab, non-ASCII letters and colours that are not opaque.
DecentTemplate richDesign()
{
    DecentTemplate design;
    // juce::String expects plain ASCII from a bare char pointer, so text with UTF-8 bytes has to
    // be marked as such.
    design.title = juce::CharPointer_UTF8 ("Grand <Piano> & \"Co\" \xc3\xa9");
    design.description = "Line one\nLine two\twith a tab";
    design.credit = juce::CharPointer_UTF8 ("Recorded by \xe2\x9c\x93 'Q'");
    design.background = juce::Colour ((juce::uint32) 0x12345678);
    design.text = juce::Colour ((juce::uint32) 0xff00ff00);
    design.accent = juce::Colour ((juce::uint32) 0x80ff0000);
    // The colour depends on both coordinates, so a flipped or shifted image would show. The
    // largest values, 29 x 8 = 232 and 19 x 12 = 228, still fit a byte.
    design.backgroundImage = test::makeImage (30, 20, [] (int x, int y) { return juce::Colour ((juce::uint8) (x * 8), (juce::uint8) (y * 12), 77); });
    design.logo = test::makeImage (8, 6, [] (int x, int y) { return (x + y) % 2 == 0 ? juce::Colours::white : juce::Colours::navy; });
    return design;
}
}

// Pins the defaults because other results rest on them: the preset test saves an untouched design,
// and templates written from one carry this credit.
TEST (DecentTemplateFile, DefaultsOfTheRecord)
{
    const DecentTemplate design;
    EXPECT_TRUE (design.title.isEmpty());
    EXPECT_TRUE (design.description.isEmpty());
    EXPECT_EQ (design.credit, "Prepared with Quillmere");
    EXPECT_EQ (design.background.getARGB(), 0xff0b1820u);
    EXPECT_EQ (design.text.getARGB(), 0xfff0f6fau);
    EXPECT_EQ (design.accent.getARGB(), 0xff00c6e8u);
    EXPECT_TRUE (design.backgroundImage.isNull());
    EXPECT_TRUE (design.logo.isNull());
}

TEST (DecentTemplateFile, WriteAndReadReturnTheSameDesign)
{
    test::TempFolder folder;
    const auto design = richDesign();
    const auto file = folder / "Mine.qmdstemplate";
    writeDecentTemplate (design, file);

    const auto text = test::readText (file);
    EXPECT_EQ (text.rfind ("<?xml", 0), 0u);
    EXPECT_NE (text.find ("\r\n"), std::string::npos);
    // Colours are written in lower case with all eight digits, alpha included, even when the alpha
    // is as low as 12.
    EXPECT_NE (text.find ("background=\"12345678\""), std::string::npos);
    EXPECT_NE (text.find ("accent=\"80ff0000\""), std::string::npos);
    // One name in the folder also shows that saving left no temporary file behind.
    EXPECT_EQ (folderNames (folder.path()), std::vector<std::string> { "Mine.qmdstemplate" });

    const auto read = readDecentTemplate (file);
    EXPECT_EQ (read.title, design.title);
    // The line break and the tab must come back as they were; a parser would turn them into spaces
    // if they stood unescaped in an attribute.
    EXPECT_EQ (read.description, design.description);
    EXPECT_EQ (read.credit, design.credit);
    EXPECT_EQ (read.background, design.background);
    EXPECT_EQ (read.text, design.text);
    EXPECT_EQ (read.accent, design.accent);
    EXPECT_TRUE (test::samePixels (read.backgroundImage, design.backgroundImage));
    EXPECT_TRUE (test::samePixels (read.logo, design.logo));
}

TEST (DecentTemplateFile, DesignWithoutImagesKeepsBothChildrenEmpty)
{
    test::TempFolder folder;
    const auto file = folder / "Plain.qmdstemplate";
    writeDecentTemplate (DecentTemplate {}, file);

    // Parsed with JUCE directly, so the file's structure is checked without relying on
    // readDecentTemplate.
    const auto root = juce::parseXML (juce::String::fromUTF8 (test::readText (file).c_str()));
    ASSERT_NE (root, nullptr);
    EXPECT_EQ (root->getIntAttribute ("version"), 1);
    for (const char* child : { "backgroundImage", "logo" })
    {
        // An absent image is written as an empty element, not left out, although the reader
        // accepts either form.
        ASSERT_NE (root->getChildByName (child), nullptr) << child;
        EXPECT_TRUE (root->getChildByName (child)->getAllSubText().isEmpty()) << child;
    }

    const auto read = readDecentTemplate (file);
    EXPECT_EQ (read.credit, "Prepared with Quillmere");
    EXPECT_TRUE (read.backgroundImage.isNull());
    EXPECT_TRUE (read.logo.isNull());
}

TEST (DecentTemplateFile, ReadsWhatOthersMayHaveWritten)
{
    test::TempFolder folder;
    const auto file = folder / "t.qmdstemplate";

    // Upper-case colours, no credit, no image children at all.
    test::writeText (file, templateText (R"(version="1" title="T" background="FF0B1820" text="Ff00Aa00" accent="00000000")", ""));
    auto read = readDecentTemplate (file);
    EXPECT_EQ (read.title, "T");
    // A missing credit is read as empty and is not replaced by the default of a new record, so a
    // template can do without one.
    EXPECT_TRUE (read.credit.isEmpty());
    EXPECT_EQ (read.background.getARGB(), 0xff0b1820u);
    EXPECT_EQ (read.text.getARGB(), 0xff00aa00u);
    // Fully transparent is a valid colour; zero is not treated as a missing value.
    EXPECT_EQ (read.accent.getARGB(), 0u);
    EXPECT_TRUE (read.backgroundImage.isNull());

    // A JPEG is read as well as a PNG, transparency survives, and line breaks inside the encoding are tolerated.
    juce::Image translucent (juce::Image::ARGB, 4, 3, true);
    // The image starts out cleared, so pixels not set here stay fully transparent and can be
    // checked as such below.
    translucent.setPixelAt (1, 1, juce::Colours::red);
    translucent.setPixelAt (2, 1, juce::Colours::blue.withAlpha ((juce::uint8) 0x80));
    auto jpegBytes = juce::MemoryOutputStream();
    juce::JPEGImageFormat().writeImageToStream (test::makeImage (16, 8, [] (int, int) { return juce::Colours::orange; }), jpegBytes);
    auto jpegText = juce::MemoryBlock (jpegBytes.getData(), jpegBytes.getDataSize()).toBase64Encoding().toStdString();
    // Splits the encoding in the middle with a line break and an indent, as an editor that wraps
    // long lines might.
    jpegText.insert (jpegText.size() / 2, "\r\n  ");
    test::writeText (file, templateText ("version=\"1\" " + defaultColours,
                                         "<backgroundImage>" + jpegText + "</backgroundImage><logo>" + encodedImage (translucent) + "</logo>"));
    read = readDecentTemplate (file);
    EXPECT_EQ (read.backgroundImage.getWidth(), 16);
    EXPECT_EQ (read.backgroundImage.getHeight(), 8);
    // JPEG is lossy, so the orange's red of 255 is compared with a tolerance.
    EXPECT_NEAR (read.backgroundImage.getPixelAt (5, 5).getRed(), 255, 8);
    ASSERT_EQ (read.logo.getWidth(), 4);
    EXPECT_EQ (read.logo.getPixelAt (0, 0).getAlpha(), 0);
    EXPECT_EQ (read.logo.getPixelAt (1, 1), juce::Colours::red);
    EXPECT_NEAR (read.logo.getPixelAt (2, 1).getAlpha(), 0x80, 1);
    EXPECT_NEAR (read.logo.getPixelAt (2, 1).getBlue(), 0xff, 6); // premultiplied at half alpha: rounding
    EXPECT_TRUE (read.logo.hasAlphaChannel());

    // A progressive JPEG, and a PNG carrying text, gamma and private chunks.
    const auto png = [] {
        // The stream dies with the lambda, so its bytes are copied into a vector that outlives it.
        juce::MemoryOutputStream out;
        juce::PNGImageFormat().writeImageToStream (test::makeImage (5, 4, [] (int x, int) { return x < 2 ? juce::Colours::green : juce::Colours::white; }), out);
        return std::vector<uint8_t> ((const uint8_t*) out.getData(), (const uint8_t*) out.getData() + out.getDataSize());
    }();
    test::writeText (file, templateText ("version=\"1\" " + defaultColours,
                                         "<backgroundImage>" + encodedBytes (test::progressiveJpeg (48, 40)) + "</backgroundImage><logo>"
                                         + encodedBytes (withAncillaryChunks (png)) + "</logo>"));
    read = readDecentTemplate (file);
    EXPECT_EQ (read.backgroundImage.getWidth(), 48);
    EXPECT_NEAR (read.backgroundImage.getPixelAt (40, 0).getRed(), 160, 12);
    ASSERT_EQ (read.logo.getWidth(), 5);
    EXPECT_EQ (read.logo.getPixelAt (1, 3), juce::Colours::green);

    // A GIF, as image editors and the web hand them out, with a transparent colour.
    test::TestGif gif;
    gif.screenWidth = gif.width = 6;
    gif.screenHeight = gif.height = 5;
    gif.globalPalette = { juce::Colours::green, juce::Colours::white, juce::Colours::black, juce::Colours::yellow };
    // Fills the 6 x 5 picture with 30 indices that run 0, 1, 2, 3 and repeat, so the first row
    // starts green, white, black, yellow.
    for (int i = 0; i < 30; ++i)
        gif.indices.push_back (static_cast<uint8_t> (i % 4));
    gif.transparentIndex = 1;
    test::writeText (file, withBackground (encodedBytes (gif.encode())));
    read = readDecentTemplate (file);
    ASSERT_EQ (read.backgroundImage.getWidth(), 6);
    EXPECT_EQ (read.backgroundImage.getHeight(), 5);
    EXPECT_EQ (read.backgroundImage.getPixelAt (0, 0), juce::Colours::green);
    // Index 1 is white in the palette but is marked transparent, so only its alpha matters here.
    EXPECT_EQ (read.backgroundImage.getPixelAt (1, 0).getAlpha(), 0);
    EXPECT_EQ (read.backgroundImage.getPixelAt (3, 0), juce::Colours::yellow);
}

// Each case is a whole template file with the message it must produce. The colour cases keep the
// version valid and the image cases keep both version and colours valid, so the message points to
// the part under test.
TEST (DecentTemplateFile, RefusesWhatIsNotAUsableTemplate)
{
    // A complete, decodable picture, refused for its width alone.
    const auto wideImage = encodedImage (test::makeImage (5000, 100, [] (int, int) { return juce::Colours::red; }));
    std::string deepNesting = templateText ("version=\"1\" " + defaultColours, std::string (200000 * 3, ' '));
    // Each pass turns the first run of three spaces into an opening tag of the same length, so
    // nothing shifts. After 200,000 passes that many elements are nested, none of them closed,
    // deep enough to exhaust the stack of a parser that recurses without a limit.
    for (size_t i = 0; i < 200000; ++i)
        deepNesting.replace (deepNesting.find ("   "), 3, "<a>");

    const auto pngBytes = [] {
        juce::MemoryOutputStream out;
        juce::PNGImageFormat().writeImageToStream (test::makeImage (64, 64, [] (int x, int y) { return juce::Colour ((juce::uint8) x, (juce::uint8) y, 9); }), out);
        return std::vector<uint8_t> ((const uint8_t*) out.getData(), (const uint8_t*) out.getData() + out.getDataSize());
    }();
    auto truncatedPng = pngBytes;
    // The signature and header survive the cut, so the declared size still reads as 64 x 64 and
    // only decoding can reveal the damage.
    truncatedPng.resize (pngBytes.size() / 2);
    auto damagedPng = pngBytes;
    // Flips bits in one byte and leaves the length alone, so the header still looks right.
    damagedPng[damagedPng.size() / 2] ^= 0x5a;
    auto jpegWithoutScan = jpegHeader (16, 16);
    // Keeps the 39 bytes up to the end of the frame header: the size is declared, but no picture
    // data follows.
    jpegWithoutScan.resize (39);
    test::TestGif small;
    small.screenWidth = small.width = 2;
    small.screenHeight = small.height = 1;
    small.globalPalette = test::testPalette (2);
    small.indices = { 0, 1 };
    // The file is encoded first and patched afterwards, so everything except the screen width
    // stays well formed. 5000 is split into 136 and 19, low byte first, since 19 x 256 + 136 =
    // 5000.
    auto wideGif = small.encode();
    wideGif[6] = 5000 & 0xff; // the screen's declared width; the picture stays 2 x 1
    wideGif[7] = 5000 >> 8;

    struct Case { const char* what; std::string text; const char* message; };
    // The encoding cases differ in small ways: "ABCD" has no count and dot, "5.AAAA" promises five
    // bytes where four characters hold only three, and "3.AB/D" has the right length but uses a
    // slash, which JUCE's alphabet lacks. Wrong text gives "Invalid template image", while text
    // that decodes to unusable bytes gives the message about dimensions.
    const Case cases[] = {
        { "not XML", "hello", "Unsupported Quillmere template" },
        { "version 2", templateText ("version=\"2\" " + defaultColours), "Unsupported Quillmere template" },
        { "no version", templateText (defaultColours), "Unsupported Quillmere template" },
        { "other root", templateText ("version=\"1\" " + defaultColours, "", "DecentTemplate"), "Unsupported Quillmere template" },
        { "entity expansion", "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY a \"aaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]>"
                              + templateText ("version=\"1\" title=\"&b;\" " + defaultColours), "Unsupported Quillmere template" },
        { "deep nesting", deepNesting, "Unsupported Quillmere template" },
        { "comments inside start tags", test::templateWithCommentsInTags (20000), "Unsupported Quillmere template" },
        { "processing instruction inside the root", test::templateWithInstructionInRoot(), "Unsupported Quillmere template" },
        { "bad UTF-8", templateText ("version=\"1\" title=\"\xc3\" " + defaultColours), "Unsupported Quillmere template" },
        { "seven digits", templateText (R"(version="1" background="ff0b182" text="fff0f6fa" accent="ff00c6e8")"), "Invalid template colour" },
        { "not hexadecimal", templateText (R"(version="1" background="ff0b1820" text="fff0f6fg" accent="ff00c6e8")"), "Invalid template colour" },
        { "prefixed", templateText (R"(version="1" background="ff0b1820" text="fff0f6fa" accent="0x00c6e8")"), "Invalid template colour" },
        { "no accent", templateText (R"(version="1" background="ff0b1820" text="fff0f6fa")"), "Invalid template colour" },
        { "no count", withBackground ("ABCD"), "Invalid template image" },
        { "count too large for the text", withBackground ("999999999999.AAAA"), "Invalid template image" },
        { "negative count", withBackground ("-3.AAAA"), "Invalid template image" },
        { "count and groups disagree", withBackground ("5.AAAA"), "Invalid template image" },
        { "character outside the alphabet", withBackground ("3.AB/D"), "Invalid template image" },
        { "bytes that are no image", withBackground (encodedBytes ({ 'h', 'e', 'l', 'l', 'o' })), "Invalid template image dimensions" },
        { "image too wide", withBackground (wideImage), "Invalid template image dimensions" },
        { "PNG declaring a huge size", withBackground (encodedBytes (pngHeader (100000, 100000))), "Invalid template image dimensions" },
        { "PNG declaring 4097 rows", withBackground (encodedBytes (pngHeader (16, 4097))), "Invalid template image dimensions" },
        { "PNG declaring no pixels", withBackground (encodedBytes (pngHeader (0, 16))), "Invalid template image dimensions" },
        { "broken PNG of a fine size", withBackground (encodedBytes (pngHeader (16, 16))), "Invalid template image dimensions" },
        { "truncated PNG", withBackground (encodedBytes (truncatedPng)), "Invalid template image dimensions" },
        { "damaged PNG", withBackground (encodedBytes (damagedPng)), "Invalid template image dimensions" },
        { "GIF without colours", withBackground (encodedBytes (gifHeader (1, 1))), "Invalid template image dimensions" },
        { "GIF picture beyond its screen", withBackground (encodedBytes (gifHeader (60000, 60000))), "Invalid template image dimensions" },
        { "GIF screen 5000 wide", withBackground (encodedBytes (wideGif)), "Invalid template image dimensions" },
        { "JPEG without its scan", withBackground (encodedBytes (jpegWithoutScan)), "Invalid template image dimensions" },
        { "JPEG declaring a huge size", withBackground (encodedBytes (jpegHeader (60000, 60000))), "Invalid template image dimensions" },
        { "PNG claiming a 2 GB text chunk", withBackground (encodedBytes (test::pngWithHugeTextClaim())), "Invalid template image dimensions" },
        { "JPEG of 20,000 empty scans", withBackground (encodedBytes (test::jpegWithEmptyScans (20000))), "Invalid template image dimensions" },
    };

    test::TempFolder folder;
    for (const auto& c : cases)
    {
        // The same name is used for every case, so each write replaces the text of the one before.
        const auto file = folder / "t.qmdstemplate";
        test::writeText (file, c.text);
        EXPECT_EQ (errorMessageOf ([&] { readDecentTemplate (file); }), c.message) << c.what;
    }
}

TEST (DecentTemplateFile, LimitsOfSize)
{
    test::TempFolder folder;
    const auto file = folder / "big.qmdstemplate";
    test::writeText (file, "");
    // Resizing sets the length without building the content in memory; the added bytes read as
    // zero. One byte over the limit must be refused for its size.
    fs::resize_file (file, (uintmax_t) maxDecentTemplateFileBytes + 1);
    EXPECT_EQ (errorMessageOf ([&] { readDecentTemplate (file); }), "Template is too large");

    // At the limit the size is accepted; the zero bytes are then no template.
    fs::resize_file (file, (uintmax_t) maxDecentTemplateFileBytes);
    EXPECT_EQ (errorMessageOf ([&] { readDecentTemplate (file); }), "Unsupported Quillmere template");

    // A file that is not there gets its own message, not the one for a bad template.
    EXPECT_EQ (errorMessageOf ([&] { readDecentTemplate (folder / "missing.qmdstemplate"); }), "Cannot read template file");

    // "1." adds two characters to limit - 1 letters, which makes the text exactly one character
    // too long.
    const auto tooLong = juce::String ("1.") + juce::String::repeatedString ("A", maxTemplateImageTextLength - 1);
    EXPECT_EQ (errorMessageOf ([&] { decodeTemplateImage (tooLong); }), "Invalid template image");
    // Empty text and a null image stand for each other in both directions without an error, which
    // is how a design without pictures survives a save and a load.
    EXPECT_TRUE (decodeTemplateImage ({}).isNull());
    EXPECT_TRUE (encodeTemplateImage ({}).isEmpty());
}

TEST (DecentTemplateFile, SavingNeverReplacesAndLeavesNothingBehindOnFailure)
{
    test::TempFolder folder;
    const auto file = folder / "Mine.qmdstemplate";

    // A file already at the name stops the save, and its content has to stay exactly as it was.
    test::writeText (file, "someone else's");
    EXPECT_EQ (errorMessageOf ([&] { writeDecentTemplate (richDesign(), file); }),
               "Choose a new template name; existing files are preserved.");
    EXPECT_EQ (test::readText (file), "someone else's");
    EXPECT_EQ (folderNames (folder.path()), std::vector<std::string> { "Mine.qmdstemplate" });
    // Frees the name, so the next save gets past the early check and reaches the move.
    fs::remove (file);

    // A file that appears between the check and the move is kept.
    {
        test::FaultyFileSystem faulty;
        // The hook puts a file at the destination when the move is requested, after the early
        // check found the name free. Only a move that refuses to replace can protect that file.
        faulty.onCall = [&] (const std::string& operation, const fs::path&) {
            if (operation == "moveNoReplace")
                test::writeText (file, "arrived meanwhile");
        };
        // Caught by hand because the error code is checked as well as the message.
        try
        {
            writeDecentTemplate (richDesign(), file, faulty);
            ADD_FAILURE() << "the save succeeded";
        }
        catch (const std::system_error& e)
        {
            // Only the start is compared, since std::system_error appends the system's own wording
            // for the code.
            EXPECT_EQ (std::string (e.what()).rfind ("Cannot create new output; existing files are preserved", 0), 0u) << e.what();
            EXPECT_EQ (e.code().value(), EEXIST);
        }
        EXPECT_EQ (test::readText (file), "arrived meanwhile");
        EXPECT_EQ (folderNames (folder.path()), std::vector<std::string> { "Mine.qmdstemplate" });
        fs::remove (file);
    }

    // A null message marks the case whose text ends in system wording and is therefore compared by
    // its beginning.
    struct Fault { const char* what; std::function<void (test::FaultyFileSystem&)> set; const char* message; };
    // The faults follow the save through its steps. Creating, writing and flushing share one
    // message, while a failed move has its own, because only then is the final name involved. A
    // budget of 10 bytes runs out long before a template is written.
    const Fault faults[] = {
        { "disk full", [] (auto& f) { f.writeBudget = 10; }, "Cannot save template" },
        { "flush fails", [] (auto& f) { f.flushError = EIO; }, "Cannot save template" },
        { "cannot create", [] (auto& f) { f.createError = EACCES; }, "Cannot save template" },
        { "move fails", [] (auto& f) { f.moveNoReplaceError = EXDEV; }, nullptr },
    };
    for (const auto& fault : faults)
    {
        // A new object for each case, so a fault set earlier cannot carry over.
        test::FaultyFileSystem faulty;
        fault.set (faulty);
        const auto message = errorMessageOf ([&] { writeDecentTemplate (richDesign(), file, faulty); });
        if (fault.message != nullptr)
            EXPECT_EQ (message, fault.message) << fault.what;
        else
            EXPECT_EQ (message.rfind ("Cannot create new output; existing files are preserved: ", 0), 0u) << fault.what << ": " << message;
        // Whatever had been written before the failure must be gone. The next case relies on it
        // too, since a leftover at the name would trigger the check for existing files instead.
        EXPECT_TRUE (folderNames (folder.path()).empty()) << fault.what;
    }

    EXPECT_EQ (errorMessageOf ([&] { writeDecentTemplate (richDesign(), folder / "no such folder" / "x.qmdstemplate"); }),
               "Cannot save template");
    // Common file systems allow 255 bytes in a name, so 300 letters cannot be stored. The person
    // gets advice they can act on instead of the general message.
    EXPECT_EQ (errorMessageOf ([&] { writeDecentTemplate (richDesign(), folder / (std::string (300, 'n') + ".qmdstemplate")); }),
               "The template name is too long for this file system; choose a shorter name.");
    EXPECT_TRUE (folderNames (folder.path()).empty());
}

TEST (DecentTemplateFile, AMoveThatLandedButWasNotMadeDurableLeavesWhatLiesAtTheName)
{
    // The template's move lands, but its folder cannot be flushed. From then
    // on what lies at its name may be a file the person renamed there in
    // that moment: nothing is removed by that name, and the message says
    // that the template is in place but may not survive a power failure.
    for (const bool replacedByTheirs : { false, true })
    {
        // Both rounds run the same checks, so the trace tells which one failed.
        SCOPED_TRACE (replacedByTheirs ? "the person renamed their own file over the name" : "untouched");
        test::TempFolder folder;
        const auto file = folder / "Mine.qmdstemplate";
        test::FaultyFileSystem faulty;
        // The fault applies only once the move has happened; before that the save runs normally,
        // and the template really is at its name.
        faulty.folderFlushErrorAfterMove = EIO;
        // Captures by reference, which works because the hook runs inside writeDecentTemplate
        // while all of these variables are still alive.
        faulty.afterMove = [&]
        {
            if (! replacedByTheirs)
                return;
            test::writeText (folder / "Theirs.qmdstemplate", "their template");
            // An ordinary rename replaces the template that just landed, so from here the name
            // belongs to a different file.
            fs::rename (folder / "Theirs.qmdstemplate", file);
        };
        // The save still reports an error although the file is there, so a caller must not take
        // the exception to mean that nothing was written.
        EXPECT_EQ (errorMessageOf ([&] { writeDecentTemplate (richDesign(), file, faulty); }),
                   "The new output is in place but could not be made durable; it may be lost if the power fails "
                   "now: Input/output error");
        ASSERT_TRUE (fs::exists (file));
        // If their file took the name it must be untouched; otherwise the template has to be
        // complete enough to read back.
        if (replacedByTheirs)
            EXPECT_EQ (test::readText (file), "their template");
        else
            EXPECT_EQ (readDecentTemplate (file).credit, richDesign().credit);
        // Exactly one name in either round: the temporary file is gone, and cleaning up did not
        // remove the file in place.
        EXPECT_EQ (folderNames (folder.path()), std::vector<std::string> { "Mine.qmdstemplate" });
    }
}
}
