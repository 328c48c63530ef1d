/*
 * Checks the log writer: when it exists, how its lines look, which user names it masks, and that
 * OS services log through it. The fixture lays out a program folder, a log folder and user
 * profiles in the registry, all of which must be ready before the first GetInstance call. A test
 * normally creates the switch file, fetches the single writer, logs, and reads the log file back
 * to compare it.
 */
#include "kitharbor/zrfc/DorvLog.h"
#include "kitharbor/zrfc/tests/ZrfcFixture.h"

#include <regex>

namespace {

namespace fs = std::filesystem;
using suite::test::readFile;
using suite::test::writeFile;

// The program lives in C:\app; the log goes to <roaming>\Talvo\Kitharbor Nv6\Kitharbor.log.
// Two user profiles, dev and webdev, lie under C:\Users.
class Logger : public zrfc_test::Machine {
protected:
    void SetUp() override {
        Machine::SetUp();
        ::setenv("USER", "dev", 1);
        // The switch file is looked for in this folder, so it has to be set before the writer is
        // first requested.
        ApplicationFolder() = u"C:\\app";
        fs::create_directories(onC("app"));
        // The writer does not create its folder; without this line the log lines would be dropped.
        fs::create_directories(logFile().parent_path());
        addProfile("S-1-5-21-1-1001", u"C:\\Users\\dev", "Users/dev");
        // This path is stored with an unexpanded variable, so the profile counts only if the
        // reader expands it. The system profile after it must not show up among the user names.
        addProfile("S-1-5-21-1-1002", u"%SystemDrive%\\Users\\webdev", "Users/webdev");
        addProfile("S-1-5-18", u"C:\\Windows\\system32\\config\\systemprofile", "Windows/sp");
        ::setenv("SystemDrive", "C:", 1);
    }
    static void addProfile(const std::string& sid, const std::u16string& path, const std::string& onDisk) {
        auto key = platform::registry::Key::create(
            platform::registry::Hive::LocalMachine,
            "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\" + sid);
        ASSERT_TRUE(key);
        ASSERT_TRUE(key->setString("ProfileImagePath", path));
        fs::create_directories(onC(onDisk));
    }
    static fs::path logFile() { return zrfc_test::folder() / "roaming" / "Talvo" / "Kitharbor Nv6" / "Kitharbor.log"; }
    // The file is empty because its presence alone turns logging on.
    static void switchOn() { writeFile(onC("app/KhbLog.YES"), ""); }
};

TEST_F(Logger, WithoutTheSwitchFileNothingIsWritten) {
    writeFile(logFile(), "previous run");
    EXPECT_EQ(CDorvLog::GetInstance(), nullptr);
    // The first call's answer is remembered, so a switch file created afterwards changes nothing
    // and the old log stays as it was.
    switchOn();  // too late: the switch is looked for once
    EXPECT_EQ(CDorvLog::GetInstance(), nullptr);
    EXPECT_EQ(readFile(logFile()), "previous run");
}

TEST_F(Logger, LinesFollowTheFormatAndEndWithCrLf) {
    writeFile(logFile(), "previous run\r\n");
    switchOn();
    CDorvLog* log = CDorvLog::GetInstance();
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(CDorvLog::GetInstance(), log);
    EXPECT_TRUE(log->IsTraceEnabled() && log->IsDebugEnabled() && log->IsInfoEnabled() &&
                log->IsWarnEnabled() && log->IsErrorEnabled() && log->IsFatalEnabled());
    log->Write("INFO", "hello", "DorvOS.cpp", 42);
    log->WriteChars("ERROR", "", "x.cpp", -1);
    // The macro's expected line number is taken as __LINE__ - 1, so the macro call must stay
    // directly above the line that computes it; even a comment between the two would break the
    // test.
    log->WriteCString("DEBUG", u"caf\u00e9 \u4e2d \xD800!", "w.cpp", 7);
    DORV_LOG_DEBUG(std::string("through the macro"));
    const std::string macroLine = "DorvLogTest.cpp:" + std::to_string(__LINE__ - 1);
    // The writer is still alive here, so a line has to reach the disk as soon as it is written.
    const std::string text = readFile(logFile());
    const std::regex line(
        R"(\[(INFO|ERROR|DEBUG)\] (Mon|Tue|Wed|Thu|Fri|Sat|Sun) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [ 123]\d \d\d:\d\d:\d\d \d{4} \[\.(0|[1-9]\d{0,2})\] \(([^,]*),(-?\d+)\) -(.*)\r\n)");
    std::vector<std::string> files, messages;
    // Groups 5, 6 and 7 are file, line number and message; the earlier ones are level, weekday,
    // month and milliseconds.
    for (std::sregex_iterator it(text.begin(), text.end(), line), end; it != end; ++it) {
        files.push_back((*it)[5].str() + ":" + (*it)[6].str());
        messages.push_back((*it)[7].str());
    }
    EXPECT_EQ(files, (std::vector<std::string>{"DorvOS.cpp:42", "x.cpp:-1", "w.cpp:7", macroLine}));
    EXPECT_EQ(messages, (std::vector<std::string>{"hello", "", "caf\xC3\xA9 \xE4\xB8\xAD \xEF\xBF\xBD!",
                                                  "through the macro"}));
    EXPECT_EQ(text.find("previous run"), std::string::npos) << "each run starts a new log";
    // The search above skips text that does not fit the format. Counting the line ends shows that
    // nothing was written besides the four matched lines.
    size_t lines = 0;
    for (size_t p = text.find("\r\n"); p != std::string::npos; p = text.find("\r\n", p + 2))
        ++lines;
    EXPECT_EQ(lines, 4u);
}

TEST_F(Logger, UserNamesAreMaskedInMessagesUnderTheProfilesFolder) {
    switchOn();
    CDorvLog* log = CDorvLog::GetInstance();
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(CDorvLog::UserNames(), (std::vector<std::string>{"dev", "webdev"}));
    EXPECT_EQ(CDorvLog::ProfileRoot(), "C:\\Users\\");
    struct Case {
        std::string in, out;
    } cases[] = {
        {"C:\\Users\\dev\\AppData\\x", "C:\\Users\\***\\AppData\\x"},
        {"dev mentioned without the folder", "dev mentioned without the folder"},
        {"C:\\Users\\webdev\\ and dev", "C:\\Users\\web***\\ and ***"},
        {"", ""},
    };
    // Masking applies only when the message contains the profile root, and then to names anywhere
    // in it. Names are replaced as plain substrings in list order, so "dev" turns "webdev" into
    // "web***" before the longer name is tried.
    for (const Case& c : cases) {
        std::string m = c.in;
        CDorvLog::MaskUserNames(m);
        EXPECT_EQ(m, c.out);
    }
}

TEST_F(Logger, TheTimeTextEndsWithMillisecondsWithoutLeadingZeros) {
    const std::string t = CDorvLog::FormatTime();
    // The 24 characters are a date such as "Wed Mar  7 14:05:09 2012". Milliseconds follow as a
    // plain number, so 5 ms reads ".5" and 50 ms reads ".50".
    EXPECT_TRUE(std::regex_match(t, std::regex(R"(.{24} \[\.(0|[1-9]\d{0,2})\])"))) << t;
}

TEST_F(Logger, AfterShutDownThereIsNoWriter) {
    switchOn();
    ASSERT_NE(CDorvLog::GetInstance(), nullptr);
    CDorvLog::GetInstance()->Write("INFO", "last", "a.cpp", 1);
    CDorvLog::DestroyInstance();
    // The switch file still exists, but a destroyed writer is not created again; late callers get
    // null and must check for it.
    EXPECT_EQ(CDorvLog::GetInstance(), nullptr);
    EXPECT_NE(readFile(logFile()).find(") -last\r\n"), std::string::npos);
}

TEST_F(Logger, AMissingLogFolderDropsLinesQuietly) {
    fs::remove_all(logFile().parent_path());
    switchOn();
    CDorvLog* log = CDorvLog::GetInstance();
    // The missing folder does not keep the writer from being created, and Write neither fails nor
    // makes the folder.
    ASSERT_NE(log, nullptr);
    log->Write("INFO", "dropped", "a.cpp", 1);
    EXPECT_FALSE(fs::exists(logFile()));
}

TEST_F(Logger, OsServicesLogThroughTheWriter) {
    switchOn();
    ASSERT_NE(CDorvLog::GetInstance(), nullptr);
    // C:\no does not exist, so creating a folder in it fails and leaves the error line checked
    // below. The version query is likewise made for the line it logs.
    EXPECT_FALSE(CDorvOS::CreateFolder(u"C:\\no\\parent", false));
    EXPECT_EQ(CDorvOS::GetOSVersion(), 6);
    const std::string text = readFile(logFile());
    EXPECT_NE(text.find("[ERROR] "), std::string::npos);
    EXPECT_NE(text.find("-CreateDirectory failed, error code = 2.\r\n"), std::string::npos);
    EXPECT_NE(text.find("-The current operating system is 2,major version is 6,minor version is 1***********\r\n"),
              std::string::npos);
}

}  // namespace
