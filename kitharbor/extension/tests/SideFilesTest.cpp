// The enable-for-all file, the extension path file and the plug-in configuration file.
#include "kitharbor/extension/DorvExtensionSideFiles.h"
#include "kitharbor/extension/DorvPluginConfigFile.h"
#include "kitharbor/extension/tests/ExtensionFixture.h"
#include "kitharbor/pkg/tests/ZipTestSupport.h"
#include "kitharbor/zrfc/Unicode.h"
#include "kitharbor/zrfc/tests/PlainUser.h"

#include <sys/stat.h>

namespace {

using namespace extension_test;
namespace fs = std::filesystem;
using suite::test::readFile;
using suite::test::writeFile;

// Saves the three kinds of side file through their classes and compares the bytes on disk,
// including this UTF-8 byte order mark and the "\r\n" line ends. The classes are given Windows
// paths on C:, while the tests reach the same files through onC. SideFiles switches the log on
// before the test body, because the tests of failed writes look for their messages there.
// PluginConfig builds on it and adds helpers that lay down a plugins.txt and spell out expected
// content.
const std::string kBom = "\xEF\xBB\xBF";

class SideFiles : public ExtensionMachine {
protected:
    // The override replaces the base set-up, so it has to call it itself, and does so before
    // anything is written.
    void SetUp() override {
        ExtensionMachine::SetUp();
        switchLogOn();
    }
    static fs::path logFile() { return zrfc_test::folder() / "roaming" / "Talvo" / "Kitharbor Nv6" / "Kitharbor.log"; }
    // The marker file has to exist before the state is reset, or the new look for the switch could
    // find nothing. It can be called again in a test: existing folders are accepted and the marker
    // is just rewritten empty.
    void switchLogOn() {
        fs::create_directories(logFile().parent_path());
        writeFile(onC("app/KhbLog.YES"), "");
        CDorvLog::ResetProcessState();  // the switch is looked for again
    }
    // The texts of the elements `child` of an XML file, as Python's XML reader finds them.
    static std::string readBack(const fs::path& file, const std::string& child) {
        // A separate XML parser shows that the file is well formed and its escapes decode to the
        // original names. print ends each text with a line feed, so three names come back as three
        // lines in document order.
        const auto result = pkg_test::run({"python3", "-c",
                                           "import sys, xml.etree.ElementTree as t\n"
                                           "for e in t.parse(sys.argv[1]).getroot().iter(sys.argv[2]): print(e.text)",
                                           file.string(), child});
        EXPECT_EQ(result.exitCode, 0) << result.output;
        return result.output;
    }
};

TEST_F(SideFiles, EnableForAllFileListsNamesInOrderAndReadsBack) {
    CDorvEnableExtensionFile file;
    // Save(nullptr) falls back on the path given to SetFilePath; with none set it returns -1.
    EXPECT_EQ(file.Save(nullptr), -1) << "no path";
    // Added as b, A, x but expected as A, b, x: the map's order decides the file's order, not the
    // order of adding. The value "1" doesn't reach the file.
    for (const char16_t* name : {u"b.kti", u"A.kti", u"x&y<z.kti"})
        file.Names().SetAt(name, u"1");
    file.SetFilePath(u"C:\\cfg\\Quill.enabled_EnableAllExt");
    fs::create_directories(onC("cfg"));
    ASSERT_EQ(file.Save(nullptr), 0);
    const fs::path saved = onC("cfg/Quill.enabled_EnableAllExt");
    EXPECT_EQ(readFile(saved), kBom + "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                                      "<EnabledExtensionForEnableForALL>\r\n"
                                      "\t<KTIName>A.kti</KTIName>\r\n"
                                      "\t<KTIName>b.kti</KTIName>\r\n"
                                      "\t<KTIName>x&amp;y&lt;z.kti</KTIName>\r\n"
                                      "</EnabledExtensionForEnableForALL>\r\n");
    EXPECT_EQ(readBack(saved, "KTIName"), "A.kti\nb.kti\nx&y<z.kti\n");

    // An empty list still saves with 0 and writes the root element with nothing in it.
    CDorvEnableExtensionFile empty;
    ASSERT_EQ(empty.Save(u"C:\\cfg\\empty.xml"), 0);
    EXPECT_EQ(readFile(onC("cfg/empty.xml")), kBom + "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                                                    "<EnabledExtensionForEnableForALL>\r\n"
                                                    "</EnabledExtensionForEnableForALL>\r\n");
}

TEST_F(SideFiles, ExtensionPathFile) {
    CDorvExtensionPaths paths;
    paths.InstalledFiles().SetAt(u"C:\\Program Files\\Quill\\Commands\\a.js", u"1");
    paths.InstalledFiles().SetAt(u"C:\\Program Files\\Quill\\Commands\\R&D.htm", u"1");
    paths.TmvrIds().SetAt(u"com.example.part", u"1");
    paths.PluginFiles().SetAt(u"C:\\plug.8bf", u"1");
    paths.SetFilePath(u"C:\\store\\greeter.kti_path");
    // The unique_ptr takes ownership of the copy. Clone returns the base type, hence the cast
    // before the lists can be reached.
    std::unique_ptr<CDorvXmlObject> copy(paths.Clone());
    auto* clone = dynamic_cast<CDorvExtensionPaths*>(copy.get());
    ASSERT_NE(clone, nullptr);
    fs::create_directories(onC("store"));
    // The copy leaves out the plug-in files but keeps the path, the installed files and the tmvr
    // ids, as the saved text below shows.
    EXPECT_TRUE(clone->PluginFiles().empty());
    EXPECT_EQ(clone->GetFilePath(), paths.GetFilePath());
    ASSERT_EQ(clone->Save(nullptr), 0);
    const fs::path saved = onC("store/greeter.kti_path");
    // "R&D.htm" comes before "a.js" because capitals sort ahead of small letters here; an order
    // that ignores case would turn them round.
    EXPECT_EQ(readFile(saved), kBom + "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Paths>\r\n"
                                      "\t<file>C:\\Program Files\\Quill\\Commands\\R&amp;D.htm</file>\r\n"
                                      "\t<file>C:\\Program Files\\Quill\\Commands\\a.js</file>\r\n"
                                      "\t<tmvr>com.example.part</tmvr>\r\n</Paths>\r\n");

    // A destination that cannot be written (its folder is a file, which no user can write
    // into): through the temporary folder, and the failed move logged.
    switchLogOn();
    writeFile(onC("locked"), "old");
    paths.SetFilePath(u"C:\\locked\\greeter.kti_path");
    EXPECT_EQ(paths.Save(nullptr), -1);
    EXPECT_EQ(readFile(onC("locked")), "old");
    EXPECT_NE(readFile(logFile()).find("Move path file from temp folder to destination failed"), std::string::npos);
    // A second try fails the same way, so the first failure leaves nothing behind that changes the
    // outcome.
    EXPECT_EQ(paths.Save(nullptr), -1);
}

class PluginConfig : public SideFiles {
protected:
    // Returns the text so that a test can keep it and compare the file with it later.
    std::string write(const std::string& text) {
        writeFile(onC("host/plugins.txt"), text);
        return text;
    }
    // Builds expected content: {"=Include"} becomes the mark followed by "=Include\r\n".
    static std::string lines(std::initializer_list<const char*> list) {
        std::string out = kBom;
        for (const char* line : list)
            out += std::string(line) + "\r\n";
        return out;
    }
};

TEST_F(PluginConfig, ReadAndSavedUnchangedComesBackNormalised) {
    // Of "first" and "FIRST" the later one survives, as the comparison ignores case. Headings do
    // heed case: "=include" stays as a plain line of the "=Include" section, and so does the blank
    // line. Sections the input lacks, such as "=Path", are written as bare headings.
    write(kBom + "first\r\nsecond\r\nFIRST\r\n=Include\r\n\"a.8bf\"\r\n=include\r\n\r\n=Exclude\r\n\"b.8bf\"\r\n");
    CDorvPluginConfigFile file;
    ASSERT_TRUE(file.Read(u"C:\\host\\plugins.txt"));
    EXPECT_EQ(file.GetBackupPath(), u"C:\\host\\plugins.txtKH.backup");
    ASSERT_TRUE(file.Save());
    EXPECT_EQ(readFile(onC("host/plugins.txt")),
              lines({"second", "FIRST", "=Path", "=Include", "\"a.8bf\"", "=include", "", "=Exclude", "\"b.8bf\"",
                     "=ExcludeRequired", "=MorePluginConfiguration"}));
    EXPECT_TRUE(fs::exists(onC("host/plugins.txtKH.backup")));
}

TEST_F(PluginConfig, AFileWithoutMarkKeepsItsFirstCharacter) {
    write("x-line\r\n=Path\r\nC:\\p\r\n");
    CDorvPluginConfigFile file;
    ASSERT_TRUE(file.Read(u"C:\\host\\plugins.txt"));
    // The empty section name stands for the lines ahead of the first heading.
    EXPECT_EQ(file.GetSection(u""), std::vector<std::u16string>{u"x-line"});
    EXPECT_EQ(file.GetSection(u"=Path"), std::vector<std::u16string>{u"C:\\p"});
}

TEST_F(PluginConfig, IncludeAndExclude) {
    write(lines({"=Include", "\"first.8bf\"", "=Exclude", "\"Plug-Ins\\B\\x.8bf\"", "\"C:\\P\\x.8bf\"", "\"other.8bf\""}));
    CDorvPluginConfigFile file;
    ASSERT_TRUE(file.Read(u"C:\\host\\plugins.txt"));
    // Including A\x.8bf drops the excluded B\x.8bf under Plug-Ins, but the entry with the full
    // path C:\P\x.8bf stays. The new entry is put in quotes and goes to the front of "=Include".
    ASSERT_TRUE(file.Include(u"Plug-Ins\\A\\x.8bf"));
    EXPECT_EQ(file.GetSection(u"=Exclude"), (std::vector<std::u16string>{u"\"C:\\P\\x.8bf\"", u"\"other.8bf\""}));
    EXPECT_EQ(file.GetSection(u"=Include"), (std::vector<std::u16string>{u"\"Plug-Ins\\A\\x.8bf\"", u"\"first.8bf\""}));

    // The three calls leave a single entry for other.8bf, whatever the case it was given in, and
    // it now stands behind new.8bf.
    ASSERT_TRUE(file.Exclude(u"OTHER.8BF"));
    ASSERT_TRUE(file.Exclude(u"new.8bf"));
    ASSERT_TRUE(file.Exclude(u"other.8bf"));
    EXPECT_EQ(file.GetSection(u"=Exclude"),
              (std::vector<std::u16string>{u"\"C:\\P\\x.8bf\"", u"\"new.8bf\"", u"\"other.8bf\""}));
    // Excluding also takes the entry out of "=Include". "=Exclude" then holds four entries, and
    // removing new.8bf leaves the three checked below.
    ASSERT_TRUE(file.Exclude(u"first.8bf"));
    EXPECT_EQ(file.GetSection(u"=Include"), std::vector<std::u16string>{u"\"Plug-Ins\\A\\x.8bf\""});
    ASSERT_TRUE(file.RemoveFromExclude(u"new.8bf"));
    EXPECT_EQ(file.GetSection(u"=Exclude").size(), 3u);
    // Two quotes with nothing between them don't count as quoted.
    EXPECT_FALSE(CDorvPluginConfigFile::IsQuoted(u"\"\""));
    EXPECT_TRUE(CDorvPluginConfigFile::IsQuoted(u"\"a\""));
}

TEST_F(PluginConfig, AFailedWriteLeavesThePreviousFile) {
    switchLogOn();
    const std::string before = write(lines({"=Include", "\"a.8bf\""}));
    // Root may write to a file whatever its mode, so the read-only mode below stops the save only
    // for a plain user. A failed ASSERT inside the lambda leaves the lambda, not the test.
    zrfc_test::RunAsPlainUser([&] {
        CDorvPluginConfigFile file;
        EXPECT_FALSE(file.Read(u"C:\\host\\missing.txt"));
        ASSERT_TRUE(file.Read(u"C:\\host\\plugins.txt"));
        file.Exclude(u"a.8bf");
        ASSERT_EQ(::chmod(onC("host/plugins.txt").c_str(), 0444), 0);
        EXPECT_FALSE(file.Save());
        ASSERT_EQ(::chmod(onC("host/plugins.txt").c_str(), 0644), 0);
        EXPECT_EQ(readFile(onC("host/plugins.txt")), before);
        // The next save goes through.
        ASSERT_TRUE(file.Save());
        // The exclusion outlived the failed save in the object, so it needn't be made again.
        EXPECT_NE(readFile(onC("host/plugins.txt")).find("=Exclude\r\n\"a.8bf\"\r\n"), std::string::npos);
    });
    const std::string log = readFile(logFile());
    EXPECT_NE(log.find("Can not open file under write mode, file name is C:\\host\\plugins.txt"), std::string::npos);
    EXPECT_NE(log.find("Can not open file under read mode, file name is C:\\host\\missing.txt"), std::string::npos);
}

TEST_F(PluginConfig, TheBackupGoesWithTheObject) {
    write(lines({"=Include"}));
    {
        // The inner block ends the object's life while the test goes on, so the backup can be
        // checked before and after.
        CDorvPluginConfigFile file;
        ASSERT_TRUE(file.Read(u"C:\\host\\plugins.txt"));
        ASSERT_TRUE(file.Save());
        EXPECT_TRUE(fs::exists(onC("host/plugins.txtKH.backup")));
    }
    EXPECT_FALSE(fs::exists(onC("host/plugins.txtKH.backup")));
}

}  // namespace
