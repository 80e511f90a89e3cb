/*
 * Checks the text stage that comes before SFZ parsing: removing comments, replacing macros,
 * following includes and limiting the size of the result. stripSfzComments and expandSfzMacros are
 * called directly, while SfzFolder writes real files and runs loadSfzText on them, which combines
 * both. Macros live in the SfzLoadContext, so a definition in an included file holds for the lines
 * after the include. Expected outputs are compared byte for byte, line ends included.
 */
#include "import/SfzText.h"

#include "tests/support/ErrorMessage.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

namespace quillmere
{
namespace
{
using test::errorMessageOf;
namespace fs = std::filesystem;

constexpr size_t mebibyte = 1048576;

// Creates absent parent folders and writes in binary mode, so byte order marks and CRLF reach the
// disk unchanged. The result is the very reference passed in, so a caller that passes a temporary
// must copy it within the same statement.
const fs::path& writeText (const fs::path& path, const std::string& text)
{
    fs::create_directories (path.parent_path());
    std::ofstream out (path, std::ios::binary | std::ios::trunc);
    out << text;
    return path;
}

/** An instrument folder inside a temporary folder, so that tests can also
    put files in folders beside it. */
struct SfzFolder
{
    test::TempFolder temp;
    // Only a path at first; the folder appears on disk with the first write(). It is built from
    // temp, which must therefore be declared before it.
    fs::path folder = temp / "Instrument";

    fs::path write (const std::string& name, const std::string& text) { return writeText (folder / name, text); }

    // Uses a fresh context per call, so macros defined by one program do not leak into the next.
    std::string load (const std::string& name)
    {
        SfzLoadContext context;
        return loadSfzText (context, folder / name, 0);
    }

    std::string failure (const std::string& name)
    {
        return errorMessageOf ([&] { load (name); });
    }
};

// A line comment goes but its line feed stays; a block comment leaves its line feeds and one
// blank, so "a" and "b" do not join into one word. Comment marks inside quotes are plain text.
TEST (SfzText, StripsCommentsButNotQuotedText)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        { "sample=a.wav // remark\nkey=60", "sample=a.wav \nkey=60" },
        { "label_cc1=\"a // b /* c\"\n", "label_cc1=\"a // b /* c\"\n" },
        { "a/* one\ntwo */b", "a\n b" },
        { "key=60 // runs to the end", "key=60 " },
        { "end */ outside", "end */ outside" },
        { "\"x\"// y\n\"", "\"x\"\n\"" },
    };
    // Stops one short: the last pair ends inside an open quote and must throw, which is checked
    // below.
    for (size_t i = 0; i + 1 < cases.size(); ++i)
        EXPECT_EQ (stripSfzComments (cases[i].first), cases[i].second) << cases[i].first;

    EXPECT_EQ (errorMessageOf ([] { stripSfzComments ("a /* b\n"); }), "SFZ: Unclosed comment or quote");
    EXPECT_EQ (errorMessageOf ([&] { stripSfzComments (cases.back().first); }), "SFZ: Unclosed comment or quote");
}

// Replaced text is scanned again until no macro is left, so one value may use another. A limit on
// replacements ends definitions that feed themselves.
TEST (SfzText, ExpandsMacrosRepeatedlyAndBoundsTheWork)
{
    SfzLoadContext context;
    context.macros = { { "$A", "B" }, { "$B", "ok" }, { "$PAIR", "$ONE$ONE" }, { "$ONE", "1" },
                       { "$SELF", "x$SELF" }, { "$KEY", "60" } };

    EXPECT_EQ (expandSfzMacros (context, "key=$KEY lokey=$KEY"), "key=60 lokey=60");
    // Takes three replacements: $PAIR becomes $ONE$ONE, then each $ONE becomes 1.
    EXPECT_EQ (expandSfzMacros (context, "v=$PAIR"), "v=11");
    // The replacement can complete a name that starts before it.
    EXPECT_EQ (expandSfzMacros (context, "$$A"), "ok");
    // A dollar sign without a letter after it is no macro and stays as it is.
    EXPECT_EQ (expandSfzMacros (context, "cost $5 and $"), "cost $5 and $");
    // The longest possible name is taken, so $KEYS is unknown and not $KEY followed by an S.
    EXPECT_EQ (errorMessageOf ([&] { expandSfzMacros (context, "key=$KEYS"); }), "SFZ: Unknown macro $KEYS");
    EXPECT_EQ (errorMessageOf ([&] { expandSfzMacros (context, "$SELF"); }), "SFZ: Recursive/too many macros");

    std::string thirtyOne, thirtyTwo;
    for (int i = 0; i < 31; ++i)
        thirtyOne += "$ONE ";
    thirtyTwo = thirtyOne + "$ONE";
    // Each "$ONE " shrinks to two characters, 31 * 2 = 62. Earlier calls used the same context, so
    // the count starts anew with each call; the 32nd replacement in one call is refused.
    EXPECT_EQ (expandSfzMacros (context, thirtyOne).size(), 62u);
    EXPECT_EQ (errorMessageOf ([&] { expandSfzMacros (context, thirtyTwo); }), "SFZ: Recursive/too many macros");

    // At most two replacements are involved, far below the count limit, so it is the size that
    // stops this one.
    context.macros["$BIG"] = std::string (3 * mebibyte, 'x');
    EXPECT_EQ (errorMessageOf ([&] { expandSfzMacros (context, "$BIG$BIG"); }), "SFZ: Macro expansion too large");
}

// Covers one program with nested and repeated includes. Including a file twice in a row is
// allowed; only a file that is still being read counts as recursive.
TEST (SfzText, LoadsDefinesIncludesAndPlainLines)
{
    SfzFolder sfz;
    // The value of $PATH holds a blank, so a definition runs to the end of its line. In $PATH.wav
    // the dot ends the name.
    sfz.write ("Common/defs.sfzh", "#define $ROOT 48\n#define $PATH Samples/Soft Piano\n");
    sfz.write ("Common/group.sfzh", "<group> lokey=$ROOT\n#include \"../Common/region.sfzh\"\n");
    sfz.write ("Common/region.sfzh", "<region> sample=$PATH.wav");
    sfz.write ("piano.sfz", std::string ("\xEF\xBB\xBF") + "// header comment\n"
                                                          "  #include \"Common\\defs.sfzh\"  \n"
                                                          "<global> /* volume=-3 */ pitch_keycenter=$ROOT\r\n"
                                                          "   \n"
                                                          "#include \"Common/group.sfzh\"\n"
                                                          "#include \"Common/group.sfzh\"\n"
                                                          "#define $ROOT 50\n"
                                                          "<region> key=$ROOT\n");

    // Directive lines leave no output, while the comment line leaves an empty one. The byte order
    // mark is dropped, the carriage return stays, and region.sfzh gains the line feed it lacks.
    // $ROOT is 48 until redefined, so only the last region gets 50. That second definition also
    // shows that its name is not expanded first.
    EXPECT_EQ (sfz.load ("piano.sfz"), "\n"
                                       "<global>   pitch_keycenter=48\r\n"
                                       "   \n"
                                       "<group> lokey=48\n"
                                       "<region> sample=Samples/Soft Piano.wav\n"
                                       "<group> lokey=48\n"
                                       "<region> sample=Samples/Soft Piano.wav\n"
                                       "<region> key=50\n");

    // A macro may name the include.
    sfz.write ("named.sfz", "#define $INC \"Common/region.sfzh\"\n#define $PATH x\n#include $INC\n");
    // The quotes come from the macro's value, so an include line is expanded before its filename
    // is read.
    EXPECT_EQ (sfz.load ("named.sfz"), "<region> sample=x.wav\n");

    // Includes and defines inside comments do nothing.
    sfz.write ("commented.sfz", "/*\n#include \"missing.sfzh\"\n*/ // #define $X\n<region>\n");
    // The block comment leaves two line feeds and a blank, followed by the blank before the line
    // comment. Comments go before directives are looked for.
    EXPECT_EQ (sfz.load ("commented.sfz"), "\n\n  \n<region>\n");
}

// Each error needs its own message. "#includes" counts as a malformed include, since it begins
// with that word, while other unknown directives are unsupported. Macro names need a dollar sign,
// then no digit first and no dash.
TEST (SfzText, RefusesBrokenDirectivesWithTheirMessages)
{
    SfzFolder sfz;
    // weakly_canonical resolves links in the part that exists and accepts a missing rest; here the
    // Instrument folder has not been written yet. Error messages carry the path in this form.
    const auto missing = fs::weakly_canonical (sfz.folder) / "missing.sfzh";
    const std::vector<std::pair<std::string, std::string>> cases = {
        { "#include missing.sfzh", "Use a quoted include filename" },
        { "#include \"\"", "Use a quoted include filename" },
        { "#include \"missing.sfzh\"", "Cannot open " + missing.u8string() },
        { "#include \"self.sfz\"", "Recursive include self.sfz" },
        { "#includes \"x\"", "Use a quoted include filename" },
        { "#if 1", "Unsupported preprocessor directive" },
        { "  #pragma once", "Unsupported preprocessor directive" },
        { "#define $NOVALUE", "Invalid #define" },
        { "#define NAME 1", "Invalid macro name" },
        { "#define $9 1", "Invalid macro name" },
        { "#define $A-B 1", "Invalid macro name" },
        { "<region> key=$UNDEFINED", "Unknown macro $UNDEFINED" },
        { "#define $LOOP $LOOP\n<region> key=$LOOP", "Recursive/too many macros" },
        { "<region> label_x=\"open", "Unclosed comment or quote" },
    };
    for (const auto& [text, message] : cases)
    {
        SCOPED_TRACE (text);
        // Rewritten for each case under the same name, which the recursive include case relies on.
        sfz.write ("self.sfz", text + "\n");
        EXPECT_EQ (sfz.failure ("self.sfz"), "SFZ: " + message);
    }
    EXPECT_EQ (sfz.failure ("absent.sfz"), "SFZ: Cannot open " + (fs::weakly_canonical (sfz.folder) / "absent.sfz").u8string());

    // A file that includes itself through another one is caught as well.
    sfz.write ("a.sfz", "#include \"b.sfzh\"\n");
    // Neither file includes itself, so the loader must remember all files still being read, not
    // just the current one.
    sfz.write ("b.sfzh", "#include \"a.sfz\"\n");
    EXPECT_EQ (sfz.failure ("a.sfz"), "SFZ: Recursive include a.sfz");
}

TEST (SfzText, LimitsIncludeDepth)
{
    SfzFolder sfz;
    // Writes a chain of 16 files, level0 to level15, each including the next; that is the deepest
    // nesting allowed.
    for (int level = 0; level < 16; ++level)
        sfz.write ("level" + std::to_string (level) + ".sfz",
                   level == 15 ? "<region> deepest\n" : "#include \"level" + std::to_string (level + 1) + ".sfz\"\n");
    EXPECT_EQ (sfz.load ("level0.sfz"), "<region> deepest\n");

    sfz.write ("level15.sfz", "#include \"level16.sfz\"\n");
    // The seventeenth file exists, so the refusal is about depth and not about a file that cannot
    // be opened.
    sfz.write ("level16.sfz", "<region>\n");
    EXPECT_EQ (sfz.failure ("level0.sfz"), "SFZ: Include nesting exceeds 16");
}

TEST (SfzText, LimitsTheTextItReadsAndProduces)
{
    SfzFolder sfz;
    std::string fourMiB (4 * mebibyte, 'x');
    // Ending in a line feed keeps the output at exactly 4 MiB, since loading would otherwise add
    // one byte. Exactly the limit is accepted, one byte more is not.
    fourMiB.back() = '\n';
    sfz.write ("exact.sfz", fourMiB);
    EXPECT_EQ (sfz.load ("exact.sfz").size(), 4 * mebibyte);

    sfz.write ("over.sfz", fourMiB + "x");
    EXPECT_EQ (sfz.failure ("over.sfz"), "SFZ: SFZ text exceeds 4 MiB");

    sfz.write ("two.sfzh", std::string (2 * mebibyte, '\n'));
    // Each file is below the limit, but 2 + 3 MiB together are not: the program's own text counts
    // along with its includes.
    sfz.write ("three.sfz", "#include \"two.sfzh\"\n" + std::string (3 * mebibyte, '\n'));
    EXPECT_EQ (sfz.failure ("three.sfz"), "SFZ: Includes exceed 4 MiB");

    // Two includes of one file count twice.
    sfz.write ("twice.sfz", "#include \"two.sfzh\"\n#include \"two.sfzh\"\n");
    // Two times 2 MiB is exactly the limit; the 40 bytes of the program itself push the total over
    // it.
    EXPECT_EQ (sfz.failure ("twice.sfz"), "SFZ: Includes exceed 4 MiB");

    // The file is only about 1 MiB, but four expanded lines with their line feeds make 4 MiB and 4
    // bytes, so the output needs a limit apart from the input.
    sfz.write ("grows.sfz", "#define $M " + std::string (mebibyte, 'm') + "\n$M\n$M\n$M\n$M\n");
    EXPECT_EQ (sfz.failure ("grows.sfz"), "SFZ: Expanded SFZ exceeds 4 MiB");
}

TEST (SfzText, IncludesResolveRelativeToTheIncludingFileOrAbsolute)
{
    // Libraries keep their programs in one folder and shared headers in a
    // sibling folder beside it.
    SfzFolder sfz;
    // The nested include starts from Common, the folder of this header, not from the program's
    // folder. Leaving the instrument folder through ".." is allowed.
    const auto common = writeText (sfz.temp / "Common" / "env.sfzh", "ampeg_release=0.5\n#include \"../Common/Deeper/key.sfzh\"\n");
    writeText (sfz.temp / "Common" / "Deeper" / "key.sfzh", "key=60\n");
    sfz.write ("Sub/inner.sfzh", "#include \"../shared.sfzh\"\n");
    sfz.write ("shared.sfzh", "<group>\n");

    struct Case
    {
        std::string name;
        std::string expected;
    };
    const Case cases[] = {
        { "Sub/inner.sfzh", "<group>\n" },
        { "../Common/env.sfzh", "ampeg_release=0.5\nkey=60\n" },
        { "..\\Common\\env.sfzh", "ampeg_release=0.5\nkey=60\n" },
        { "Sub/../../Common/Deeper/key.sfzh", "key=60\n" },
        { common.u8string(), "ampeg_release=0.5\nkey=60\n" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The lines around the include show that its text lands in place and that reading goes on
        // after it.
        sfz.write ("program.sfz", "<global>\n#include \"" + c.name + "\"\n<region>\n");
        EXPECT_EQ (sfz.load ("program.sfz"), "<global>\n" + c.expected + "<region>\n");
    }

    // A link is followed like any other path.
    fs::create_symlink (common, sfz.folder / "link.sfzh");
    sfz.write ("linked.sfz", "#include \"link.sfzh\"\n");
    EXPECT_EQ (sfz.load ("linked.sfz"), "ampeg_release=0.5\nkey=60\n");

    // The guards hold wherever the file lies: a header that includes the
    // program that includes it is a cycle, a missing one cannot be opened.
    writeText (sfz.temp / "Common" / "loop.sfzh", "#include \"../Instrument/cycle.sfz\"\n");
    sfz.write ("cycle.sfz", "#include \"../Common/loop.sfzh\"\n");
    EXPECT_EQ (sfz.failure ("cycle.sfz"), "SFZ: Recursive include cycle.sfz");
    sfz.write ("missing.sfz", "#include \"../Common/none.sfzh\"\n");
    // The message shows the resolved path, with the ".." already folded away.
    EXPECT_EQ (sfz.failure ("missing.sfz"), "SFZ: Cannot open " + (fs::weakly_canonical (sfz.temp.path()) / "Common" / "none.sfzh").u8string());

    // A name with a Windows drive is a relative name here, and no such file exists.
    sfz.write ("drive.sfz", "#include \"C:\\Samples\\x.sfzh\"\n");
    // Backslashes become slashes first, so "C:" turns into an ordinary folder name below the
    // program's folder.
    EXPECT_EQ (sfz.failure ("drive.sfz"),
               "SFZ: Cannot open " + (fs::weakly_canonical (sfz.folder) / "C:" / "Samples" / "x.sfzh").u8string());

    // Only plain files are read: a pipe would block, a folder is no text.
    ASSERT_EQ (mkfifo ((sfz.folder / "pipe.sfzh").c_str(), 0600), 0);
    fs::create_directory (sfz.folder / "Folder");
    const auto canonical = fs::weakly_canonical (sfz.folder);
    // Both names exist, yet they get the same message as a missing file.
    for (const std::string name : { "pipe.sfzh", "Folder" })
    {
        sfz.write ("special.sfz", "#include \"" + name + "\"\n");
        EXPECT_EQ (sfz.failure ("special.sfz"), "SFZ: Cannot open " + (canonical / name).u8string());
    }
}
}
}
