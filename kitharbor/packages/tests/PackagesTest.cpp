/*
 * Tests the word splitter, the kind mapping and both package formats against real files. The
 * package fixtures build on Machine: a test prepares files through onC, and the package code
 * reaches the same files as paths on drive C. Most format tests write a package, or craft its
 * bytes by hand, then list and extract it and compare the resulting folder as text. Failure tests
 * also check that the destination was left without partial output.
 */
#include "kitharbor/packages/DorvKtpPackage.h"
#include "kitharbor/packages/DorvKtzPackage.h"
#include "kitharbor/packages/LocaleCodeList.h"
#include "kitharbor/pkg/tests/ZipTestSupport.h"
#include "kitharbor/zrfc/CodePage.h"
#include "kitharbor/zrfc/DorvDateTime.h"

#include <memory>

namespace {

namespace fs = std::filesystem;
using pkg_test::run;
using pkg_test::tree;
using suite::test::readFile;
using suite::test::writeFile;

// For KTZ lists, whose order follows the folder listing and is not fixed; KTP lists are compared
// unsorted, in record order.
std::vector<std::u16string> sorted(const CDorvStringVector& list) {
    std::vector<std::u16string> out(list.begin(), list.end());
    std::sort(out.begin(), out.end());
    return out;
}

// Covers texts without a word, runs of several separators, and a last word closed by the end of
// the text. "_" and "-" belong to a word, so "en_US" and "fr-FR" stay whole.
TEST(LocaleCodeListTest, Words) {
    struct Case { const char* text; std::vector<std::string> words; };
    const Case cases[] = {{"", {}}, {" ,;. ", {}}, {"en_US, fr-FR;de", {"en_US", "fr-FR", "de"}},
                          {"  ja_JP  ", {"ja_JP"}}};
    for (const auto& c : cases) {
        LocaleCodeList list(c.text);
        EXPECT_EQ(list.Words(), c.words) << c.text;
        EXPECT_EQ(list.GetCount(), int(c.words.size()));
    }
    // The list holds two words first, so the null text has to empty it, not merely add nothing.
    LocaleCodeList list("a b");
    EXPECT_EQ(list.Split(nullptr), 0);
    EXPECT_EQ(list.GetCount(), 0);
}

// Kind names match in either case, and unknown input gives 0 or "unk" and no error.
TEST(PackageKindTest, TypesAndNames) {
    EXPECT_EQ(CDorvPackage::GetPackageType(u"KTZ"), 1);
    EXPECT_EQ(CDorvPackage::GetPackageType(u"ktp"), 2);
    EXPECT_EQ(CDorvPackage::GetPackageType(u"zip"), 0);
    EXPECT_EQ(CDorvPackage::GetPackageType(nullptr), 0);
    EXPECT_EQ(std::u16string(CDorvPackage::GetPackageTypeName(1)), u"ktz");
    EXPECT_EQ(std::u16string(CDorvPackage::GetPackageTypeName(2)), u"ktp");
    EXPECT_EQ(std::u16string(CDorvPackage::GetPackageTypeName(7)), u"unk");
}

class KtzTest : public zrfc_test::Machine {
protected:
    // Makes a file at the top, one in a subfolder and an empty folder, the three shapes that a KTZ
    // package lists differently.
    void SetUp() override {
        Machine::SetUp();
        writeFile(onC("ext/ext.kti"), "<kti/>");
        writeFile(onC("ext/lib/plugin.bin"), std::string(4000, 'p'));
        fs::create_directories(onC("ext/emptydir"));
    }
};

// Follows one package through building, listing and repeated extraction. The destination changes
// from missing to empty to filled, which takes Extract through its failing, moving and copying
// branches.
TEST_F(KtzTest, BuildListAndExtract) {
    fs::create_directories(onC("out"));
    std::unique_ptr<CDorvPackage> out(CDorvPackage::CreatePackage(1, nullptr));
    // The cast holds because kind 1 creates a CDorvKtzPackage; WorkFolder is not part of the base
    // class.
    const std::u16string work = static_cast<CDorvKtzPackage&>(*out).WorkFolder();
    ASSERT_FALSE(work.empty());
    // An even second: zip entries keep times to two seconds.
    CDorvDateTime time;
    time.year = 2019, time.month = 7, time.day = 4, time.hour = 13, time.minute = 5, time.second = 42;
    ASSERT_TRUE(CDorvOS::SetFileModifiedTime(u"C:\\ext\\lib\\plugin.bin", time));
    ASSERT_EQ(out->BeginPackage(u"C:\\out\\my.ktz", 3), 0);
    // AddFile cuts this root off, so the closing backslash matters: without it the names would
    // start with a separator.
    out->SetSourceRoot(u"C:\\ext\\");
    EXPECT_EQ(out->AddFile(u"C:\\ext\\ext.kti", 0, false), 0);
    EXPECT_EQ(out->AddFile(u"C:\\ext\\lib\\plugin.bin", 0, false), 0);
    EXPECT_EQ(out->AddFile(u"C:\\ext\\emptydir", 0, false), 0);
    // The name "ext.kti" is staged already, so the call answers 0 and copies nothing; the
    // extracted file must still read "<kti/>".
    EXPECT_EQ(out->AddEntry(u"ext.kti", u"C:\\ext\\lib\\plugin.bin", 0, false), 0);  // first wins
    // The source does not exist, which AddFile tests before it looks for the root.
    EXPECT_EQ(out->AddFile(u"C:\\other\\x", 0, false), -1);
    EXPECT_EQ(out->EndPackage(), 0);
    EXPECT_EQ(out->EndPackage(), -1);  // the staging root is gone
    EXPECT_EQ(run({"unzip", "-t", onC("out/my.ktz").string()}).exitCode, 0);

    std::unique_ptr<CDorvPackage> in(CDorvPackage::CreatePackage(1, u"C:\\out\\my.ktz"));
    CDorvStringVector list;
    ASSERT_EQ(in->ListContents(list), 0);
    // "lib" has no entry of its own, as its file names it; "emptydir" has no file and needs the
    // closing backslash.
    EXPECT_EQ(sorted(list), (std::vector<std::u16string>{u"emptydir\\", u"ext.kti", u"lib\\plugin.bin"}));
    // This failure comes before the move, so the tree from ListContents is still there for the
    // next Extract.
    EXPECT_EQ(in->Extract(u"C:\\dest"), -1);  // no such folder
    fs::create_directories(onC("dest"));
    // A mode unlikely to be the default, so the check after extraction shows that moving the
    // entries in leaves the folder itself alone.
    fs::permissions(onC("dest"), fs::perms(0750));
    ASSERT_EQ(in->Extract(u"C:\\dest"), 0);
    // The tree helper writes a folder with a closing slash and a file as its name, "=" and its
    // content.
    const std::vector<std::string> expected{"emptydir/", "ext.kti=<kti/>", "lib/", "lib/plugin.bin=" + std::string(4000, 'p')};
    EXPECT_EQ(tree(onC("dest")), expected);
    EXPECT_EQ(fs::status(onC("dest")).permissions(), fs::perms(0750)) << "the destination keeps its mode";
    // The unpacked tree went into the first (empty) destination; a second one gets it all the same.
    fs::create_directories(onC("again"));
    // The first Extract moved the tree away and set m_unpackMoved, so this one has to unpack the
    // package again.
    ASSERT_EQ(in->Extract(u"C:\\again"), 0);
    EXPECT_EQ(tree(onC("again")), expected);
    // The files keep the entries' times, as unpacking straight into a folder does.
    CDorvDateTime extracted;
    ASSERT_TRUE(CDorvOS::GetFileModifiedTime(u"C:\\dest\\lib\\plugin.bin", extracted));
    EXPECT_EQ(extracted, time);
    fs::create_directories(onC("direct"));
    ASSERT_TRUE(CDorvOS::UnzipToFolder(u"C:\\out\\my.ktz", u"C:\\direct"));
    // Compares against a direct unzip, since moving the files must keep the times that unzipping
    // gave them.
    for (const char* file : {"ext.kti", "lib/plugin.bin"})
        EXPECT_EQ(fs::last_write_time(onC("dest") / file), fs::last_write_time(onC("direct") / file)) << file;
    // Unpacks once more and takes the copying branch, which fails on a destination that already
    // holds these entries.
    EXPECT_EQ(in->Extract(u"C:\\dest"), -1);  // no longer empty
    in.reset();
    out.reset();
    // EndPackage removed the writer's work folder already, so its destructor had to cope with a
    // missing folder.
    EXPECT_FALSE(CDorvOS::PathExists(work));
}

// A folder with only .DS_Store must not vanish from the list, and an entry name that climbs out of
// the unpack folder must make the listing fail.
TEST_F(KtzTest, DsStoreFoldersListAsEmptyAndBadPackagesFail) {
    writeFile(onC("src/sub/.DS_Store"), "x");
    ASSERT_TRUE(CDorvOS::ZipFolder(u"C:\\ds.ktz", u"C:\\src"));
    CDorvKtzPackage package(u"C:\\ds.ktz");
    CDorvStringVector list;
    ASSERT_EQ(package.ListContents(list), 0);
    EXPECT_EQ(sorted(list), (std::vector<std::u16string>{u"sub\\"}));

    // UnzipToFolder fails on the "../x" entry, and ListContents passes that on as -1.
    writeFile(onC("bad.ktz"), pkg_test::buildZip({{"../x", "evil"}}));
    CDorvKtzPackage bad(u"C:\\bad.ktz");
    EXPECT_EQ(bad.ListContents(list), -1);
    EXPECT_FALSE(fs::exists(onC("x")));
}

TEST_F(KtzTest, EntriesOfOneNameAreRefusedAndNothingIsWritten) {
    // The last two names differ only in letter case, so they count as one path.
    writeFile(onC("dup.ktz"), pkg_test::buildZip({{"ext.kti", "<kti/>"}, {"lib/A.bin", "1"}, {"LIB/a.BIN", "2"}}));
    CDorvKtzPackage package(u"C:\\dup.ktz");
    CDorvStringVector list;
    EXPECT_EQ(package.ListContents(list), -1);
    // ListContents clears the list before it unpacks and fills it only after success.
    EXPECT_TRUE(list.empty());
    fs::create_directories(onC("dest"));
    // The failed unpack removed its folder, so Extract finds nothing to copy from.
    EXPECT_EQ(package.Extract(u"C:\\dest"), -1);
    EXPECT_TRUE(tree(onC("dest")).empty());
}

TEST_F(KtzTest, PathLengthLimit) {
    CDorvKtzPackage package;
    // 3 characters for the drive, 128, a separator and 128 make 260, the longest path accepted.
    // Two components are used so that neither is too long for a file name.
    const std::u16string longPath = u"C:\\" + std::u16string(128, u'a') + u"\\" + std::u16string(128, u'b');
    EXPECT_EQ(longPath.size(), 260u);
    EXPECT_EQ(package.BeginPackage(longPath.c_str(), 3), 0);
    // At 261 characters BeginPackage answers -1 before it touches the staging folder.
    EXPECT_EQ(package.BeginPackage((longPath + u"b").c_str(), 3), -1);
}

class KtpTest : public zrfc_test::Machine {};

// Runs the same three files through each version that can be written. All versions use one package
// path, so the exact list also shows that BeginPackage replaces the former file.
TEST_F(KtpTest, WriteListAndExtractEachVersion) {
    writeFile(onC("src/a.txt"), "alpha");
    // One byte more than a block holds, so the data is split into blocks of 1024 and 1 bytes.
    writeFile(onC("src/d/big.bin"), std::string(1025, 'z'));
    // An empty file has no data to put in a block, yet must come back as a file.
    writeFile(onC("src/empty"), "");
    for (int version : {2, 3, 4}) {
        CDorvKtpPackage out;
        ASSERT_EQ(out.BeginPackage(u"C:\\p.ktp", version), 0);
        out.SetSourceRoot(u"C:\\src\\");
        EXPECT_EQ(out.AddFile(u"C:\\src\\a.txt", 0, false), 0);
        EXPECT_EQ(out.AddFile(u"C:\\src\\d\\big.bin", 0, false), 0);
        EXPECT_EQ(out.AddEntry(u"empty", u"C:\\src\\empty", 0, false), 0);
        EXPECT_EQ(out.EndPackage(), 0);

        CDorvKtpPackage in(u"C:\\p.ktp");
        CDorvStringVector list;
        ASSERT_EQ(in.ListContents(list), 0) << version;
        // m_version starts at 3 and is not set here, so 2 and 4 can only come from the package
        // header.
        EXPECT_EQ(in.GetVersion(), version);
        EXPECT_EQ(std::vector<std::u16string>(list.begin(), list.end()),
                  (std::vector<std::u16string>{u"a.txt", u"d\\big.bin", u"empty"}));
        // With and without a closing separator the entries land inside the folder.
        for (const char16_t* destination : {u"C:\\x\\", u"C:\\x"}) {
            fs::remove_all(onC("x"));
            fs::create_directories(onC("x"));
            ASSERT_EQ(in.Extract(destination), 0) << version;
            EXPECT_EQ(tree(onC("x")), (std::vector<std::string>{"a.txt=alpha", "d/", "d/big.bin=" + std::string(1025, 'z'),
                                                                "empty="}));
            // Joining "C:\x" and "a.txt" without a separator would have written this file beside
            // the folder.
            EXPECT_FALSE(fs::exists(onC("xa.txt")));
        }
    }
}

// Pins the version 3 byte layout with offsets worked out by hand, so a change that writer and
// reader share cannot go unnoticed. The content fills exactly one block, which must not be
// followed by an empty one.
TEST_F(KtpTest, RecordLayoutByHand) {
    writeFile(onC("src/k"), std::string(1024, 'k'));
    CDorvKtpPackage out;
    ASSERT_EQ(out.BeginPackage(u"C:\\k.ktp", 3), 0);
    ASSERT_EQ(out.AddEntry(u"k", u"C:\\src\\k", 0, false), 0);
    const std::string bytes = readFile(onC("k.ktp"));
    // Reads a little-endian number byte by byte, whatever the byte order of the machine.
    auto u32 = [&](size_t at) { return uint32_t(uint8_t(bytes[at])) | uint32_t(uint8_t(bytes[at + 1])) << 8 |
                                       uint32_t(uint8_t(bytes[at + 2])) << 16 | uint32_t(uint8_t(bytes[at + 3])) << 24; };
    EXPECT_EQ(u32(0), 3u);
    EXPECT_EQ(u32(4), 1u);
    EXPECT_EQ(u32(8), 1u);          // name length
    EXPECT_EQ(bytes[12], 'k');
    // The one-letter name ends at 13; 12 bytes of time and 8 of type and creator put the first
    // block at 33.
    const size_t blocks = 13 + 12 + 8;  // name, time, type and creator
    EXPECT_EQ(u32(blocks), 1024u);       // one full block
    // The compressed length depends on zlib, so it is read from the file and the later offsets are
    // counted from it.
    const uint32_t compressed = u32(blocks + 4);
    EXPECT_EQ(u32(blocks + 8 + compressed), 0u);      // end of the data blocks
    EXPECT_EQ(u32(blocks + 12 + compressed), 0u);     // empty second sequence
    // 8 bytes of block lengths, the compressed data and two closing zeros of 4 bytes each: the
    // file ends right there.
    EXPECT_EQ(bytes.size(), blocks + 16 + compressed);
}

// Tells an end of file inside a record's first field from one between two records. The first is
// damage, even when 1 to 3 bytes remain; the second is the normal end, as the header holds no
// record count.
TEST_F(KtpTest, APackageCutInsideANameLengthIsDamaged) {
    writeFile(onC("src/a.txt"), "alpha");
    writeFile(onC("src/b.txt"), "beta");
    CDorvKtpPackage out;
    ASSERT_EQ(out.BeginPackage(u"C:\\p.ktp", 3), 0);
    ASSERT_EQ(out.AddEntry(u"a.txt", u"C:\\src\\a.txt", 0, false), 0);
    ASSERT_EQ(out.AddEntry(u"b.txt", u"C:\\src\\b.txt", 0, false), 0);
    const std::string whole = readFile(onC("p.ktp"));
    // The name follows its 4-byte length directly, hence the step back by 4.
    const size_t second = whole.find("b.txt") - 4;  // where the second record's name length starts
    for (size_t keep : {size_t(1), size_t(2), size_t(3)}) {
        writeFile(onC("cut.ktp"), whole.substr(0, second + keep));
        CDorvKtpPackage cut(u"C:\\cut.ktp");
        CDorvStringVector list;
        EXPECT_EQ(cut.ListContents(list), -1) << keep;
        fs::remove_all(onC("x"));
        fs::create_directories(onC("x"));
        // The first record is intact, so this fails only if the whole package is checked before
        // any file is written.
        EXPECT_EQ(cut.Extract(u"C:\\x\\"), -1) << keep;
        EXPECT_TRUE(tree(onC("x")).empty()) << "nothing is written, not even the whole first record";
    }
    // Cut at a record's start, the package is whole.
    writeFile(onC("cut.ktp"), whole.substr(0, second));
    CDorvKtpPackage first(u"C:\\cut.ktp");
    CDorvStringVector list;
    EXPECT_EQ(first.ListContents(list), 0);
    EXPECT_EQ(list.size(), 1u);
}

// Feeds the reader headers and records built by hand. An unknown version answers -2, apart from
// the -1 for a bad record, and a header with no records is a valid empty package.
TEST_F(KtpTest, BadPackagesAndUnsafeNames) {
    std::string header;
    pkg_test::le32(header, 5);
    pkg_test::le32(header, 1);
    writeFile(onC("v5.ktp"), header);
    CDorvKtpPackage v5(u"C:\\v5.ktp");
    CDorvStringVector list;
    EXPECT_EQ(v5.ListContents(list), -2);
    EXPECT_TRUE(list.empty());

    std::string empty;
    // These 8 bytes, version 2 and compression 1, also begin the two crafted packages below.
    pkg_test::le32(empty, 2);
    pkg_test::le32(empty, 1);
    writeFile(onC("empty.ktp"), empty);
    CDorvKtpPackage none(u"C:\\empty.ktp");
    EXPECT_EQ(none.ListContents(list), 0);
    EXPECT_TRUE(list.empty());

    // A version-2 record named "..\\..\\evil" is refused and nothing is written outside.
    std::string hostile = empty;
    // Two steps up from C:\deep\x would reach the drive root; both levels above the destination
    // are checked.
    const std::string name = "../../evil.txt";
    pkg_test::le32(hostile, uint32_t(name.size()));
    hostile += name;
    // The time field. A version 2 record goes on with its data blocks right after it, without the
    // type and creator of version 3.
    hostile += std::string(12, '\0');
    // A zero length ends the data, so the record is well formed and only its name can be refused.
    pkg_test::le32(hostile, 0);
    writeFile(onC("hostile.ktp"), hostile);
    fs::create_directories(onC("deep/x"));
    CDorvKtpPackage bad(u"C:\\hostile.ktp");
    EXPECT_EQ(bad.Extract(u"C:\\deep\\x\\"), -1);
    EXPECT_FALSE(fs::exists(onC("evil.txt")));
    EXPECT_FALSE(fs::exists(onC("deep/evil.txt")));

    // A compressed length above 1048 stops reading.
    std::string big = empty;
    pkg_test::le32(big, 1);
    big += "b";
    big += std::string(12, '\0');
    // The block claims 10 bytes of content from 5000 compressed ones, and no data follows.
    pkg_test::le32(big, 10);
    pkg_test::le32(big, 5000);
    writeFile(onC("big.ktp"), big);
    CDorvKtpPackage huge(u"C:\\big.ktp");
    EXPECT_EQ(huge.Extract(u"C:\\deep\\x\\"), -1);

    CDorvKtpPackage v1;
    v1.SetVersion(1);
    EXPECT_EQ(v1.AddEntry(u"a", u"C:\\v5.ktp", 0, false), -1);
}

using pkg_test::buildKtp2;

// Every name the write pass cannot write as a file is refused before anything is written.
TEST_F(KtpTest, NamesThatCannotBeWrittenAsFilesWriteNothing) {
    using Records = std::vector<std::pair<std::string, std::string>>;
    // With the fault the package reports: its kind and the record's name as the path layer has it.
    const struct {
        const char* what;
        Records records;
        pkg::Fault fault;
        // Separators come back as backslashes: "d/" is reported as "d\" and the six colons of
        // "ca::::::" as six backslashes.
        std::string entry;
    } cases[] = {
        {"a trailing separator", {{"d/", "x"}}, pkg::Fault::notWritten, "d\\"},
        {"separators only after the name", {{"ca::::::", "x"}}, pkg::Fault::notWritten, "ca" + std::string(6, '\\')},
        {"a last segment \".\"", {{"d/.", "x"}}, pkg::Fault::notWritten, "d\\."},
        {"a NUL", {{std::string("a\0b", 3), "x"}}, pkg::Fault::unsafeName, std::string("a\0b", 3)},
        {"a component longer than 255 bytes", {{"d/" + std::string(256, 'n'), "x"}}, pkg::Fault::nameTooLong,
         "d\\" + std::string(256, 'n')},
        {"a good record before a bad one", {{"ok.txt", "fine"}, {"sub/d/", "x"}}, pkg::Fault::notWritten,
         "sub\\d\\"},
        {"a file, then a folder of its name", {{"a", "file"}, {"a/b", "x"}}, pkg::Fault::fileAndFolder, "a\\b"},
        {"a folder, then a file of its name in other case", {{"a/b", "x"}, {"A", "file"}}, pkg::Fault::fileAndFolder,
         "A"},
    };
    // Each case starts with an empty destination, so anything in it afterwards was written by this
    // Extract.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(onC("bad.ktp"), buildKtp2(c.records));
        fs::remove_all(onC("x"));
        fs::create_directories(onC("x"));
        CDorvKtpPackage package(u"C:\\bad.ktp");
        EXPECT_EQ(package.Extract(u"C:\\x\\"), -1);
        // Read before ListContents below, since the fault describes the latest of the two calls.
        EXPECT_EQ(package.GetFault().kind, c.fault);
        EXPECT_EQ(package.GetFault().entry, c.entry);
        EXPECT_TRUE(tree(onC("x")).empty());
        CDorvStringVector list;
        // Listing does not apply the rules for writable names, so it still returns each record,
        // the refused one included.
        EXPECT_EQ(package.ListContents(list), 0) << "the package itself is whole";
        EXPECT_EQ(list.size(), c.records.size());
    }
}

// The counterpart to the refused names: doubled separators and "." segments inside a path are
// dropped, so "a//b" gives "a/b" and "d/./e" gives "d/e".
TEST_F(KtpTest, RepeatedSeparatorsAndDotSegmentsStillNameFiles) {
    writeFile(onC("odd.ktp"), buildKtp2({{"a//b", "1"}, {"./c", "2"}, {"d/./e", "3"}, {"C", "4"}}));
    fs::create_directories(onC("x"));
    CDorvKtpPackage package(u"C:\\odd.ktp");
    ASSERT_EQ(package.Extract(u"C:\\x\\"), 0);
    // The later record replaces the content but not the spelling of the name: the file stays "c"
    // and holds "4". KTZ staging does the opposite and keeps the first entry.
    EXPECT_EQ(tree(onC("x")), (std::vector<std::string>{"a/", "a/b=1", "c=4", "d/", "d/e=3"}))
        << "\"C\" lands on \"c\", as every path text ignores letter case";
}

// A failure only the write pass meets (a folder already in the destination where a file goes)
// takes away the files and folders this extraction made, and nothing else.
TEST_F(KtpTest, AFailedExtractRemovesWhatItMade) {
    // A folder named "f" with a file in it blocks the record "f" below, and both files must
    // survive the clean-up.
    writeFile(onC("x/f/inner"), "kept");
    writeFile(onC("x/old.txt"), "kept too");
    // The blocked record comes last, so two files and the folders "new" and "new/deep" exist by
    // the time the extraction fails.
    writeFile(onC("late.ktp"), buildKtp2({{"new/deep/one.txt", "1"}, {"two.txt", "2"}, {"f", "3"}}));
    CDorvKtpPackage package(u"C:\\late.ktp");
    EXPECT_EQ(package.Extract(u"C:\\x\\"), -1);
    EXPECT_EQ(tree(onC("x")), (std::vector<std::string>{"f/", "f/inner=kept", "old.txt=kept too"}));
}

}  // namespace
