#include "kitharbor/pkg/PackageException.h"
#include "kitharbor/pkg/ZipPackage.h"
#include "kitharbor/pkg/tests/ZipTestSupport.h"
#include "kitharbor/zrfc/DorvDateTime.h"
#include "kitharbor/zrfc/DorvOS.h"

namespace {

namespace fs = std::filesystem;
using pkg_test::run;
using pkg_test::tree;
using suite::test::readFile;
using suite::test::writeFile;

CDorvDateTime at(int y, int mo, int d, int h, int mi, int s) {
    CDorvDateTime t;
    t.year = uint16_t(y); t.month = uint16_t(mo); t.day = uint16_t(d);
    t.hour = uint16_t(h); t.minute = uint16_t(mi); t.second = uint16_t(s);
    return t;
}

TEST(DosDateTimeHex, Texts) {
    struct Case { CDorvDateTime time; const char* date; const char* clock; };
    const Case cases[] = {{at(2012, 3, 13, 4, 11, 20), "6D40", "6A21"},
                          {at(2012, 3, 13, 0, 30, 0), "6D40", "C003"}};
    for (const auto& c : cases) {
        std::string date, clock;
        EXPECT_TRUE(CDorvOS::DosDateTimeToHex(c.time, date, clock));
        EXPECT_EQ(date, c.date);
        EXPECT_EQ(clock, c.clock);
        CDorvDateTime back;
        CDorvOS::HexToDosDateTime(date, clock, back);
        EXPECT_EQ(back, c.time);
    }
    std::string date, clock;
    CDorvOS::DosDateTimeToHex(at(2020, 1, 2, 10, 15, 31), date, clock);
    CDorvDateTime back;
    CDorvOS::HexToDosDateTime(date, clock, back);
    EXPECT_EQ(back.second, 30);
}

class FolderZip : public zrfc_test::Machine {};

TEST_F(FolderZip, RoundTripWithTimesAndEmptyFolders) {
    writeFile(onC("src/x.txt"), "x content");
    writeFile(onC("src/a/b/c.txt"), std::string(5000, 'c'));
    fs::create_directories(onC("src/e"));
    fs::create_directories(onC("src/only/f"));
    CDorvOS::SetFileModifiedTime(u"C:\\src\\x.txt", at(2012, 3, 13, 4, 11, 20));
    ASSERT_TRUE(CDorvOS::ZipFolder(u"C:\\out.zip", u"C:\\src"));
    const auto check = run({"unzip", "-t", onC("out.zip").string()});
    EXPECT_EQ(check.exitCode, 0) << check.output;

    auto package = pkg::zip::ZipPackageFactory::getInstance()->openPackage("C:\\out.zip", 1);
    EXPECT_EQ(package->getEntryType("e/"), pkg::kDirectoryEntry);
    EXPECT_EQ(package->getEntryType("only/f/"), pkg::kDirectoryEntry);
    EXPECT_EQ(package->getEntryType("only/"), pkg::kNoEntry);
    EXPECT_EQ(package->getFile("x.txt", true)->getCompressionMethod(), 8);
    EXPECT_EQ(package->getFile("x.txt", true)->getProperty(0), "6D40");
    package->close();

    ASSERT_TRUE(CDorvOS::UnzipToFolder(u"C:\\out.zip", u"C:\\dst"));
    EXPECT_EQ(tree(onC("dst")), (std::vector<std::string>{"a/", "a/b/", "a/b/c.txt=" + std::string(5000, 'c'),
                                                          "e/", "only/", "only/f/", "x.txt=x content"}));
    CDorvDateTime time;
    ASSERT_TRUE(CDorvOS::GetFileModifiedTime(u"C:\\dst\\x.txt", time));
    EXPECT_EQ(time, at(2012, 3, 13, 4, 11, 20));
}

TEST_F(FolderZip, UnzipOverAnExistingFolderAndFromTheZipTool) {
    writeFile(onC("src/a.txt"), "new");
    writeFile(onC("src/d/b.txt"), "bee");
    ASSERT_EQ(run({"zip", "-r", "-q", onC("tool.zip").string(), "."}, onC("src").string()).exitCode, 0);
    writeFile(onC("dst/a.txt"), "old");
    writeFile(onC("dst/keep.txt"), "kept");
    ASSERT_TRUE(CDorvOS::UnzipToFolder(u"C:\\tool.zip", u"C:\\dst"));
    EXPECT_EQ(tree(onC("dst")), (std::vector<std::string>{"a.txt=new", "d/", "d/b.txt=bee", "keep.txt=kept"}));
}

TEST_F(FolderZip, HostileArchivesWriteNothingOutside) {
    fs::create_directories(onC("dst"));
    const std::vector<std::string> names = {"../escape.txt", "/rooted.txt", "C:/drive.txt",
                                            "a/../../up.txt"};
    for (const auto& name : names) {
        writeFile(onC("bad.zip"), pkg_test::buildZip({{"fine.txt", "fine"}, {name, "evil"}}));
        EXPECT_FALSE(CDorvOS::UnzipToFolder(u"C:\\bad.zip", u"C:\\dst\\in")) << name;
    }
    writeFile(onC("bad.zip"), pkg_test::buildZip({{"link", "/etc/passwd", 3, 0120777u << 16}}));
    EXPECT_FALSE(CDorvOS::UnzipToFolder(u"C:\\bad.zip", u"C:\\dst\\in"));
    // A link planted on disk inside the target is not followed.
    fs::create_directories(onC("dst/in"));
    fs::create_directories(onC("elsewhere"));
    fs::create_directory_symlink(onC("elsewhere"), onC("dst/in/sub"));
    writeFile(onC("bad.zip"), pkg_test::buildZip({{"sub/planted.txt", "evil"}}));
    EXPECT_FALSE(CDorvOS::UnzipToFolder(u"C:\\bad.zip", u"C:\\dst\\in"));
    // So is a link planted where a file of the archive goes.
    writeFile(onC("elsewhere/target.txt"), "untouched");
    fs::create_symlink(onC("elsewhere/target.txt"), onC("dst/in/leaf.txt"));
    writeFile(onC("bad.zip"), pkg_test::buildZip({{"leaf.txt", "evil"}}));
    EXPECT_FALSE(CDorvOS::UnzipToFolder(u"C:\\bad.zip", u"C:\\dst\\in"));
    EXPECT_EQ(tree(onC("elsewhere")), (std::vector<std::string>{"target.txt=untouched"}));
    EXPECT_FALSE(fs::exists(onC("escape.txt")));
    EXPECT_FALSE(fs::exists(onC("up.txt")));
    EXPECT_FALSE(fs::exists(onC("dst/escape.txt")));
}

TEST_F(FolderZip, EntriesOfOneNameWriteNothing) {
    // The second entry would overwrite the first on a system that ignores letter case.
    for (const auto& [first, second] : {std::pair{"a/Read.me", "a/Read.me"}, std::pair{"a/Read.me", "A/READ.ME"}}) {
        writeFile(onC("dup.zip"), pkg_test::buildZip({{"before.txt", "0"}, {first, "1"}, {second, "2"}}));
        EXPECT_FALSE(CDorvOS::UnzipToFolder(u"C:\\dup.zip", u"C:\\dst")) << second;
        EXPECT_FALSE(fs::exists(onC("dst"))) << second;
    }
}

TEST_F(FolderZip, AFailingEntryStopsTheRest) {
    writeFile(onC("bad.zip"), pkg_test::buildZip({{"first.txt", "1"}, {"ro.txt", "2"}, {"third.txt", "3"}}));
    // A folder where the file should go: the file cannot be written.
    fs::create_directories(onC("dst/ro.txt"));
    EXPECT_FALSE(CDorvOS::UnzipToFolder(u"C:\\bad.zip", u"C:\\dst"));
    EXPECT_EQ(readFile(onC("dst/first.txt")), "1");
    EXPECT_FALSE(fs::exists(onC("dst/third.txt")));
}

// An entry many folders deep is written part by part from the unpack folder (its names keep one
// letter case however they are written); a package with an entry whose whole path would be
// longer than a path can be is refused before anything is written, the fault naming the path's
// length and the limit, whatever its depth; a link deep on the way is refused as near the top.
TEST_F(FolderZip, DeepEntriesAreWrittenOrRefusedWhole) {
    const auto deep = [](int levels, const std::string& part) {
        std::string name;
        for (int i = 0; i < levels; ++i) name += part;
        return name;
    };
    const std::string root = onC("dst").string();
    // The deepest entry that fits: the whole path is 4095 bytes.
    const int fitting = int(4095 - root.size() - 2) / 2;
    const std::string longest = deep(fitting, "a/") + std::string(4095 - root.size() - 1 - 2 * fitting, 'f');
    ASSERT_EQ(root.size() + 1 + longest.size(), 4095u);
    writeFile(onC("deep.zip"), pkg_test::buildZip({{deep(fitting - 1, "a/") + "g", "g"},
                                                   {deep(fitting - 1, "A/") + "h", "h"},
                                                   {longest, "f"}}));
    ASSERT_TRUE(CDorvOS::UnzipToFolder(u"C:\\deep.zip", u"C:\\dst"));
    const fs::path bottom = onC("dst") / deep(fitting - 1, "a/");
    EXPECT_EQ(readFile(bottom / "g"), "g");
    EXPECT_EQ(readFile(bottom / "h"), "h");
    EXPECT_FALSE(fs::exists(onC("dst/A")));
    fs::remove_all(onC("dst"));

    for (const int levels : {fitting + 1, 10000, 32000}) {
        SCOPED_TRACE(levels);
        const std::string name = deep(levels, "a/") + "f";
        writeFile(onC("deep.zip"), pkg_test::buildZip({{"first.txt", "1"}, {name, "x"}, {"last.txt", "3"}}));
        pkg::PackageFault fault;
        EXPECT_FALSE(CDorvOS::UnzipToFolder(u"C:\\deep.zip", u"C:\\dst", &fault));
        EXPECT_EQ(fault.kind, pkg::Fault::pathTooLong);
        EXPECT_EQ(fault.entry, name);
        EXPECT_EQ(fault.length, root.size() + 1 + name.size());
        EXPECT_EQ(fault.limit, 4095u);
        EXPECT_FALSE(fs::exists(onC("dst")));
    }

    fs::create_directories(onC("dst") / deep(500, "a/"));
    fs::create_directories(onC("elsewhere"));
    fs::create_directory_symlink(onC("elsewhere"), onC("dst") / deep(500, "a/") / "sub");
    writeFile(onC("deep.zip"), pkg_test::buildZip({{deep(500, "a/") + "sub/planted.txt", "evil"}}));
    pkg::PackageFault fault;
    EXPECT_FALSE(CDorvOS::UnzipToFolder(u"C:\\deep.zip", u"C:\\dst", &fault));
    EXPECT_EQ(fault.kind, pkg::Fault::link);
    EXPECT_TRUE(fs::is_empty(onC("elsewhere")));
}

TEST_F(FolderZip, MissingPackageIsFalse) {
    EXPECT_FALSE(CDorvOS::UnzipToFolder(u"C:\\none.zip", u"C:\\dst"));
    EXPECT_FALSE(CDorvOS::ZipFolder(u"C:\\nofolder\\x.zip", u"C:\\src"));
}

}  // namespace
