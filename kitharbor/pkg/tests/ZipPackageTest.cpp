/*
 * Exercises the package library on real archives in a C:\pkg folder that the fixture creates on a
 * simulated drive. Most tests write a package through the API, close it, and then check the result
 * by reopening it or by running unzip or Python, so that writer and reader are not judged only by
 * each other. Library calls take drive paths such as C:\pkg\x.zip, while the tools and the file
 * helpers take the native path that onC returns. Failures are compared by numeric code through
 * codeOf, and damaged input is made by patching bytes or with buildZip.
 */
#include "kitharbor/pkg/ExpatXMLParser.h"
#include "kitharbor/pkg/PackageException.h"
#include "kitharbor/pkg/ZipPackage.h"
#include "kitharbor/pkg/ZipRecords.h"
#include "kitharbor/pkg/tests/ZipTestSupport.h"
#include "platform/shell/ShellFolders.h"

#include <algorithm>
#include <cstdlib>
#include <map>

namespace {

namespace fs = std::filesystem;
using namespace pkg;
using namespace pkg::zip;
using pkg_test::run;
using suite::test::readFile;
using suite::test::writeFile;

// Collects a whole entry in 777-byte pieces. The loop ends on a zero gcount, not on the stream
// state, since the last short read sets the fail bit while still delivering data. An exception
// raised during reading leaves through here, which the corruption and truncation tests depend on.
std::string readAll(const std::shared_ptr<IPkgFile>& file) {
    auto stream = file->openStream(1, false);
    std::string out;
    char buffer[777];
    while (stream->read(buffer, sizeof buffer), stream->gcount() > 0)
        out.append(buffer, size_t(stream->gcount()));
    stream->close();
    return out;
}

// Passing false to getFile allows an entry that does not exist yet; true would raise code 21. The
// method, 8 for deflated or 0 for stored, is set before the stream is opened. It also works
// without an open update, in which case the entry stays pending.
void writeEntry(ZipPackage& package, const std::string& name, const std::string& content, int method = 8) {
    auto file = package.getFile(name, false);
    file->setCompressionMethod(method);
    auto stream = file->openStream(2, false);
    stream->write(content.data(), std::streamsize(content.size()));
    stream->close();
}

// Returns -1000 when the action completes, a value distinct from the codes expected here,
// including the -1 used in the message test. Exceptions of other types pass through and fail the
// calling test.
int codeOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const PackageException& e) {
        return e.getCode();
    }
    return -1000;
}

// Gives the same 177,800 bytes at each call, so results can be compared with a fresh call. The
// numbers run 0, 919, 838 and so on, and the sequence repeats after 1000 lines, which makes the
// text compress well while still spanning many read buffers.
std::string bigText() {
    std::string text;
    for (int i = 0; i < 20000; ++i)
        text += "line " + std::to_string(i * 7919 % 1000) + "\n";
    return text;
}

class ZipPackageTest : public zrfc_test::Machine {
protected:
    void SetUp() override {
        Machine::SetUp();
        fs::create_directories(onC("pkg"));
        // The package library names its temporary files in the temp folder it found when it was
        // first used (by an earlier test, perhaps under another user name): made here too.
        const std::string probe = BasePkgFileSystem::getInstance()->makeTempName();
        // Only the parent folder is created; the probe name itself never becomes a file.
        fs::create_directories(platform::shell::toNativePath(probe).parent_path());
    }
    // The factory is one process-wide object, so the tests of this program share it.
    static ZipPackageFactory& factory() { return *ZipPackageFactory::getInstance(); }

    // A package with a deflated file, a stored file, an empty file, a directory and a comment.
    void writeSample(const std::string& path) {
        auto package = factory().openPackage(path, 0x12);
        package->beginUpdate();
        writeEntry(*package, "docs/readme.txt", bigText());
        // The length 9 is spelled out because the content starts with a zero byte, at which a
        // plain C string would end.
        writeEntry(*package, "stored.bin", std::string("\0\1\2stored", 9), 0);
        writeEntry(*package, "empty.txt", "");
        package->getDirectory("folder/empty", false)->create();
        package->setProperty(kPropComment, "the comment");
        package->commitUpdate();
        package->close();
    }
};

TEST(PackageExceptionTest, MessagesByCode) {
    EXPECT_STREQ(PackageException(49).what(), "REZUVU SAMPLE ERROR MESSAGE: Error Deleting Temp File");
    // 49 still has a text of its own; values on either side of the known range fall back to the
    // unknown message but keep their number.
    for (int code : {-1, 50, 51}) {
        PackageException e(code);
        EXPECT_STREQ(e.what(), "REZUVU SAMPLE ERROR MESSAGE: UNKNOWN Error Code");
        EXPECT_EQ(e.getCode(), code);
    }
    // An exception built from text carries code 50 and shows the text without the usual prefix.
    // Opening a file that does not exist is expected to give this code as well.
    PackageIOException fromText("No such file or directory");
    EXPECT_EQ(fromText.getCode(), 50);
    EXPECT_STREQ(fromText.what(), "No such file or directory");
}

TEST(NameTest, Normalisation) {
    // A leading slash is dropped, a trailing one kept, and a ".." with nothing left to remove
    // disappears: "/a/../b/" loses the slash, then a, and ends as "b/". Text after '#' is left as
    // it is, so "a/b#c/../d" is unchanged.
    const std::map<std::string, std::string> cases = {
        {"a//b/./c", "a/b/c"}, {"/a/../b/", "b/"}, {"../x", "x"}, {"a/b#c/../d", "a/b#c/../d"},
        {".", "/"}, {"/", "/"}, {"a/b/..", "a/"}, {".a/..b", ".a/..b"}};
    for (const auto& [in, out] : cases)
        EXPECT_EQ(normalizeName(in), out) << in;
    // With true as second argument the leading slash survives.
    EXPECT_EQ(normalizeName("/a/./b", true), "/a/b");
    EXPECT_EQ(codeOf([] { normalizeName(""); }), 22);
}

TEST(NameTest, SafeEntryNames) {
    // Stricter than normalizeName: "a/./b" is refused here although it would normalise to "a/b".
    // Backslashes count as separators, and a drive prefix is refused too.
    for (const char* bad : {"../evil", "/abs", "\\abs", "C:/x", "a/../../b", "a\\..\\b", "./a", "a/./b"})
        EXPECT_FALSE(isSafeEntryName(bad)) << bad;
    // Two dots matter only as a whole path segment, so "..a" and "a..b" pass.
    for (const char* good : {"a", "a/b/", "..a/b", "a..b/c.txt"})
        EXPECT_TRUE(isSafeEntryName(good)) << good;
}

TEST(RecordsTest, HexTextsAndDosTime) {
    std::string text;
    // The low byte is written first, as in the ZIP records: 0x3C21 becomes "21" and then "3C".
    BasePkgHexStrings::toHex(text, uint16_t(0x3C21));
    EXPECT_EQ(text, "213C");
    BasePkgHexStrings::toHex(text, uint16_t(0x3E7D));  // 2011-03-29
    EXPECT_EQ(text, "7D3E");
    uint16_t v = 0;
    BasePkgHexStrings::fromHex("FFFF", v);
    EXPECT_EQ(v, 0xFFFF);
    // Only whole pairs of digits are used: "12" fills the low byte and the lone "3" is ignored.
    // The target held 0xFFFF, so the result also shows that the high byte is cleared.
    BasePkgHexStrings::fromHex("123", v);
    EXPECT_EQ(v, 0x0012);
    const uint8_t bytes[] = {0x00, 0xAB};
    BasePkgHexStrings::bytesToHex(text, bytes, 2);
    EXPECT_EQ(text, "00AB");

    // DOS times are in local time, so the expected words hold only for a fixed zone. tzset makes
    // the C library take up the changed variable, here and again after its removal.
    setenv("TZ", "UTC", 1);
    tzset();
    // 2020-06-01 10:00:01 rounds up to 10:00:02; 23:59:59 becomes the next day's midnight.
    EXPECT_EQ(ZpDosFromTime(1591005601), (uint32_t((40 << 9) | (6 << 5) | 1) << 16) | 0x5001);
    EXPECT_EQ(ZpDosFromTime(1591055999), uint32_t((40 << 9) | (6 << 5) | 2) << 16);
    EXPECT_EQ(ZpDosFromTime(86400 * 365), 0x00150000u);  // 1971
    unsetenv("TZ");
    tzset();
}

TEST_F(ZipPackageTest, TemporaryNames) {
    BasePkgFileSystem fs;
    // uint16_t(-0x1234) is 0x10000 - 0x1234 = 0xEDCC, which counter() must report. Each name made
    // advances it by one.
    fs.setNameState(0x1234, uint16_t(-0x1234), 0xFFFF, "C:\\tmp\\");
    EXPECT_EQ(fs.counter(), 0xEDCC);
    const std::string name = fs.makeTempName();
    // 7 characters of folder, "tcf" and 0x1234 padded to five digits make 15; four more follow,
    // giving 19.
    EXPECT_EQ(name.substr(0, 15), "C:\\tmp\\tcf01234");
    EXPECT_EQ(name.size(), 19u);
    EXPECT_EQ(fs.counter(), 0xEDCD);
    // A six-digit value is neither cut nor padded, so the name grows to 20 characters.
    fs.setNameState(0x123456, 0, 1, "C:\\tmp\\");
    EXPECT_EQ(fs.makeTempName().size(), 7 + 3 + 6 + 4u);
}

TEST_F(ZipPackageTest, WrittenPackagePassesUnzipAndPython) {
    writeSample("C:\\pkg\\sample.zip");
    const std::string zip = onC("pkg/sample.zip").string();
    // unzip -t unpacks each entry and compares its checksum, independently of the library's own
    // reader.
    const auto test = run({"unzip", "-t", zip});
    EXPECT_EQ(test.exitCode, 0) << test.output;
    // Beyond the contents, the script pins how entries are recorded: empty.txt was requested with
    // method 8 but must be stored with 0, and no entry appears for "docs/" or "folder/", since
    // only "folder/empty/" was created.
    writeFile(onC("pkg/check.py"),
              "import sys, zipfile\n"
              "z = zipfile.ZipFile(sys.argv[1])\n"
              "assert z.testzip() is None\n"
              "names = sorted(z.namelist())\n"
              "assert names == ['docs/readme.txt', 'empty.txt', 'folder/empty/', 'stored.bin'], names\n"
              "assert z.read('stored.bin') == b'\\x00\\x01\\x02stored'\n"
              "assert z.getinfo('stored.bin').compress_type == 0\n"
              "assert z.getinfo('docs/readme.txt').compress_type == 8\n"
              "assert z.getinfo('empty.txt').compress_type == 0\n"
              "assert z.comment == b'the comment'\n"
              "open(sys.argv[2], 'wb').write(z.read('docs/readme.txt'))\n");
    const auto py = run({"python3", onC("pkg/check.py").string(), zip, onC("pkg/readme.out").string()});
    EXPECT_EQ(py.exitCode, 0) << py.output;
    // Python wrote the inflated text to a file, so it can be compared byte for byte with a newly
    // generated one.
    EXPECT_EQ(readFile(onC("pkg/readme.out")), bigText());
}

TEST_F(ZipPackageTest, ReadsWhatTheZipToolWrites) {
    writeFile(onC("src/a.txt"), bigText());
    writeFile(onC("src/sub/b.bin"), std::string(3000, 'b'));
    writeFile(onC("src/tiny"), "t");
    fs::create_directories(onC("src/none"));
    // zip runs inside src, so the names it records are relative to that folder, such as
    // "sub/b.bin".
    const auto made = run({"zip", "-r", "-q", onC("pkg/tool.zip").string(), "."}, onC("src").string());
    ASSERT_EQ(made.exitCode, 0) << made.output;

    auto package = factory().openPackage("C:\\pkg\\tool.zip", 1);
    std::map<std::string, std::string> seen;
    for (auto it = package->getEntries(nullptr, ""); it.hasMore(); it.next()) {
        auto entry = it.current();
        seen[entry->getName()] = entry->getType() == kFileEntry ? readAll(entry->asFile()) : "<dir>";
    }
    EXPECT_EQ(seen["a.txt"], bigText());
    EXPECT_EQ(seen["sub/b.bin"], std::string(3000, 'b'));
    EXPECT_EQ(seen["tiny"], "t");
    EXPECT_EQ(seen["none/"], "<dir>");
    EXPECT_EQ(package->getEntryType("sub/b.bin"), kFileEntry);
    // A directory entry is known by its name with the slash. "sub" alone finds nothing, although
    // the tool recorded "sub/".
    EXPECT_EQ(package->getEntryType("sub"), kNoEntry);
    EXPECT_EQ(package->getFile("a.txt", true)->getSize(), bigText().size());
    package->close();
}

TEST_F(ZipPackageTest, UpdateInPlaceKeepsUnchangedEntries) {
    writeSample("C:\\pkg\\u.zip");
    {
        // Mode 3 opens the existing archive for reading and writing. The block ends before the
        // checks, so the package is closed when unzip reads the file.
        auto package = factory().openPackage("C:\\pkg\\u.zip", 3);
        package->beginUpdate();
        // Replaces an entry that was stored with one that is deflated and has another length, so
        // the records after it cannot simply stay where they were unless the new data goes
        // elsewhere.
        writeEntry(*package, "stored.bin", "replaced");
        writeEntry(*package, "new/added.txt", "added");
        package->commitUpdate();
        package->close();
    }
    EXPECT_EQ(run({"unzip", "-t", onC("pkg/u.zip").string()}).exitCode, 0);
    auto package = factory().openPackage("C:\\pkg\\u.zip", 1);
    EXPECT_EQ(readAll(package->getFile("docs/readme.txt", true)), bigText());
    EXPECT_EQ(readAll(package->getFile("stored.bin", true)), "replaced");
    EXPECT_EQ(readAll(package->getFile("new/added.txt", true)), "added");
    EXPECT_EQ(package->getEntryType("folder/empty/"), kDirectoryEntry);
    EXPECT_EQ(package->getProperty(kPropComment), "the comment");
    package->close();
}

TEST_F(ZipPackageTest, ChangesOutsideAnUpdateWaitForTheNextOne) {
    writeSample("C:\\pkg\\p.zip");
    auto package = factory().openPackage("C:\\pkg\\p.zip", 3);
    // No beginUpdate has been called, so both changes are pending. The open package already
    // answers as if they were made, and saveAs carries them into the copy.
    writeEntry(*package, "later.txt", "pending");
    package->getFile("empty.txt", true)->remove();
    EXPECT_EQ(package->getEntryType("later.txt"), kFileEntry);
    EXPECT_EQ(package->getEntryType("empty.txt"), kNoEntry);
    package->saveAs("C:\\pkg\\copy.zip", 0x12);
    package->close();
    EXPECT_EQ(run({"unzip", "-t", onC("pkg/copy.zip").string()}).exitCode, 0);
    auto copy = factory().openPackage("C:\\pkg\\copy.zip", 1);
    EXPECT_EQ(readAll(copy->getFile("later.txt", true)), "pending");
    EXPECT_EQ(readAll(copy->getFile("docs/readme.txt", true)), bigText());
    EXPECT_EQ(copy->getEntryType("empty.txt"), kNoEntry);
    // The raw copy kept the deflated bytes and their record.
    EXPECT_EQ(copy->getFile("docs/readme.txt", true)->getCrc32(),
              uint32_t(crc32(0, reinterpret_cast<const Bytef*>(bigText().data()), uInt(bigText().size()))));
    copy->close();
}

TEST_F(ZipPackageTest, SecondWriterWaitsInATemporaryFile) {
    auto package = factory().openPackage("C:\\pkg\\two.zip", 0x12);
    package->beginUpdate();
    // Both output streams are open at once although the archive is one sequential file, so their
    // bytes must be kept apart until each can be written.
    auto first = package->getFile("first", false)->openStream(2, false);
    auto second = package->getFile("second", false)->openStream(2, false);
    *first << "one";
    *second << "two";
    // The later stream closes first; neither the order of closing nor the overlap may mix the
    // contents. Both are closed before the commit.
    second->close();
    first->close();
    package->commitUpdate();
    package->close();
    auto check = factory().openPackage("C:\\pkg\\two.zip", 1);
    EXPECT_EQ(readAll(check->getFile("first", true)), "one");
    EXPECT_EQ(readAll(check->getFile("second", true)), "two");
    check->close();
    EXPECT_EQ(run({"unzip", "-t", onC("pkg/two.zip").string()}).exitCode, 0);
}

TEST_F(ZipPackageTest, AbortDropsWhatTheUpdateMade) {
    writeSample("C:\\pkg\\a.zip");
    auto package = factory().openPackage("C:\\pkg\\a.zip", 3);
    package->beginUpdate();
    writeEntry(*package, "gone.txt", "x");
    package->abortUpdate();
    // Checked on the same package object without reopening, so the abort must restore its entry
    // list as well as keep the earlier entries readable.
    EXPECT_EQ(package->getEntryType("gone.txt"), kNoEntry);
    EXPECT_EQ(readAll(package->getFile("stored.bin", true)), std::string("\0\1\2stored", 9));
    package->close();
}

// The package is new and empty, and the calls share it, so their order matters: errors outside an
// update come first, then those inside one, then those after closing.
TEST_F(ZipPackageTest, ErrorsByCode) {
    auto package = factory().openPackage("C:\\pkg\\e.zip", 0x12);
    ZipPackage& p = *package;
    EXPECT_EQ(p.getEntryType("anything"), kNoEntry);
    // A name ending in a slash denotes a directory and is refused for a file.
    EXPECT_EQ(codeOf([&] { p.getFile("dir/", false); }), 22);
    EXPECT_EQ(codeOf([&] { p.getFile("missing", true); }), 21);
    EXPECT_EQ(codeOf([&] { p.commitUpdate(); }), 37);
    EXPECT_EQ(codeOf([&] { p.getEntries(nullptr, "*"); }), 19);
    EXPECT_EQ(codeOf([&] { p.getFile("f", false)->setCompressionMethod(9); }), 22);
    EXPECT_EQ(codeOf([&] { p.getFile("f", false)->asDirectory(); }), 23);
    // Mode 3, reading and writing together, gives 19 for an entry stream, while mode 0, which asks
    // for neither, gives 22.
    EXPECT_EQ(codeOf([&] { p.getFile("f", false)->openStream(3, false); }), 19);
    EXPECT_EQ(codeOf([&] { p.getFile("f", false)->openStream(0, false); }), 22);
    EXPECT_EQ(p.getDirectory("d", false)->getName(), "d/");
    EXPECT_EQ(p.getFile("a/../b", false)->getName(), "b");
    // The ZIP end record keeps the comment length in 16 bits. The accepted maximum is 65534, one
    // less than that field could hold.
    EXPECT_EQ(codeOf([&] { p.setProperty(kPropComment, std::string(65535, 'c')); }), 22);
    p.setProperty(kPropComment, std::string(65534, 'c'));
    // This package was opened without an XML parser, so entry properties cannot be read and the
    // call gives 23.
    EXPECT_EQ(codeOf([&] { p.getFile("f", false)->getProperty(kPropMacType); }), 23);
    p.beginUpdate();
    EXPECT_EQ(codeOf([&] { p.beginUpdate(); }), 35);
    // Starting an update to another file is refused with the same code as a nested beginUpdate, as
    // one is already open.
    EXPECT_EQ(codeOf([&] { p.beginUpdateTo("C:\\pkg\\x.zip", 1); }), 35);
    auto dir = p.getDirectory("made", false);
    dir->create();
    // Asking for a directory object is repeatable, but creating the entry is not: the second
    // create gives 25.
    EXPECT_EQ(codeOf([&] { dir->create(); }), 25);
    p.commitUpdate();
    p.close();
    // Once closed, the package answers 24, even to a second close.
    EXPECT_EQ(codeOf([&] { p.close(); }), 24);
    EXPECT_EQ(codeOf([&] { p.getEntryType("x"); }), 24);
}

TEST_F(ZipPackageTest, EmptyUpdateWritesNothing) {
    auto package = factory().openPackage("C:\\pkg\\nothing.zip", 0x12);
    package->beginUpdate();
    package->getDirectory("never", false);
    package->commitUpdate();
    package->close();
    // getDirectory without create adds nothing. The file made at opening therefore stays at 0
    // bytes, without even the 22-byte end record of an empty archive.
    EXPECT_EQ(fs::file_size(onC("pkg/nothing.zip")), 0u);
}

TEST_F(ZipPackageTest, PackageFileTest) {
    ZipPackageFactory& f = factory();
    writeFile(onC("pkg/short"), "PK");
    EXPECT_FALSE(f.isPackageFile("C:\\pkg\\short"));
    writeFile(onC("pkg/split"), std::string("PK\x07\x08rest", 8));
    // This signature at the start is reported by an exception with code 16, not by returning false
    // as for other unsuitable files.
    EXPECT_EQ(codeOf([&] { f.isPackageFile("C:\\pkg\\split"); }), 16);
    // Built without entries, this archive has an end record but no local header at its start. It
    // does not count as a package file, and opening it fails with 20.
    writeFile(onC("pkg/endonly"), pkg_test::buildZip({}));
    EXPECT_FALSE(f.isPackageFile("C:\\pkg\\endonly"));
    EXPECT_EQ(codeOf([&] { f.openPackage("C:\\pkg\\endonly", 1); }), 20);
    writeSample("C:\\pkg\\s.zip");
    EXPECT_TRUE(f.isPackageFile("C:\\pkg\\s.zip"));
    EXPECT_EQ(&f, ZipPackageFactory::getInstance());
}

TEST_F(ZipPackageTest, IterationWithADirectoryFilter) {
    auto package = factory().openPackage("C:\\pkg\\i.zip", 0x12);
    package->beginUpdate();
    for (const char* name : {"a/x", "a/b/c", "a/b/d", "z"})
        writeEntry(*package, name, name);
    package->commitUpdate();
    package->close();
    auto read = factory().openPackage("C:\\pkg\\i.zip", 1);
    std::vector<std::string> names;
    for (auto it = read->getEntries(read->getDirectory("a/", false), ""); it.hasMore(); it.next())
        names.push_back(it.current()->getName());
    // The filter yields direct children only. "a/b/c" and "a/b/d" are merged into a single "a/b/",
    // although no such directory entry was written, and "z" lies outside the filter.
    EXPECT_EQ(names, (std::vector<std::string>{"a/x", "a/b/"}));
    read->close();
}

TEST_F(ZipPackageTest, ResolveReference) {
    auto package = factory().openPackage("C:\\pkg\\r.zip", 0x12);
    auto file = package->getFile("d/f.xml", false);
    // References are resolved against the folder of d/f.xml: "img.png" becomes "/d/img.png" and
    // "../x" climbs to "/x". A fragment is appended to the file's own path, while a rooted path or
    // one with a scheme stays as it is.
    const std::map<std::string, std::string> cases = {
        {"img.png", "/d/img.png"}, {"../x", "/x"}, {"#top", "/d/f.xml#top"}, {"/a", "/a"},
        {"urn:x/y", "urn:x/y"}};
    for (const auto& [in, out] : cases)
        EXPECT_EQ(file->resolveReference(in), out) << in;
}

// Damaged and hostile archives: refused with an error, nothing read past what they declare.
TEST_F(ZipPackageTest, CorruptedContentIsRefused) {
    writeSample("C:\\pkg\\c.zip");
    std::string bytes = readFile(onC("pkg/c.zip"));
    // The search includes the byte before the text, so it matches the content and not the name
    // "stored.bin". Adding 1 moves to the 's', and a failed search would wrap round to 0, which
    // the next line checks.
    const size_t at = bytes.find(std::string("\2stored", 7)) + 1;
    ASSERT_NE(at, std::string::npos + 1);
    // One changed letter leaves all lengths intact, so the archive still opens and the checksum
    // mismatch shows only when the entry is read.
    bytes[at] = 'S';
    writeFile(onC("pkg/bad-crc.zip"), bytes);
    auto package = factory().openPackage("C:\\pkg\\bad-crc.zip", 1);
    EXPECT_EQ(codeOf([&] { readAll(package->getFile("stored.bin", true)); }), 31);
    // A deflated entry that declares fewer bytes than it inflates to.
    std::string shorter = readFile(onC("pkg/c.zip"));
    const size_t cd = shorter.rfind(std::string("PK\x01\x02", 4));
    size_t central = shorter.find(std::string("PK\x01\x02", 4));
    // A central directory header has 46 fixed bytes before the name, so the name is compared
    // there. Stepping 4 bytes past a signature prevents the same one from being found again.
    while (central != std::string::npos && shorter.compare(central + 46, 15, "docs/readme.txt") != 0)
        central = shorter.find(std::string("PK\x01\x02", 4), central + 4);
    ASSERT_NE(central, std::string::npos);
    (void)cd;
    // Offset 24 holds the low byte of the uncompressed size. 177,800 is 0x2B688, so 0x88 becomes
    // 0x87 without a borrow and the entry declares 177,799 bytes.
    shorter[central + 24] = char(shorter[central + 24] - 1);  // uncompressed size - 1
    writeFile(onC("pkg/bad-size.zip"), shorter);
    auto second = factory().openPackage("C:\\pkg\\bad-size.zip", 1);
    EXPECT_EQ(codeOf([&] { readAll(second->getFile("docs/readme.txt", true)); }), 31);
}

TEST_F(ZipPackageTest, HostileNamesAreRefusedAtOpen) {
    struct Case {
        // Host 3 means Unix, where the upper 16 bits of the attributes hold the file mode; 0120777
        // marks a symbolic link.
        std::string name;
        uint8_t host;
        uint32_t attributes;
    };
    const std::vector<Case> cases = {{"../evil.txt", 0, 0}, {"/abs.txt", 0, 0}, {"C:/x.txt", 0, 0},
                                     {"a/../../b.txt", 0, 0}, {"..\\w.txt", 0, 0},
                                     {"link", 3, 0120777u << 16}};
    for (const auto& c : cases) {
        // An acceptable entry comes first, so one bad entry must make the whole archive fail to
        // open, not merely be left out.
        writeFile(onC("pkg/hostile.zip"), pkg_test::buildZip({{"ok.txt", "fine"}, {c.name, "bad", c.host, c.attributes}}));
        EXPECT_EQ(codeOf([&] { factory().openPackage("C:\\pkg\\hostile.zip", 1); }), 20) << c.name;
    }
}

TEST_F(ZipPackageTest, EntriesThatWouldLandOnOneFileAreRefusedAtOpen) {
    struct Case {
        std::string first, second;
        bool refused;
    };
    // Names clash when they match after ignoring ASCII case, treating backslashes as slashes,
    // merging double slashes and dropping a final slash. A directory and a file within it do not
    // clash. The last pair differs only in the case of an accented letter and is accepted, so
    // folding does not go beyond ASCII.
    const std::vector<Case> cases = {
        {"a.txt", "a.txt", true},          {"Readme.TXT", "readme.txt", true},
        {"docs/x.txt", "DOCS/x.txt", true}, {"d/x.txt", "d\\x.txt", true},
        {"d//x.txt", "d/x.txt", true},      {"dir/", "DIR/", true},
        {"same", "same/", true},            {"d/x.txt", "d/y.txt", false},
        {"dir/", "dir/x.txt", false},       {"\xC3\x89t\xC3\xA9", "\xC3\xA9t\xC3\xA9", false},
    };
    for (const auto& c : cases) {
        writeFile(onC("pkg/dup.zip"), pkg_test::buildZip({{"ok.txt", "fine"}, {c.first, "1"}, {c.second, "2"}}));
        if (!c.refused) {
            EXPECT_NO_THROW(factory().openPackage("C:\\pkg\\dup.zip", 1)->close()) << c.second;
            continue;
        }
        // Written out instead of using codeOf because the message is needed too: it must quote the
        // later of the two clashing names.
        try {
            factory().openPackage("C:\\pkg\\dup.zip", 1);
            ADD_FAILURE() << c.first << " and " << c.second << " were accepted";
        } catch (const PackageException& e) {
            EXPECT_EQ(e.getCode(), 20);
            EXPECT_NE(std::string(e.what()).find("\"" + c.second + "\""), std::string::npos) << e.what();
        }
    }
}

TEST_F(ZipPackageTest, TruncatedArchivesFailCleanly) {
    writeSample("C:\\pkg\\t.zip");
    const std::string bytes = readFile(onC("pkg/t.zip"));
    // The sample's end record is 22 bytes plus the 11 of its comment. Cutting 30 bytes leaves 3 of
    // those 33, and cutting a single byte makes the comment shorter than its declared length.
    for (size_t cut : {size_t(10), size_t(40), bytes.size() / 2, bytes.size() - 30, bytes.size() - 1}) {
        writeFile(onC("pkg/cut.zip"), bytes.substr(0, cut));
        const int code = codeOf([&] {
            auto package = factory().openPackage("C:\\pkg\\cut.zip", 1);
            for (auto it = package->getEntries(nullptr, ""); it.hasMore(); it.next())
                if (it.current()->getType() == kFileEntry)
                    readAll(it.current()->asFile());
        });
        // Any package error will do, whether raised at opening or while reading; -1000 would mean
        // the cut archive was read to the end without complaint.
        EXPECT_NE(code, -1000) << cut;
    }
}

TEST_F(ZipPackageTest, FileObjectsByOpenMode) {
    auto* system = BasePkgFileSystem::getInstance();
    writeFile(onC("pkg/f.bin"), "abc");
    auto name = system->makeFileName("C:\\pkg\\f.bin");
    // 0x10 alone asks for neither reading nor writing, and the message shows the mode in decimal,
    // 16.
    EXPECT_EQ(codeOf([&] { system->openFile(name, 0x10); }), 23);
    try {
        system->openFile(name, 0x10);
    } catch (const PackageIOException& e) {
        EXPECT_STREQ(e.what(), "Illegal open mode: 16");
    }
    auto read = system->openFile(name, 0x21);  // read, binary
    char buffer[8];
    // A read past the end returns what is left, 3 of the 8 bytes asked for, and then 0; neither is
    // an error.
    EXPECT_EQ(read->read(buffer, 8), 3u);
    EXPECT_EQ(read->read(buffer, 8), 0u);
    EXPECT_TRUE(read->isSeekable());
    EXPECT_EQ(read->getCapabilities(), 31);
    read->close();
    auto both = system->openFile(name, 0x03);
    // Growing the file keeps the first 3 bytes and fills the other 7 with zeros.
    both->setSize(10);
    both->close();
    EXPECT_EQ(readFile(onC("pkg/f.bin")), std::string("abc") + std::string(7, '\0'));
    EXPECT_EQ(codeOf([&] { system->openFile(system->makeFileName("C:\\pkg\\none"), 1); }), 50);
    auto temp = system->createTempFile();
    const std::string tempName = temp->getFileName()->getName();
    EXPECT_NE(tempName.find("tcf"), std::string::npos);
    temp->close();
    // The closed file object still supplies its name, which is what the removal needs.
    system->removeFile(temp->getFileName());
    EXPECT_FALSE(fs::exists(nativePath(tempName)));
}

TEST_F(ZipPackageTest, EndRecordsOfLargeDirectories) {
    // 65535 is 0xFFFF, which in the 16-bit count of the end record says that the real value is in
    // the zip64 record. The largest count that fits the plain record is therefore 65534.
    for (uint64_t count : {uint64_t(65534), uint64_t(65535)}) {
        auto* system = BasePkgFileSystem::getInstance();
        auto file = system->openFile(system->makeFileName("C:\\pkg\\end.bin"), 0x13);
        PkgPropertyMgr props;
        ZpCentralDir dir;
        dir.entryCount = count;
        dir.directorySize = 100;
        dir.directoryOffset = 200;
        dir.writeEndRecords(*file, props);
        file->close();
        const std::string bytes = readFile(onC("pkg/end.bin"));
        if (count == 65534) {
            ASSERT_EQ(bytes.size(), 22u);
            EXPECT_EQ(get16(reinterpret_cast<const uint8_t*>(bytes.data()) + 8), 65534);
        } else {
            // Three records follow one another: the zip64 end record of 56 bytes, its locator of
            // 20 and the plain end record of 22, starting at offsets 0, 56 and 76.
            ASSERT_EQ(bytes.size(), 56u + 20u + 22u);
            const auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
            EXPECT_EQ(get32(b), kZip64EndSignature);
            EXPECT_EQ(get64(b + 32), 65535u);
            EXPECT_EQ(get32(b + 56), kZip64LocatorSignature);
            // The locator must give the position at which the zip64 record was really written,
            // here the start of the file, and not directoryOffset + directorySize, which would be
            // 300.
            EXPECT_EQ(get64(b + 56 + 8), 0u);
            EXPECT_EQ(get16(b + 76 + 8), 0xFFFF);
        }
    }
}

TEST(ZipRecordsTest, OwnFieldAndZip64InTheCentralHeader) {
    ZpCentralDirEntry entry;
    entry.setName("x");
    // Only the local header offset does not fit: the zip64 record holds only that value.
    entry.localHeaderOffset = 0x100000000ull;
    entry.header.localHeaderOffset = 0xFFFFFFFF;
    // A zip64 field with id 1 and a data size of 8. Its value is left at zero, so the check of the
    // built bytes shows that buildExtra fills in the current offset.
    uint8_t z[12] = {};
    put16(z, 1);
    put16(z + 2, 8);
    entry.extra.assign(z, z + 12);
    std::vector<uint8_t> built = entry.buildExtra("0102030405060708");
    ASSERT_EQ(built.size(), 12u + 16u);
    EXPECT_EQ(get64(built.data() + 4), 0x100000000ull);
    // The own field in file order: a 2-byte id and the length 12, low bytes first, then four
    // letters and the 8 bytes parsed from the hex text. That makes 16 bytes after the 12 of the
    // zip64 field.
    const uint8_t own[] = {0x05, 0x27, 0x0C, 0x00, 'Z', 'P', 'I', 'T', 1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_TRUE(std::equal(own, own + 16, built.data() + 12));
    // An empty property 2 drops the own field again.
    entry.extra = built;
    EXPECT_EQ(entry.buildExtra("").size(), 12u);
}

// Answers option 100 with the given mimetype rule and everything else with 0, the same rule value
// as for a package opened without options in the sense that neither refuses nor repairs.
class Options : public IPkgOptions {
public:
    explicit Options(int rule) : m_rule(rule) {}
    int getOption(int id) const override { return id == 100 ? m_rule : 0; }

private:
    int m_rule;
};

TEST_F(ZipPackageTest, MimetypeRule) {
    writeSample("C:\\pkg\\nomime.zip");
    {
        auto package = factory().openPackage("C:\\pkg\\bad.zip", 0x12);
        package->beginUpdate();
        writeEntry(*package, "a.txt", "a");
        writeEntry(*package, "mimetype", "application/x-test");  // deflated, not first
        package->commitUpdate();
        package->close();
    }
    // Rule 2 refuses a bad archive at opening: 47 when the mimetype entry is absent, 46 when it is
    // there but not first and stored. Without options the package opens and merely reports the
    // status.
    Options refuse(2), repair(1);
    EXPECT_EQ(codeOf([&] { factory().openPackage("C:\\pkg\\nomime.zip", 1, nullptr, &refuse); }), 47);
    EXPECT_EQ(codeOf([&] { factory().openPackage("C:\\pkg\\bad.zip", 1, nullptr, &refuse); }), 46);
    EXPECT_EQ(factory().openPackage("C:\\pkg\\bad.zip", 1)->getConformanceStatus(), 46);

    auto missing = factory().openPackage("C:\\pkg\\nomime.zip", 1, nullptr, &repair);
    EXPECT_EQ(missing->getConformanceStatus(), 47);
    // Under the repairing rule, other new files are refused with 45 until mimetype has been asked
    // for. That request alone resets the status to 0.
    EXPECT_EQ(codeOf([&] { missing->getFile("other", false); }), 45);
    missing->getFile("mimetype", false);
    EXPECT_EQ(missing->getConformanceStatus(), 0);
    missing->close();

    auto repaired = factory().openPackage("C:\\pkg\\bad.zip", 1, nullptr, &repair);
    EXPECT_EQ(codeOf([&] { repaired->getFile("mimetype", true)->remove(); }), 45);
    // Saving is what carries out the repair: the copy must have mimetype as its first entry,
    // stored, with its header at offset 0. It then opens even under the refusing rule.
    repaired->saveAs("C:\\pkg\\fixed.zip", 0x13);
    EXPECT_EQ(repaired->getMimetype(), "application/x-test");
    repaired->close();
    writeFile(onC("pkg/first.py"),
              "import sys, zipfile\n"
              "z = zipfile.ZipFile(sys.argv[1])\n"
              "first = z.infolist()[0]\n"
              "assert first.filename == 'mimetype' and first.compress_type == 0, first\n"
              "assert first.header_offset == 0\n"
              "assert z.read('mimetype') == b'application/x-test'\n"
              "assert z.read('a.txt') == b'a'\n");
    const auto py = run({"python3", onC("pkg/first.py").string(), onC("pkg/fixed.zip").string()});
    EXPECT_EQ(py.exitCode, 0) << py.output;
    auto fixed = factory().openPackage("C:\\pkg\\fixed.zip", 1, nullptr, &refuse);
    EXPECT_EQ(fixed->getConformanceStatus(), 0);
    fixed->close();
}

TEST_F(ZipPackageTest, SeekingStreams) {
    writeSample("C:\\pkg\\seek.zip");
    auto package = factory().openPackage("C:\\pkg\\seek.zip", 1);
    auto file = package->getFile("docs/readme.txt", true);
    auto stream = file->openStream(1, false);
    char head[100];
    stream->read(head, 100);
    EXPECT_EQ(stream->tellg(), 100);
    // Going back in a deflated entry means inflating from the start again. The full text must
    // follow, without the 100 bytes already read affecting it.
    stream->seekg(0);
    std::string again(bigText().size(), '\0');
    stream->read(again.data(), std::streamsize(again.size()));
    EXPECT_EQ(again, bigText());
    stream->close();
    EXPECT_EQ(readAll(file), bigText());
    package->close();

    auto writing = factory().openPackage("C:\\pkg\\w.zip", 0x12);
    writing->beginUpdate();
    auto out = writing->getFile("f", false)->openStream(2, false);
    *out << "abc";
    EXPECT_EQ(out->tellp(), 3);
    // Output can report its position but not move back, and the attempt gives 23. The stream must
    // still close normally afterwards, so that the update can be committed.
    EXPECT_EQ(codeOf([&] { out->seekp(0); }), 23);
    out->close();
    writing->commitUpdate();
    writing->close();
}

TEST_F(ZipPackageTest, AppendChangesAndRemovalInAnUpdate) {
    writeSample("C:\\pkg\\ap.zip");
    const auto before = fs::file_size(onC("pkg/ap.zip"));
    {
        auto package = factory().openPackage("C:\\pkg\\ap.zip", 3);
        // Written without an update, the entry waits until appendChanges puts it into the archive;
        // after that nothing is pending.
        writeEntry(*package, "appended.txt", "more");
        package->appendChanges();
        EXPECT_FALSE(package->isModified());
        package->close();
    }
    EXPECT_GT(fs::file_size(onC("pkg/ap.zip")), before);
    EXPECT_EQ(run({"unzip", "-t", onC("pkg/ap.zip").string()}).exitCode, 0);
    {
        auto package = factory().openPackage("C:\\pkg\\ap.zip", 3);
        package->beginUpdate();
        package->getFile("stored.bin", true)->remove();
        package->commitUpdate();
        package->close();
    }
    // Reopened after both steps, so the removal must have left the appended entry and the older
    // one intact.
    auto package = factory().openPackage("C:\\pkg\\ap.zip", 1);
    EXPECT_EQ(package->getEntryType("stored.bin"), kNoEntry);
    EXPECT_EQ(readAll(package->getFile("appended.txt", true)), "more");
    EXPECT_EQ(readAll(package->getFile("docs/readme.txt", true)), bigText());
    package->close();
    EXPECT_EQ(run({"unzip", "-t", onC("pkg/ap.zip").string()}).exitCode, 0);
}

TEST_F(ZipPackageTest, PropertiesDocument) {
    ExpatXMLParser parser;
    {
        auto package = factory().openPackage("C:\\pkg\\props.zip", 0x13, nullptr, nullptr, &parser);
        writeEntry(*package, "a&b.txt", "a");
        auto file = package->getFile("a&b.txt", true);
        // Entry properties can be set only during an update; outside one the answer is 28. An
        // unknown key is reported as 22 even there, so the key is checked first.
        EXPECT_EQ(codeOf([&] { file->setProperty(kPropMacType, "TEXT"); }), 28);
        EXPECT_EQ(codeOf([&] { file->setProperty(1999, "x"); }), 22);
        package->beginUpdate();
        file->setProperty(kPropMacType, "TE<T");
        // This key belongs to files, so setting it on the package itself gives 22.
        EXPECT_EQ(codeOf([&] { package->setProperty(kPropMacType, "x"); }), 22);
        package->commitUpdate();
        package->close();
    }
    writeFile(onC("pkg/doc.py"),
              "import sys, zipfile\n"
              "z = zipfile.ZipFile(sys.argv[1])\n"
              "sys.stdout.write(z.read('META-INF/pkgproperties.xml').decode())\n");
    const auto py = run({"python3", onC("pkg/doc.py").string(), onC("pkg/props.zip").string()});
    // Compared as exact text, line breaks included. The ampersand in the path and the '<' in the
    // value must be escaped, and a package without properties of its own is written as an empty
    // element.
    EXPECT_EQ(py.output, std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                     "<pkgProperties xmlns=\"") + PkgPropertyMgr::kNamespace + "\">\n"
                         "<package/>\n<entries>\n<entry path=\"a&amp;b.txt\">\n"
                         "<prop key=\"mac_type\">TE&lt;T</prop>\n</entry>\n</entries>\n</pkgProperties>\n");

    auto read = factory().openPackage("C:\\pkg\\props.zip", 1, nullptr, nullptr, &parser);
    EXPECT_EQ(read->getFile("a&b.txt", true)->getProperty(kPropMacType), "TE<T");
    // With a parser, a property that was never set reads as an empty string; without one, the same
    // kind of request gives 23 below.
    EXPECT_EQ(read->getFile("a&b.txt", true)->getProperty(kPropMacCreator), "");
    read->close();
    auto without = factory().openPackage("C:\\pkg\\props.zip", 1);
    EXPECT_EQ(codeOf([&] { without->getFile("a&b.txt", true)->getProperty(kPropMacType); }), 23);
    without->close();
}

TEST_F(ZipPackageTest, RejectedPropertiesDocumentsAreDiscarded) {
    // The faults are, in turn, a second root element, a prop outside an entry, an entry without a
    // path and a file property on the package. In the first, a valid value precedes the fault, so
    // values already collected must be dropped as well.
    const std::vector<std::string> documents = {
        "<pkgProperties><entries><entry path=\"x\"><prop key=\"mac_type\">T</prop></entry></entries>"
        "</pkgProperties><pkgProperties/>",
        "<pkgProperties><entries><prop key=\"mac_type\">T</prop></entries></pkgProperties>",
        "<pkgProperties><entries><entry><prop key=\"mac_type\">T</prop></entry></entries></pkgProperties>",
        "<pkgProperties><package><prop key=\"mac_type\">T</prop></package></pkgProperties>"};
    ExpatXMLParser parser;
    for (const auto& document : documents) {
        writeFile(onC("pkg/doc.zip"), pkg_test::buildZip({{"x", "x"}, {"META-INF/pkgproperties.xml", document}}));
        auto package = factory().openPackage("C:\\pkg\\doc.zip", 1, nullptr, nullptr, &parser);
        EXPECT_EQ(package->getFile("x", true)->getProperty(kPropMacType), "") << document;
        package->close();
    }
    // An unknown key is no reason to reject the document: "color" is skipped and the known
    // property after it is still read.
    writeFile(onC("pkg/doc.zip"), pkg_test::buildZip({{"x", "x"}, {"META-INF/pkgproperties.xml",
        "<pkgProperties><entries><entry path=\"x\"><prop key=\"color\">red</prop>"
        "<prop key=\"mac_creator\">CR</prop></entry></entries></pkgProperties>"}}));
    auto package = factory().openPackage("C:\\pkg\\doc.zip", 1, nullptr, nullptr, &parser);
    EXPECT_EQ(package->getFile("x", true)->getProperty(kPropMacCreator), "CR");
    package->close();
}

}  // namespace
