// The player trust file: one path per line, rewritten through a temporary copy.
#include "kitharbor/DorvTrustConfigFile.h"
#include "kitharbor/zrfc/tests/ZrfcFixture.h"

namespace {

namespace fs = std::filesystem;
using suite::test::readFile;
using suite::test::writeFile;

const std::string kBom = "\xEF\xBB\xBF";

class TrustFile : public zrfc_test::Machine {
protected:
    void SetUp() override {
        Machine::SetUp();
        ::setenv("USER", "dev", 1);
        CDorvOS::Initialize();
        fs::create_directories(folder());
    }
    // The machine trust folder below the 32-bit system folder.
    static fs::path folder() { return onC("Windows/SysWOW64/Dorvanti/Brisel/BriselPlayerTrust"); }
    static fs::path file() { return folder() / "TalvoKitharbor.cfg"; }
    static bool add(const std::u16string& path) {
        CDorvTrustConfigFile trust;
        trust.UseMachineFile();
        return trust.AddPath(path);
    }
    static bool remove(const std::u16string& path) {
        CDorvTrustConfigFile trust;
        trust.UseMachineFile();
        return trust.RemovePath(path);
    }
    // Files left in the temporary folder.
    static size_t leftovers() {
        size_t n = 0;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator(temp()))
            ++n;
        return n;
    }
};

TEST_F(TrustFile, AddingWritesTheMarkAndOneLineOnce) {
    CDorvTrustConfigFile trust;
    trust.UseMachineFile();
    EXPECT_EQ(trust.GetTargetPath(), u"C:\\Windows\\SysWOW64\\Dorvanti\\Brisel\\BriselPlayerTrust\\TalvoKitharbor.cfg");
    ASSERT_TRUE(add(u"C:\\Program Files\\Brisel\\panel.bmv"));
    EXPECT_EQ(readFile(file()), kBom + "C:\\Program Files\\Brisel\\panel.bmv\r\n");
    const auto before = fs::last_write_time(file());
    ASSERT_TRUE(add(u"C:\\Program Files\\Brisel\\panel.bmv"));
    EXPECT_EQ(readFile(file()), kBom + "C:\\Program Files\\Brisel\\panel.bmv\r\n");
    EXPECT_EQ(fs::last_write_time(file()), before) << "left byte for byte";
    ASSERT_TRUE(add(u"C:\\program files\\brisel\\panel.bmv"));
    EXPECT_EQ(readFile(file()), kBom + "C:\\Program Files\\Brisel\\panel.bmv\r\nC:\\program files\\brisel\\panel.bmv\r\n");
    EXPECT_EQ(leftovers(), 0u);
}

TEST_F(TrustFile, RemovingDropsEveryEqualLineAndEmptyLines) {
    writeFile(file(), kBom + "a\r\n\r\nb\r\na\r\nA\r\n");
    ASSERT_TRUE(remove(u"a"));
    EXPECT_EQ(readFile(file()), kBom + "b\r\nA\r\n");
    const auto before = fs::last_write_time(file());
    ASSERT_TRUE(remove(u"absent"));
    EXPECT_EQ(readFile(file()), kBom + "b\r\nA\r\n");
    EXPECT_EQ(fs::last_write_time(file()), before);
    ASSERT_TRUE(remove(u"b"));
    ASSERT_TRUE(remove(u"A"));
    EXPECT_EQ(readFile(file()), "") << "no line left, no mark";
    fs::remove(file());
    ASSERT_TRUE(remove(u"a")) << "nothing to do";
    EXPECT_FALSE(fs::exists(file()));
    EXPECT_EQ(leftovers(), 0u);
}

TEST_F(TrustFile, AnEmptyFileTakesTheMarkAndTheLine) {
    writeFile(file(), "");
    ASSERT_TRUE(add(u"x"));
    EXPECT_EQ(readFile(file()), kBom + "x\r\n");
}

TEST_F(TrustFile, ATargetThatCannotBeSetAnswersFalse) {
    CDorvTrustConfigFile trust;
    EXPECT_FALSE(trust.AddPath(u"x"));
    EXPECT_FALSE(trust.RemovePath(u"x"));
    // The trust folder is never created here.
    fs::remove_all(folder());
    EXPECT_FALSE(add(u"x"));
    EXPECT_FALSE(fs::exists(file()));
}

TEST_F(TrustFile, TheUserFileLiesInTheRoamingData) {
    CDorvTrustConfigFile trust;
    trust.UseUserFile();
    EXPECT_EQ(trust.GetTargetPath(),
              u"C:\\Users\\dev\\AppData\\Roaming\\Dorvantis\\Brisel Player\\#Security\\BriselPlayerTrust\\TalvoKitharbor.cfg");
    CDorvTrustConfigFile wow;
    wow.UseWow64MachineFile();
    EXPECT_EQ(wow.GetTargetPath(), u"C:\\Windows\\System32\\Dorvanti\\Brisel\\BriselPlayerTrust\\TalvoKitharbor.cfg");
}

}  // namespace
