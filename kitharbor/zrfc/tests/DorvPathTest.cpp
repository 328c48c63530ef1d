#include <gtest/gtest.h>

#include "kitharbor/zrfc/DorvPath.h"
#include "kitharbor/zrfc/Unicode.h"

#include <functional>
#include <string>

namespace {

std::string narrow(const std::u16string& s) { return talvo::utf16_to_utf8(s); }

TEST(DorvPath, TakesPartsApart) {
    struct Case {
        const char16_t* path;
        const char16_t* folder; const char16_t* name; const char16_t* anySep; const char16_t* ext;
    };
    const Case cases[] = {
        {u"C:\\a\\b.txt", u"C:\\a\\", u"b.txt", u"b.txt", u"txt"},
        {u"C:b.txt", u"C:", u"C:b.txt", u"C:b.txt", u"txt"},
        {u"b.txt", u"b.txt", u"b.txt", u"b.txt", u"txt"},
        {u"C:\\a.b\\c", u"C:\\a.b\\", u"c", u"c", u""},
        {u"C:\\a\\b.", u"C:\\a\\", u"b.", u"b.", u""},
        {u"C:\\a\\.profile", u"C:\\a\\", u".profile", u".profile", u"profile"},
        {u"archive.tar.gz", u"archive.tar.gz", u"archive.tar.gz", u"archive.tar.gz", u"gz"},
        {u"C:\\a\\", u"C:\\a\\", u"", u"", u""},
        {u"a/b/c", u"a/b/c", u"a/b/c", u"c", u""},
        {u"a\\b/c", u"a\\", u"b/c", u"b/c", u""},
        {u"", u"", u"", u"", u""},
    };
    for (const auto& c : cases) {
        const CDorvPath p(c.path);
        EXPECT_EQ(p.GetFolderPart(), std::u16string(c.folder)) << narrow(c.path);
        EXPECT_EQ(p.GetFileName(), std::u16string(c.name)) << narrow(c.path);
        EXPECT_EQ(p.GetFileNameAnySeparator(), std::u16string(c.anySep)) << narrow(c.path);
        EXPECT_EQ(p.GetExtension(), std::u16string(c.ext)) << narrow(c.path);
    }
}

TEST(DorvPath, RebuildsPaths) {
    using Edit = std::function<void(CDorvPath&)>;
    struct Case { const char16_t* path; Edit edit; const char16_t* expected; };
    const Case cases[] = {
        {u"C:\\a\\b.txt", [](CDorvPath& p) { p.SetFileName(u"c"); }, u"C:\\a\\c.txt"},
        {u"C:\\a\\b.txt", [](CDorvPath& p) { p.SetFileName(u"c.dat"); }, u"C:\\a\\c.dat"},
        {u"C:\\a\\b.txt", [](CDorvPath& p) { p.SetFileName(u""); }, u"C:\\a\\"},
        {u"C:\\a\\b.txt", [](CDorvPath& p) { p.SetFileName(nullptr); }, u"C:\\a\\"},
        {u"b.txt", [](CDorvPath& p) { p.SetFileName(u""); }, u""},
        {u"C:\\a\\b", [](CDorvPath& p) { p.SetFileName(u"c"); }, u"C:\\a\\c"},
        {u"C:\\a\\b", [](CDorvPath& p) { p.SetExtension(u"tmp"); }, u"C:\\a\\b.tmp"},
        {u"C:\\a.b\\c", [](CDorvPath& p) { p.SetExtension(u"tmp"); }, u"C:\\a.b\\c.tmp"},
        {u"C:\\a\\b.txt", [](CDorvPath& p) { p.SetExtension(u""); }, u"C:\\a\\b"},
        {u"x.y.z", [](CDorvPath& p) { p.SetExtension(u".q"); }, u"x.y..q"},
        {u"C:\\old\\f.txt", [](CDorvPath& p) { p.SetFolderPart(u"D:\\new"); }, u"D:\\new\\f.txt"},
        {u"f.txt", [](CDorvPath& p) { p.SetFolderPart(u"D:\\new\\"); }, u"D:\\new\\f.txt"},
        {u"C:\\a", [](CDorvPath& p) { p.Append(u"b"); }, u"C:\\a\\b"},
        {u"C:\\a\\", [](CDorvPath& p) { p.Append(u"\\b"); }, u"C:\\a\\b"},
        {u"C:\\a", [](CDorvPath& p) { p.Append(u"\\b"); }, u"C:\\a\\b"},
        {u"C:\\a\\", [](CDorvPath& p) { p.Append(u"\\\\b"); }, u"C:\\a\\\\b"},
        {u"", [](CDorvPath& p) { p.Append(u"\\b"); }, u"\\b"},
        {u"C:\\a", [](CDorvPath& p) { p.Append(static_cast<const char16_t*>(nullptr)); }, u"C:\\a"},
        {u"C:\\a", [](CDorvPath& p) { p.Append(u""); }, u"C:\\a\\"},
        {u"a:b/c\u00A5d", [](CDorvPath& p) { p.NormalizeSeparators(); }, u"a\\b\\c\\d"},
        {u"C:\\x", [](CDorvPath& p) { p.NormalizeSeparators(); }, u"C\\\\x"},
        {u"", [](CDorvPath& p) { p.AddTrailingBackslash(); }, u"\\"},
        {u"C:\\a\\", [](CDorvPath& p) { p.AddTrailingBackslash(); }, u"C:\\a\\"},
    };
    for (const auto& c : cases) {
        CDorvPath p(c.path);
        c.edit(p);
        EXPECT_EQ(p, std::u16string(c.expected)) << narrow(c.path) << " -> " << narrow(p);
    }
}

TEST(DorvPath, SplitsLikeTheRuntimeSplitter) {
    struct Case { const char16_t* path; const char16_t* parts[4]; };
    const Case cases[] = {
        {u"C:\\a\\b.txt", {u"C:", u"\\a\\", u"b", u"txt"}},
        {u"C:b", {u"C:", u"", u"b", u""}},
        {u"a/b\\c.d.e", {u"", u"a/b\\", u"c.d", u"e"}},
        {u"\\\\srv\\share\\f", {u"", u"\\\\srv\\share\\", u"f", u""}},
        {u"C:\\a.b\\c", {u"C:", u"\\a.b\\", u"c", u""}},
        {u"name.", {u"", u"", u"name", u""}},
        {u"", {u"", u"", u"", u""}},
    };
    for (const auto& c : cases) {
        std::u16string parts[4] = {u"x", u"x", u"x", u"x"};
        CDorvPath(c.path).SplitPath(parts[0], parts[1], parts[2], parts[3]);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(parts[i], std::u16string(c.parts[i])) << narrow(c.path) << " part " << i;
    }
    // Parts longer than 259 characters are cut, never overrun.
    std::u16string drive, folder, name, ext;
    CDorvPath(u"C:\\" + std::u16string(300, u'n') + u"." + std::u16string(300, u'e'))
        .SplitPath(drive, folder, name, ext);
    EXPECT_EQ(name.size(), 259u);
    EXPECT_EQ(ext.size(), 259u);
}

TEST(DorvPath, ChecksSyntax) {
    struct Case { std::u16string path; bool valid; };
    const Case cases[] = {
        {u"c:\\", true},
        {u"c:", false},
        {u"C:\\a\\b\\", true},
        {u"C:\\a\\b", true},
        {u"C:\\a\\\\b", false},
        {u"C:\\a\\.b", false},
        {u"C:\\a\\b.", false},
        {u"C:\\a\\ b", false},
        {u"C:\\a\\b ", false},
        {u"C:\\a:b", false},
        {u"C:\\a\\b?", false},
        {u"C:/a", false},
        {u"\\\\server\\share", true},
        {u"\\\\server\\share\\", true},
        {u"\\\\\\share", false},
        {u"\\server", false},
        {u"1:\\a", false},
        {u"a\\b\\c", false},
        {u"C:\\" + std::u16string(257, u'a'), true},   // 260 characters
        {u"C:\\" + std::u16string(258, u'a'), false},  // 261 characters
    };
    for (const auto& c : cases)
        EXPECT_EQ(CDorvPath(c.path).IsValidPath(), c.valid) << narrow(c.path);
}

}  // namespace
