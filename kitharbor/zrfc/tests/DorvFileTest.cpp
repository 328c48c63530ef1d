/*
 * Checks how text files are read and written in many encodings, and the conversion and name-lookup
 * functions beneath that. A typical read builds a CDorvFile with a starting code page, opens it,
 * lets a byte order mark or XML declaration replace that page, then reads; a write opens, puts the
 * mark first, then the text, and closes before the raw bytes are compared. The fixture maps C:\t
 * to a folder of the test, so content can be prepared and inspected natively while the tested code
 * uses Windows paths. The ANSI code page is shared state that the fixture resets.
 */
#include <gtest/gtest.h>

#include "kitharbor/zrfc/CodePage.h"
#include "kitharbor/zrfc/DorvFile.h"
#include "kitharbor/zrfc/Unicode.h"
#include "platform/shell/ShellFolders.h"
#include "platform/testsupport/TempDir.h"

#include <string>
#include <vector>

namespace {

using suite::test::readFile;
using suite::test::writeFile;

// Taking ints lets byte values above 0x7F be listed without narrowing errors, and pushing them
// singly keeps NUL bytes, at which a plain literal would be cut off.
std::string bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values)
        s.push_back(static_cast<char>(v));
    return s;
}

std::string narrow(const std::u16string& s) {
    std::string out;
    for (char16_t c : s) {
        char buf[8];
        std::snprintf(buf, sizeof buf, c < 0x80 && c >= 0x20 ? "%c" : "\\u%04X", c);
        out += buf;
    }
    return out;
}

// Files live under the test's folder; the model code sees them as "C:\t\<name>".
class TextFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // The shell root must be in place before a test opens a file, because the C:\t paths are
        // resolved under it; the folder c/t stands for that directory.
        platform::shell::setRoot(suite::test::testFolder());
        std::filesystem::create_directories(suite::test::testFolder() / "c" / "t");
        InitMultiLanguage();
    }
    // The root and the ANSI code page outlive the test object. Without this reset a page such as
    // 932, set by one test, would carry over into the next.
    void TearDown() override {
        platform::shell::resetFolders();
        SetAnsiCodePage(0);
    }
    // Characters are widened one by one with no decoding, so names have to be plain ASCII.
    static std::u16string winPath(const std::string& name) {
        return u"C:\\t\\" + std::u16string(name.begin(), name.end());
    }
    static std::filesystem::path native(const std::string& name) {
        return suite::test::testFolder() / "c" / "t" / name;
    }
    void put(const std::string& name, const std::string& content) { writeFile(native(name), content); }
};

struct RoundTrip {
    const char* name;
    uint32_t ansi;  // the ANSI code page in effect
    std::string file;
    std::u16string text;
    uint32_t codePage;  // what the reader settles on
};

TEST_F(TextFiles, ReadAndWriteBackByteForByte) {
    // Six UTF-16 units: U+1F600 lies outside the basic plane and takes the surrogate pair D83D
    // DE00, while it is a single four-byte unit in UTF-32. This makes the sample catch conversions
    // that count characters instead of units.
    const std::u16string sample = u"a\u20AC\U0001F600\r\n";
    // A file without a mark leaves the reader on the ANSI value it was built with, given here as
    // 65535. In the ansi1252 row, bytes such as 81 and 8D have no character in the code page; they
    // map to the control characters of equal value, which is what lets them be written back
    // unchanged.
    const RoundTrip cases[] = {
        {"utf8", 1252, bytes({0xEF, 0xBB, 0xBF, 0x61, 0xE2, 0x82, 0xAC, 0xF0, 0x9F, 0x98, 0x80, 0x0D, 0x0A}),
         sample, 65001},
        {"utf16le", 1252, bytes({0xFF, 0xFE, 0x61, 0, 0xAC, 0x20, 0x3D, 0xD8, 0x00, 0xDE, 0x0D, 0, 0x0A, 0}),
         sample, 1200},
        {"utf16be", 1252, bytes({0xFE, 0xFF, 0, 0x61, 0x20, 0xAC, 0xD8, 0x3D, 0xDE, 0x00, 0, 0x0D, 0, 0x0A}),
         sample, 1201},
        {"utf32le", 1252,
         bytes({0xFF, 0xFE, 0, 0, 0x61, 0, 0, 0, 0xAC, 0x20, 0, 0, 0x00, 0xF6, 0x01, 0, 0x0D, 0, 0, 0, 0x0A, 0, 0, 0}),
         sample, 12000},
        {"utf32be", 1252,
         bytes({0, 0, 0xFE, 0xFF, 0, 0, 0, 0x61, 0, 0, 0x20, 0xAC, 0, 0x01, 0xF6, 0x00, 0, 0, 0, 0x0D, 0, 0, 0, 0x0A}),
         sample, 12001},
        {"ansi1252", 1252, bytes({0x61, 0x80, 0x81, 0x8D, 0x8F, 0x90, 0x9D, 0xFF, 0x0D, 0x0A}),
         u"a\u20AC\u0081\u008D\u008F\u0090\u009D\u00FF\r\n", 65535},
        {"ansi932", 932, bytes({0x93, 0xFA, 0x96, 0x7B, 0x0D, 0x0A, 0x41}), u"\u65E5\u672C\r\nA", 65535},
        // Short files keep their marks: a 6-byte UTF-16 text and a file that is only a mark.
        {"short16", 1252, bytes({0xFF, 0xFE, 0x61, 0, 0x62, 0}), u"ab", 1200},
        {"onlymark", 1252, bytes({0xEF, 0xBB, 0xBF}), u"", 65001},
        {"empty", 1252, "", u"", 65535},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The ANSI rows depend on this setting: the same reader decodes 93 FA as one Japanese
        // character under 932 but would see two characters under 1252.
        SetAnsiCodePage(c.ansi);
        put(c.name, c.file);

        CDorvFile in(kCodePageAnsi);
        ASSERT_TRUE(in.Open(winPath(c.name), CFile::modeRead));
        in.UseByteOrderMark();
        EXPECT_EQ(in.GetCodePage(), c.codePage);
        std::u16string text;
        // The count is in UTF-16 units and leaves the mark out, so the file that is only a mark
        // gives 0.
        EXPECT_EQ(in.ReadAll(text), c.text.size());
        EXPECT_EQ(text, c.text) << narrow(text);
        in.Close();

        const std::string copy = std::string(c.name) + ".copy";
        // The writer takes over the page the reader settled on, which therefore has to survive
        // Close. With that page both the mark and the text encoding come out as in the source
        // file.
        CDorvFile out(in.GetCodePage());
        ASSERT_TRUE(out.Open(winPath(copy), CFile::modeCreate | CFile::modeWrite));
        // The mark has to go out before any text, since it is only a mark at offset 0. For
        // "onlymark" these three bytes are the whole copy.
        out.WriteByteOrderMark();
        out.WriteString(text);
        out.Close();
        EXPECT_EQ(readFile(native(copy)), c.file);
    }
}

TEST_F(TextFiles, DetectsAndMakesMarks) {
    struct Case { std::string head; bool found; uint32_t cp; size_t length; };
    const Case cases[] = {
        {bytes({0xEF, 0xBB, 0xBF, 0x41}), true, 65001, 3},
        {bytes({0xFF, 0xFE, 0x00, 0x00}), true, 12000, 4},  // never UTF-16 and a NUL
        {bytes({0x00, 0x00, 0xFE, 0xFF}), true, 12001, 4},
        {bytes({0xFF, 0xFE, 0x41, 0x00}), true, 1200, 2},
        {bytes({0xFE, 0xFF, 0x00, 0x41}), true, 1201, 2},
        {bytes({0xEF, 0xBB, 0x41, 0x41}), false, 7, 0},
        {bytes({0xFF}), false, 7, 0},
        {"", false, 7, 0},
    };
    for (const auto& c : cases) {
        // 7 is a marker value: when no mark is found, detection must leave the caller's code page
        // alone, so 7 has to come back.
        uint32_t cp = 7;
        EXPECT_EQ(DetectByteOrderMark(c.head.data(), c.head.size(), cp), c.found);
        EXPECT_EQ(cp, c.cp);
        EXPECT_EQ(GetByteOrderMarkLength(c.head.data(), c.head.size()), c.length);
        if (c.found) {
            EXPECT_EQ(GetByteOrderMarkSize(c.cp), c.length);
            unsigned char mark[4] = {};
            // A mark is written whole or not at all. With room for 2 of the 3 UTF-8 bytes the
            // result is 0, not 2.
            EXPECT_EQ(MakeByteOrderMark(mark, c.length - 1, c.cp), 0u);  // does not fit
            ASSERT_EQ(MakeByteOrderMark(mark, sizeof mark, c.cp), c.length);
            EXPECT_EQ(std::string(reinterpret_cast<char*>(mark), c.length), c.head.substr(0, c.length));
        }
    }
    unsigned char mark[4];
    // Code pages that have no mark give length 0 even though the buffer is large enough.
    EXPECT_EQ(MakeByteOrderMark(mark, 4, 1252), 0u);
    EXPECT_EQ(MakeByteOrderMark(mark, 4, kCodePageAnsi), 0u);

    // The writer puts nothing first for ANSI code pages.
    CDorvFile ansi(1252);
    ASSERT_TRUE(ansi.Open(winPath("m"), CFile::modeCreate | CFile::modeWrite));
    ansi.WriteByteOrderMark();
    ansi.Close();
    EXPECT_EQ(readFile(native("m")), "");
}

TEST_F(TextFiles, SkipsMarksOnlyAtTheStart) {
    put("u8", "\xEF\xBB\xBFhello world");
    CDorvFile f(1252);
    ASSERT_TRUE(f.Open(winPath("u8"), CFile::modeRead));
    EXPECT_TRUE(f.UseByteOrderMark());
    EXPECT_EQ(f.GetCodePage(), 65001u);
    // The return value is the resulting file position, not the number of bytes skipped; that is
    // why the call at offset 5 below answers 5.
    EXPECT_EQ(f.SkipByteOrderMark(), 3u);
    f.Seek(5, CFile::begin);
    EXPECT_EQ(f.SkipByteOrderMark(), 5u);  // not at the start: unchanged
    std::u16string all;
    // The position is 5 at this point, yet the full 11 characters come back: ReadAll starts again
    // from the beginning of the text, behind the mark, and not from the current position.
    EXPECT_EQ(f.ReadAll(all), 11u);
    EXPECT_EQ(all, u"hello world");

    put("plain", "0123456789abc");
    CDorvFile p(1252);
    ASSERT_TRUE(p.Open(winPath("plain"), CFile::modeRead));
    EXPECT_FALSE(p.UseByteOrderMark());
    // With no mark present the page given to the constructor stays in force.
    EXPECT_EQ(p.GetCodePage(), 1252u);
    EXPECT_EQ(p.SkipByteOrderMark(), 0u);
}

TEST_F(TextFiles, WritesEveryLineEndAsCrLf) {
    struct Case { std::u16string text; bool endLine; uint32_t cp; std::string expected; };
    // CR LF and LF CR each count as one line end, but CR CR and LF LF count as two, so "a\r\rb"
    // gets an empty line in between. The endLine flag adds a line end only where the text does not
    // already finish with one; an empty text therefore becomes a single CR LF. Line ends are
    // encoded like the text, taking four bytes in UTF-16.
    const Case cases[] = {
        {u"a\nb", true, 1252, "a\r\nb\r\n"},
        {u"a\r\n", true, 1252, "a\r\n"},
        {u"a\n\rb", true, 1252, "a\r\nb\r\n"},
        {u"a\n\rb", false, 1252, "a\r\nb"},
        {u"a\r\rb\n\nc", false, 1252, "a\r\n\r\nb\r\n\r\nc"},
        {u"", true, 1252, "\r\n"},
        {u"", false, 1252, ""},
        {u"\u00E9\n", false, 65001, "\xC3\xA9\r\n"},
        {u"a\nb", true, 1200, bytes({0x61, 0, 0x0D, 0, 0x0A, 0, 0x62, 0, 0x0D, 0, 0x0A, 0})},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string name = "lines" + std::to_string(n++);
        CDorvFile f(c.cp);
        ASSERT_TRUE(f.Open(winPath(name), CFile::modeCreate | CFile::modeWrite));
        f.WriteText(c.text.data(), c.text.size(), c.endLine);
        f.Close();
        EXPECT_EQ(readFile(native(name)), c.expected) << narrow(c.text);
    }
    CDorvFile f(1252);
    ASSERT_TRUE(f.Open(winPath("mixed"), CFile::modeCreate | CFile::modeWrite));
    f.WriteLine(u"one");
    // Raw strings are written as bytes, with neither conversion nor a line end. The CR LF behind
    // them in the expected content comes from WriteLine(nullptr), which writes just the line end.
    f.WriteRawString("raw\x01");
    f.WriteLine(nullptr);
    f.Close();
    EXPECT_EQ(readFile(native("mixed")), "one\r\nraw\x01\r\n");
}

TEST_F(TextFiles, ReadsLineByLine) {
    struct Case { std::string content; uint32_t cp; std::vector<std::u16string> lines; };
    // A line end closes a line and does not open another, so "d\n" finishes with "d" and no empty
    // line follows. Two LFs in a row do give an empty line, and an empty file gives no line at
    // all.
    const Case cases[] = {
        {"x\r\ny", 1252, {u"x", u"y"}},
        {"a\n\rb\rc\n\nd\n", 1252, {u"a", u"b", u"c", u"", u"d"}},
        {"\xC3\xA9t\xC3\xA9\n", 65001, {u"\u00E9t\u00E9"}},
        {bytes({0x61, 0, 0x0D, 0, 0x0A, 0, 0x62, 0}), 1200, {u"a", u"b"}},
        {bytes({0, 0x61, 0, 0x0A, 0, 0x0D, 0, 0x62}), 1201, {u"a", u"b"}},
        {"", 1252, {}},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string name = "read" + std::to_string(n++);
        put(name, c.content);
        CDorvFile f(c.cp);
        ASSERT_TRUE(f.Open(winPath(name), CFile::modeRead));
        std::vector<std::u16string> lines;
        std::u16string line;
        // The limit of 20 keeps a reader that never reports the end from looping forever; the
        // comparison then fails instead.
        while (f.ReadString(line) && lines.size() < 20)
            lines.push_back(line);
        EXPECT_EQ(lines, c.lines) << name;
    }
    put("buf", "first\nsecond");
    CDorvFile f(1252);
    ASSERT_TRUE(f.Open(winPath("buf"), CFile::modeRead));
    char16_t small[4];
    // Four units hold three characters and the terminator. The rest of the line, "st", is
    // discarded, since the next read starts at "second".
    EXPECT_EQ(f.ReadStringBuffer(small, 4), small);
    EXPECT_EQ(std::u16string(small), u"fir");  // cut to the buffer
    char raw[16];
    EXPECT_TRUE(f.ReadLineBytes(raw, sizeof raw));
    EXPECT_STREQ(raw, "second");
    EXPECT_FALSE(f.ReadLineBytes(raw, sizeof raw));
    EXPECT_FALSE(f.ReadLineBytes(raw, 1));
}

TEST_F(TextFiles, LongLinesAndChunksKeepCharactersCutByTheBuffer) {
    // A UTF-8 character straddles the 4,095-byte piece of a long line and the 4,096-byte chunk.
    std::string content(4094, 'a');
    content += "\xE2\x82\xAC";  // bytes 4094..4096
    // The euro sign's first byte is the last of a 4,095-byte piece, and its first two bytes end a
    // 4,096-byte chunk. Whichever way the file is read, the incomplete bytes must be carried over
    // to the next read.
    content += std::string(5000, 'b');
    content += "\xC3\xA9";
    std::u16string expected = std::u16string(4094, u'a') + u"\u20AC" + std::u16string(5000, u'b') + u"\u00E9";
    put("long", content);

    CDorvFile lines(65001);
    ASSERT_TRUE(lines.Open(winPath("long"), CFile::modeRead));
    std::u16string joined, piece;
    // The content has no line end, so ReadString hands out one long line in several pieces.
    // Joining them without separators must restore the text exactly.
    while (lines.ReadString(piece))
        joined += piece;
    EXPECT_EQ(joined, expected);

    CDorvFile chunks(65001);
    ASSERT_TRUE(chunks.Open(winPath("long"), CFile::modeRead));
    // A UTF-8 byte gives at most one UTF-16 unit, so this holds the units of a 4,096-byte chunk
    // with one to spare.
    std::vector<char16_t> buffer(4097);
    std::u16string all;
    bool end = false;
    // The flag ends the loop, not a zero count, and the units returned together with the flag are
    // still appended.
    while (!end) {
        const unsigned n = chunks.ReadChunk(buffer.data(), buffer.size(), &end);
        all.append(buffer.data(), n);
    }
    EXPECT_EQ(all, expected);

    // A file that ends inside a character gives U+FFFD for it.
    put("cut", "ab\xE2\x82");
    CDorvFile cut(65001);
    ASSERT_TRUE(cut.Open(winPath("cut"), CFile::modeRead));
    std::u16string text;
    cut.ReadAll(text);
    // Two bytes, E2 82, are left at the end, but they begin one character and so give one U+FFFD,
    // not two.
    EXPECT_EQ(text, u"ab\uFFFD");
}

TEST_F(TextFiles, FindsTheDeclaredEncoding) {
    struct Case { std::string content; bool found; uint32_t cp; };
    // Blank lines and spaces before the declaration are tolerated, also behind a byte order mark.
    // An unknown encoding name and a declaration without its closing "?>" both count as not found
    // and leave the page at 7.
    const Case cases[] = {
        {"<?xml version=\"1.0\" encoding=\"windows-1252\"?><a/>", true, 1252},
        {"<?xml version='1.0' encoding='Shift_JIS'?>\r\n<a/>", true, 932},
        {"\xEF\xBB\xBF\r\n\r\n  <?xml version=\"1.0\" encoding=\"UTF-8\" ?>", true, 65001},
        {"<a/>", false, 7},
        {"<?xml version=\"1.0\" encoding=\"klingon\"?>", false, 7},
        {"<?xml version=\"1.0\" encoding=\"utf-8\"", false, 7},  // never closed
        {"", false, 7},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string name = "x" + std::to_string(n++);
        put(name, c.content);
        CDorvFile f(7);
        ASSERT_TRUE(f.Open(winPath(name), CFile::modeRead));
        EXPECT_EQ(f.UseXmlEncoding(), c.found) << c.content;
        EXPECT_EQ(f.GetCodePage(), c.cp) << c.content;
        // Looking for the declaration must not consume input: the position is back at 0 whether or
        // not an encoding was found, so reading can start normally.
        EXPECT_EQ(f.GetPosition(), 0u);
    }
    char16_t out[16];
    const std::u16string decl = u" \t<?xml version='1.0'?><r/>";
    // The leading space and tab are skipped first. The 15 units are then "<?xml" with a space (6),
    // "version=" (8) and the opening quote (1).
    EXPECT_EQ(CopyXmlDeclaration(decl.data(), decl.size(), out, 16), 15u);  // cut to capacity - 1
    EXPECT_EQ(std::u16string(out), u"<?xml version='");
    // With capacity 0 there is not even room for a terminator, so nothing is copied.
    EXPECT_EQ(ExtractXmlDeclaration(decl.data(), decl.size(), out, 0), 0u);
}

TEST_F(TextFiles, NamesCharsetsAndEncodings) {
    struct Case { std::u16string text; bool found; uint32_t cp; };
    // The name may follow "charset=" or "encoding=", or be the whole text. A value after
    // "charset=" ends at a quote, which is how windows-1251 is cut out in the second row and why a
    // leading quote leaves an empty name.
    const Case cases[] = {
        {u"text/html; charset=UTF-8", true, 65001},
        {u"charset=windows-1251\" encoding='utf-8'", true, 1251},  // the charset wins
        {u"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>", true, 28591},
        {u"<?xml encoding=\"euc-jp\"?>", true, 51932},
        {u"iso-x-sjis", true, 932},
        {u"gb2312", true, 936},
        {u"encoding=utf-8", true, 65001},
        {u"charset=\"utf-8\"", false, 7},  // a quote right after "=" leaves nothing
        {u"charset=utf-8 ", false, 7},     // white space is kept
        {u"none", false, 7},
    };
    for (const auto& c : cases) {
        uint32_t cp = 7;
        EXPECT_EQ(CharsetToCodePage(c.text.data(), c.text.size(), cp), c.found) << narrow(c.text);
        EXPECT_EQ(cp, c.cp) << narrow(c.text);
    }
}

TEST_F(TextFiles, ConvertsCodePages) {
    char16_t wide[8];
    // Shift_JIS, by hand: U+65E5 is 93 FA, U+672C is 96 7B.
    const std::string sjis = bytes({0x93, 0xFA, 0x96, 0x7B});
    EXPECT_EQ(ConvertBytesToUnicode(932, sjis.data(), sjis.size(), wide, 8), 2u);
    EXPECT_EQ(std::u16string(wide), u"\u65E5\u672C");
    // Without an output buffer the call only counts the units needed, which lets a caller size the
    // buffer first.
    EXPECT_EQ(ConvertBytesToUnicode(932, sjis.data(), sjis.size(), nullptr, 0), 2u);
    // One unit of capacity is filled with a character and leaves no room for a terminator, so only
    // wide[0] may be looked at.
    EXPECT_EQ(ConvertBytesToUnicode(932, sjis.data(), sjis.size(), wide, 1), 1u);  // what fits
    EXPECT_EQ(wide[0], u'\u65E5');
    // Ill-formed UTF-8 becomes U+FFFD and the rest still converts.
    const std::string bad = "a\xFF" "b";
    EXPECT_EQ(ConvertBytesToUnicode(65001, bad.data(), bad.size(), wide, 8), 3u);
    EXPECT_EQ(std::u16string(wide), u"a\uFFFDb");

    char out[8];
    const std::u16string text = u"\u65E5x\u0416";
    // U+65E5 takes two bytes, x one and U+0416 two: 2 + 1 + 2 = 5.
    EXPECT_EQ(ConvertUnicodeToBytes(932, text.data(), text.size(), out, sizeof out), 5u);
    EXPECT_EQ(std::string(out, 5), bytes({0x93, 0xFA, 'x', 0x84, 0x47}));
    // Code page 1252 has neither the Japanese nor the Cyrillic letter; each becomes a single "?".
    EXPECT_EQ(ConvertUnicodeToBytes(1252, text.data(), text.size(), out, sizeof out), 3u);
    EXPECT_STREQ(out, "?x?");
    EXPECT_EQ(ConvertUnicodeToBytes(932, text.data(), text.size(), out, 3), 3u);  // whole characters
    EXPECT_EQ(std::string(out, 3), bytes({0x93, 0xFA, 'x'}));
    out[0] = 'z';
    // Empty input still terminates the buffer; the 'z' put there beforehand proves that the zero
    // was written by this call.
    EXPECT_EQ(ConvertUnicodeToBytes(1252, text.data(), 0, out, sizeof out), 0u);
    EXPECT_EQ(out[0], 0);
    const std::u16string lone = u"a\xD800";
    // A surrogate without its partner is replaced by U+FFFD, three bytes in UTF-8, so 1 + 3 = 4.
    EXPECT_EQ(ConvertFromUnicode(65001, lone.data(), lone.size(), out, sizeof out), 4u);
    EXPECT_EQ(std::string(out, 4), "a\xEF\xBF\xBD");

    std::u16string s;
    EXPECT_EQ(ConvertToUnicode(28595, "\xB0\xB1", 2, s), 2u);  // ISO-8859-5: U+0410 U+0411
    EXPECT_EQ(s, u"\u0410\u0411");
    // Code pages iconv lacks fall back to their family, then to the ANSI code page.
    EXPECT_EQ(ConvertToUnicode(50221, "A", 1, s), 1u);
    EXPECT_EQ(ConvertToUnicode(9999, "\x80", 1, s), 1u);
    // Byte 80 is the euro sign in 1252, which shows that the ANSI page did the conversion for the
    // unknown number.
    EXPECT_EQ(s, u"\u20AC");

    EXPECT_EQ(GetConversionBufferSize(65001, 10), 40u);
    EXPECT_EQ(GetConversionBufferSize(1252, 10), 20u);
    EXPECT_TRUE(IsUtf8CodePage(65001));
    EXPECT_FALSE(IsUtf8CodePage(1200));
}

TEST_F(TextFiles, WholeFilesInWideCodePagesAreWrittenInFull) {
    // Four bytes a character in UTF-32 and GB18030: the text must not be cut at two.
    const std::u16string text = u"\u00E9\u00E8\u00EA\u00EB";
    // In UTF-32 the four letters need 4 * 4 = 16 bytes; a buffer of two bytes a character would be
    // 8 and lose the last two.
    for (uint32_t cp : {12000u, 12001u, 54936u}) {
        CDorvFile out(cp);
        ASSERT_TRUE(out.Open(winPath("w"), CFile::modeCreate | CFile::modeWrite));
        out.WriteByteOrderMark();
        out.WriteString(text);
        out.Close();
        CDorvFile in(cp);
        ASSERT_TRUE(in.Open(winPath("w"), CFile::modeRead));
        std::u16string back;
        // UseByteOrderMark is not called here, so ReadAll itself has to keep the mark out of the
        // returned text.
        in.ReadAll(back);
        EXPECT_EQ(back, text) << cp;
    }
}

TEST_F(TextFiles, OpenAndReadFailuresAreReported) {
    CDorvFile f(1252);
    EXPECT_FALSE(f.Open(winPath("missing"), CFile::modeRead));
    std::filesystem::create_directories(native("folder"));
    EXPECT_FALSE(f.Open(winPath("folder"), CFile::modeRead));
    EXPECT_FALSE(f.Open(static_cast<const char16_t*>(nullptr), CFile::modeRead));
    std::u16string text = u"old";
    // The text starts as "old" to show that ReadAll empties it even when there is nothing to read.
    // ReadBytes, by contrast, throws on a file that is not open.
    EXPECT_EQ(f.ReadAll(text), 0u);  // not open: nothing, no exception
    EXPECT_TRUE(text.empty());
    EXPECT_THROW(f.ReadBytes(&text, 1), CFileException);
    EXPECT_THROW(f.SetFilePath(nullptr), std::invalid_argument);
    f.SetFilePath(u"C:\\x");
    EXPECT_EQ(f.GetFilePath(), u"C:\\x");

    put("ro", "data");
    CDorvFile ro(1252);
    ASSERT_TRUE(ro.Open(winPath("ro"), CFile::modeRead));
    EXPECT_THROW(ro.WriteString(u"x"), CFileException);
    // Opening with create keeps nothing of the old content; without truncation it does.
    CDorvFile keep(1252);
    ASSERT_TRUE(keep.Open(winPath("ro"), CFile::modeCreate | CFile::modeNoTruncate | CFile::modeWrite));
    // 4 is the length of "data". The reading object above still has the file open, and opening it
    // a second time for writing succeeds nonetheless.
    EXPECT_EQ(keep.GetLength(), 4u);
}

}  // namespace
