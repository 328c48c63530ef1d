// The real program in a scratch root with the shipped content: a silent run, a second start
// handing its command line to the first, and a missing content.
#include "kitharbor/ExitCodes.h"
#include "kitharbor/PymMain.h"
#include "kitharbor/pkg/tests/ZipTestSupport.h"
#include "kitharbor/tests/HarborcliFixture.h"
#include "platform/mailslot/Mailslot.h"
#include "platform/window/Window.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sqlite3.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <fstream>
#include <latch>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace program_test;

namespace {

TEST_F(ProgramTest, ASilentRunEndsWithTheContentsCodeAndItsErrorOnStandardError) {
    std::string err;
    EXPECT_EQ(9, run({"-suppress", "-bogus"}, err, base_));
    // Standard error carries the UI controller's backspace, the content's report and nothing else.
    EXPECT_EQ("\bUnknown switch: -bogus\n", err);
    // The content heard "fyrNotifyReady" (it asked for the command line), the command line and
    // "fyrEnableUI" were sent, and the content reported the switch.
    EXPECT_EQ(1u, countLines("Method Name: fyrNotifyReady"));
    EXPECT_EQ(1u, countLines("Request name is fyrCommandLineRequestReady"));
    EXPECT_EQ(1u, countLines("Method Name: fyrEnableUI"));
    EXPECT_EQ(1u, countLines("Request name is externalUpdateFyrErrorMessageToCLI"));
    // Usage logging is shut down when the main loop ends, and once more (nothing left to close)
    // when the process's usage manager goes away.
    EXPECT_EQ(2u, countLines("ShutDown: +++"));
    // The start-up scan filled the machine database.
    EXPECT_TRUE(fs::exists(base_ / "root" / "c" / "ProgramData" / "Talvo" / "Kitharbor Nv6" / "Configuration" / "DB" / "Khb.db"));
}

// A run that is not silent keeps no failure code of its action (its window shows the outcome),
// but a command line the content refuses does nothing at all: that ends as in a silent run,
// with the reason on standard error and code 9, not with 0 as if it had been done.
TEST_F(ProgramTest, ANormalRunEndsWithZeroWhateverItsActionsCodeButARefusedLineWithNine) {
    std::string err;
    EXPECT_EQ(0, run({"-install", "package=C:\\p\\none.ktz", "product=No Such Host"}, err, base_)) << err;
    for (const char* bogus : {"-bogus", "-instal", "-list"}) {
        EXPECT_EQ(9, run({bogus}, err, base_)) << bogus;
        EXPECT_EQ("\bUnknown switch: " + std::string(bogus) + "\n", err);
    }
}

// A start that fails before the installer can run ends with code 10 and its cause on standard
// error (the only thing a console caller sees), not with 0 and nothing; the cause names the file
// or folder that is missing.
TEST_F(ProgramTest, AFailedStartEndsWithItsCauseAndCodeTen) {
    struct Case {
        const char* missing;  // moved away for the run (empty: nothing)
        std::string env;      // a value of the run's environment (empty: none)
        std::string line;
        std::string logLine;  // the FATAL line of the run's log (none without the program's folder)
    };
    const std::string khb =
        (base_ / "root" / "c" / "ProgramData" / "Talvo" / "Kitharbor Nv6" / "Configuration" / "DB" / "Khb.db").string();
    fs::create_directories(base_ / "other-root");
    const Case cases[] = {
        {"Kitharbor.kvc", "",
         "Kitharbor could not start: its interface content \"" + (app_ / "Kitharbor.kvc").string() +
             "\" cannot be loaded (the file is missing)\n",
         "KovPlayerLoadComponent Failure: 2"},
        {"libkhbres.so", "",
         "Kitharbor could not start: its resource library (libkhbres.so beside the program) cannot be loaded\n",
         "Khb can not find the default resource dll"},
        {"DB", "",
         "\bKitharbor could not start: its database \"" + khb + "\" cannot be made from \"" +
             (app_ / "DB" / "Khb.db").string() + "\", which is missing\n",
         "The database cannot be used"},
        {"", "TALVO_SHELL_ROOT=" + (base_ / "no-root").string(),
         "Kitharbor could not start: its shell root \"" + (base_ / "no-root").string() +
             "\" (TALVO_SHELL_ROOT) does not exist\n",
         ""},
        {"", "TALVO_SHELL_ROOT=" + (base_ / "other-root").string(),
         "Kitharbor could not start: the program \"" + (app_ / "kitharbor").string() +
             "\" does not lie under its shell root \"" + (base_ / "other-root").string() + "\" (TALVO_SHELL_ROOT)\n",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const fs::path kept = base_ / "kept";
        if (*c.missing)
            fs::rename(app_ / c.missing, kept);
        extraEnv_.clear();
        if (!c.env.empty())
            extraEnv_.push_back(c.env);
        std::string err;
        EXPECT_EQ(10, run({"-suppress", "-install", "package=C:\\p\\a.ktz", "product=Tool"}, err, base_));
        EXPECT_EQ(c.line, err);
        if (!c.logLine.empty()) {
            EXPECT_EQ(1u, countLines(c.logLine));
        }
        if (*c.missing)
            fs::rename(kept, app_ / c.missing);
    }
    EXPECT_FALSE(fs::exists(khb)) << "no database is made from nothing";
}

// A machine or user database that cannot be used (cut off, emptied) is named as itself, with
// SQLite's cause, and the start ends with 10: not the other database named, nor a start that
// goes on without tables and ends with 0 having recorded nothing.
TEST_F(ProgramTest, AnUnusableDatabaseIsNamedAsItself) {
    std::string err;
    ASSERT_EQ(9, run({"-suppress", "-bogus"}, err, base_)) << err;
    const fs::path configuration = fs::path("Talvo") / "Kitharbor Nv6" / "Configuration" / "DB";
    const fs::path khb = base_ / "root" / "c" / "ProgramData" / configuration / "Khb.db";
    const fs::path user = base_ / "home" / ".config" / configuration / "KhbUser.db";
    struct Case {
        fs::path file;
        uintmax_t size;  // cut to
        std::string line;
    };
    const Case cases[] = {
        {khb, 5000, "its database \"" + khb.string() + "\" cannot be read: database disk image is malformed"},
        {khb, 0, "its database \"" + khb.string() + "\" holds none of the installer's tables"},
        {user, 5000, "its user database \"" + user.string() + "\" cannot be opened: database disk image is malformed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const fs::path kept = base_ / "kept.db";
        fs::copy_file(c.file, kept, fs::copy_options::overwrite_existing);
        fs::resize_file(c.file, c.size);
        EXPECT_EQ(10, run({"-suppress", "-remove", "product=Tool", "extension=a.kti", "version=1.0.0"}, err, base_));
        EXPECT_EQ("\bKitharbor could not start: " + c.line + "\n", err);
        fs::copy_file(kept, c.file, fs::copy_options::overwrite_existing);
    }
}

// From a folder so deep that the path of the installer's database is longer than the database
// library opens, the start fails and names that path, instead of installing without recording.
class DeepFolderProgramTest : public ProgramTest {
protected:
    fs::path scratchFolder() override {
        const fs::path here = fs::current_path();
        const fs::path folder = here / std::string(200, 'p') / std::string(200, 'q') /
                                std::string(450 - here.string().size() - 403, 'r');
        fs::create_directories(folder);
        return folder;
    }
};

TEST_F(DeepFolderProgramTest, AStartWhoseDatabasePathIsTooLongSaysSo) {
    ASSERT_EQ(base_.string().size(), 450u);
    const fs::path khb =
        base_ / "root" / "c" / "ProgramData" / "Talvo" / "Kitharbor Nv6" / "Configuration" / "DB" / "Khb.db";
    // SQLite opens a database whose journal's path fits its path room: for the installer's
    // database, that of a transaction's super-journal too ("-mj" and nine characters appended).
    const size_t longest = size_t(sqlite3_vfs_find(nullptr)->mxPathname) - std::strlen("-mjXXXXXX9XX");
    ASSERT_GT(khb.string().size(), longest);
    std::string err;
    EXPECT_EQ(10, run({"-suppress", "-remove", "product=Tool", "extension=a.kti", "version=1.0.0"}, err, base_));
    EXPECT_EQ("\bKitharbor could not start: the path of its database \"" + khb.string() + "\" is too long: " +
                  std::to_string(khb.string().size()) + " bytes, of which the database library takes at most " +
                  std::to_string(longest) + "\n",
              err);
}

TEST_F(ProgramTest, ASecondReadyStartsNoSecondExecutor) {
    std::ofstream(app_ / "Kitharbor.kvc", std::ios::trunc)
        << "gateway com.talvo.khb.controller.gateway.Application\n"
           "on start\n  call Application.fyrCallBackReady\n  call Application.fyrCallBackReady\nend\n"
           "on fyrGetLocaleList\n  invoke externalCallBack $1 0 en_US\nend\n"
           "on fyrNotifyReady\n  exit 0\nend\n";
    std::string err;
    EXPECT_EQ(0, run({}, err, base_));
    EXPECT_EQ(1u, countLines("Method Name: fyrNotifyReady"));
    EXPECT_EQ(1u, countLines("fyrCallBackReady came again"));
}

TEST_F(ProgramTest, ASecondStartHandsItsLineToTheFirstAndEndsWithItsOutcome) {
    // The first instance waits without a command line until the second one's line arrives;
    // the content then refuses the unknown switch and ends the line, and the second start ends
    // with that line's report and code (9: the line was refused, silent or not).
    std::string firstErr;
    std::thread first([&] { EXPECT_EQ(0, run({}, firstErr, base_)); });
    const fs::path work = base_ / "root" / "c" / "work";
    fs::create_directories(work);
    // Wait until the first instance's frame window can be found from another process.
    platform::mailslot::setRuntimeFolder(base_ / "run" / "talvo-mailslots");
    while (platform::window::findWindow("_dorv_package_manager_frame_window_Nv6") == nullptr)
        std::this_thread::yield();
    std::string err;
    const int code = run({"-bogus"}, err, work);
    first.join();
    EXPECT_EQ(9, code);
    EXPECT_EQ("\bUnknown switch: -bogus\n", err);
    // The first instance sent the handed-over line to the content as a run-time line ("0").
    EXPECT_EQ(1u, countLines("-bogus -CurrDir=\"C:\\work\""));
}

#ifdef KITHARBOR_SAMPLE_HOST_SCRIPT
// The sample host of the README, made and used under umask 002 (common where every user has a
// group of their own): the script makes its folders the user's own whatever the umask, and the
// four lines it prints install, disable, enable and remove the sample extension, each ending
// with 0; so do they for a user whose first run this is (no folder of the installer's in the
// user's application data yet), whose folders the installer makes the user's own too.
TEST(SampleHost, TheReadmeLinesWorkUnderUmask002) {
    const fs::path scratch = fs::current_path() / "sample";
    const auto sh = [](const std::string& script) {
        const fs::path file = fs::current_path() / "run.sh";
        std::ofstream(file) << "umask 002\n" << script;
        FILE* pipe = ::popen(("env -i PATH=/usr/bin:/bin sh '" + file.string() + "' 2>&1").c_str(), "r");
        std::string out;
        char buffer[512];
        while (pipe != nullptr && std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
        const int status = pipe != nullptr ? ::pclose(pipe) : -1;
        return std::pair{status, out};
    };
    const auto [made, lines] =
        sh("'" KITHARBOR_SAMPLE_HOST_SCRIPT "' '" + scratch.string() + "' '" KITHARBOR_BUILD_FOLDER "'\n");
    ASSERT_EQ(made, 0) << lines;
    struct stat st {};
    ASSERT_EQ(0, ::stat(scratch.c_str(), &st));
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    // Each harborcli line, then its code and what the host's extension folder holds.
    std::string script;
    std::istringstream text(lines);
    for (std::string line; std::getline(text, line);) {
        script += line + "\n";
        if (line.find("/harborcli' ") != std::string::npos)
            script += "echo \"$? $(ls root/c/apps/Tool/Ext)\"\n";
    }
    const std::string expected = "0 e.txt\n0 \n0 e.txt\n0 \n";
    const auto codes = [](const std::string& out) {
        std::string kept;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);) {
            line.erase(0, line.find_first_not_of('\b'));  // the installer's backspace, before the code
            if (!line.empty() && line[0] >= '0' && line[0] <= '9')
                kept += line + "\n";
        }
        return kept;
    };
    const auto [ran, out] = sh(script);
    EXPECT_EQ(codes(out), expected) << out;
    fs::remove_all(scratch / "home" / ".config");
    fs::remove_all(scratch / "home" / ".local");
    const auto [again, first] = sh(script);
    EXPECT_EQ(codes(first), expected) << first;
    for (const char* folder : {".config", ".config/Talvo", ".config/Talvo/Kitharbor Nv6", ".local/share/Talvo"}) {
        ASSERT_EQ(0, ::stat((scratch / "home" / folder).c_str(), &st)) << folder;
        EXPECT_EQ(st.st_mode & 022, 0u) << folder;
    }
}
#endif

// The XML proxy of the real program asks the shipped content: a host in the application list
// whose "KhbxConfig.xml" describes it becomes a product of the scan, under the display name the
// content read.
TEST_F(ProgramTest, TheScanReadsAHostsConfigurationThroughTheContent) {
    registerTool("Tool Read By The Content");
    std::string err;
    EXPECT_EQ(9, run({"-suppress", "-bogus"}, err, base_));
    EXPECT_EQ("\bUnknown switch: -bogus\n", err);
    EXPECT_GE(countLines("Sending XML contents to Fyr"), 1u);
    EXPECT_EQ(0u, countLines("KhbxConfig.xml|")) << "the query's path stays out of the log";

    sqlite3* db = nullptr;
    const fs::path khb = base_ / "root" / "c" / "ProgramData" / "Talvo" / "Kitharbor Nv6" / "Configuration" / "DB" / "Khb.db";
    ASSERT_EQ(SQLITE_OK, sqlite3_open_v2(khb.c_str(), &db, SQLITE_OPEN_READONLY, nullptr));
    sqlite3_stmt* row = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_prepare_v2(db, "select ProdName from Tb_ProductInfo where WQMEntryName = 'tool-12.0'",
                                            -1, &row, nullptr));
    std::vector<std::string> names;
    while (sqlite3_step(row) == SQLITE_ROW)
        names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(row, 0)));
    sqlite3_finalize(row);
    sqlite3_close(db);
    EXPECT_EQ(names, std::vector<std::string>{"Tool Read By The Content"});
}

}  // namespace

namespace {

// The query, migration, notice and file-operation commands of the real program, called by a
// test content in a silent run: each reply travels back to the program as an error text, which
// a silent run writes to standard error, one line per reply.
TEST_F(ProgramTest, TheQueryAndFileCommandsAnswerATestContent) {
    std::ofstream(app_ / "Kitharbor.kvc", std::ios::trunc)
        << "gateway com.talvo.khb.controller.gateway.Application\n"
           "on start\n  call Application.fyrCallBackReady\nend\n"
           "on fyrParseSuppress\n  invoke fyrParseSuppressAnswer $1 0\nend\n"
           "on fyrParseLocale\n  invoke fyrParseLocaleAnswer $1 1\nend\n"
           "on fyrGetLocaleList\n  invoke externalCallBack $1 0 en_US\nend\n"
           "on fyrNotifyReady\n  invoke fyrCommandLineRequestReady -100\nend\n"
           "on fyrHandleCommandLine\n"
           "  invoke fyrNotifyOperationBeginOrEnd n1 Install 1 0\n"
           "  invoke fyrNotifyOperationBeginOrEnd n2 install 1\n"
           "  invoke externalDoFileOperation c1 \"create::folder::C:\\\\x\\\\y\"\n"
           "  invoke externalDoFileOperation c2 \"create::FILE::C:\\\\x\\\\a.txt\"\n"
           "  invoke externalDoFileOperation c3 \"delete::file::C:\\\\del.txt:::bogus::x::y\"\n"
           "  invoke externalMigratePreferredExtension c4\n"
           "  invoke externalGetKhbConfigPath c5\n"
           "  invoke externalGetLastVersionPointProducts c6\n"
           "  invoke externalGetSupportedProducts c7\n"
           "end\n"
           "on fyrCallBack\n"
           "  if $1 starts e\n"
           "    if $1 == ec7\n      exit 0\n    end\n    stop\n  end\n"
           "  invoke externalUpdateFyrErrorMessageToCLI e$1 \"$* ($#)\"\n"
           "end\n";
    const fs::path c = base_ / "root" / "c";
    std::ofstream(c / "del.txt") << "d";
    std::string err;
    EXPECT_EQ(0, run({"-suppress"}, err, base_));
    std::vector<std::string> lines;
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 7u) << err;
    EXPECT_EQ(lines[0], "\bc1 0 (2)") << err;  // after the UI controller's backspace
    EXPECT_EQ(lines[1], "c2 1 (2)");
    EXPECT_EQ(lines[2], "c3 1 (2)");
    EXPECT_EQ(lines[3], "c4 0 (2)");
    EXPECT_EQ(lines[4].rfind("c5 0 ", 0), 0u) << lines[4];
    EXPECT_NE(lines[4].find("Talvo\\Kitharbor Nv5.5\\Configuration\\Extensions\\"), std::string::npos) << lines[4];
    EXPECT_NE(lines[4].find("(9)"), std::string::npos) << "nine values: " << lines[4];
    EXPECT_EQ(lines[5], "c6 0 (2)") << "no host of the previous suite";
    EXPECT_EQ(lines[6], "c7 0 (2)") << "no host installed";
    EXPECT_TRUE(fs::is_directory(c / "x" / "y"));
    EXPECT_FALSE(fs::exists(c / "x" / "a.txt"));
    EXPECT_FALSE(fs::exists(c / "del.txt")) << "the batch went on past... and before the failing operation";
    EXPECT_EQ(1u, countLines("Notify operation: arguments not correct")) << "the three-value notice is dropped";
}

}  // namespace

namespace {

// The shipped content's console switches, in silent runs and in normal ones: a line that cannot
// name one complete action is refused before any command runs, with the reason on standard
// error and code 9.
TEST_F(ProgramTest, AConsoleLineWithoutOneCompleteActionEndsWithNine) {
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    const Case cases[] = {
        {{"-install"}, "-install needs package=<value>"},
        {{"-install", "package=C:\\p\\a.ktz"}, "-install needs product=<value>"},
        {{"-install", "package=", "product=Tool"}, "-install needs package=<value>"},
        {{"-remove", "product=Tool", "extension=a_1.0.kti"}, "-remove needs version=<value>"},
        {{"-enable", "version=1.0", "extension=a_1.0.kti"}, "-enable needs product=<value>"},
        {{"-disable", "product=Tool", "version=1.0"}, "-disable needs extension=<value>"},
        {{"-package", "source=C:\\p\\a.kti"}, "-package needs package=<value>"},
        {{"-install", "-remove", "package=C:\\p\\a.ktz", "product=Tool"},
         "Only one action at a time: -install and -remove"},
        {{"-install", "pakage=C:\\p\\a.ktz"}, "Unknown switch: pakage=C:\\p\\a.ktz"},
    };
    for (const Case& c : cases)
        for (const bool silent : {true, false}) {
            std::vector<std::string> args;
            if (silent)
                args.push_back("-suppress");
            args.insert(args.end(), c.args.begin(), c.args.end());
            std::string err;
            EXPECT_EQ(9, run(args, err, base_)) << c.error << (silent ? " (silent)" : "");
            EXPECT_EQ("\b" + c.error + "\n", err);
        }
    EXPECT_EQ(0u, countLines("Request name is externalInstallExtension")) << "no command was called";
}

// A program without the action's command never answers it; the content learns that from the
// reply of the call it queues behind the action, reports it and ends with 9 instead of waiting.
TEST_F(ProgramTest, AnActionWhoseCommandTheProgramLacksIsReported) {
    std::string content;
    {
        std::ifstream in(KITHARBOR_CONTENT);
        std::stringstream s;
        s << in.rdbuf();
        content = s.str();
    }
    for (size_t at = content.find("externalInstallExtension"); at != std::string::npos;
         at = content.find("externalInstallExtension", at + 1))
        content.insert(at + std::string("externalInstallExtension").size(), "Gone");
    std::ofstream(app_ / "Kitharbor.kvc", std::ios::trunc) << content;
    std::string err;
    EXPECT_EQ(9, run({"-suppress", "-install", "package=C:\\p\\a.ktz", "product=Tool Nv6"}, err, base_));
    EXPECT_EQ("\bThis installer cannot install extensions (externalInstallExtensionGone is not available)\n", err);
    EXPECT_EQ(1u, countLines("Request name is externalInstallExtensionGone"));
}

}  // namespace

namespace {

// The console actions reach their commands; a failure is relayed on standard error, one line with
// the installer's cause when it gave one, with the installer's code, or the action's own when the
// installer set none. The path's '#' reaches the
// installer unchanged (the content resolves the escapes of the line and makes them again).
TEST_F(ProgramTest, AFailedConsoleActionIsRelayedWithItsCode) {
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string err;
    };
    const Case cases[] = {
        {{"-remove", "product=No Such Host", "extension=a_1.0.kti", "version=1.0"}, 2,
         "The change cannot be made: no host named \"No Such Host\" is found.\n"},
        {{"-enable", "product=No Such Host", "extension=a_1.0.kti", "version=1.0"}, 1,
         "The change cannot be made: no host named \"No Such Host\" is found.\n"},
        {{"-disable", "product=No Such Host", "extension=a_1.0.kti", "version=1.0"}, 6,
         "The change cannot be made: no host named \"No Such Host\" is found.\n"},
        {{"-install", "package=C:\\p\\a#b.ktz", "product=No Such Host"}, 1,
         "The file \"C:\\p\\a#b.ktz\" does not exist.\n"},
        {{"-package", "source=C:\\p\\a.kti", "package=C:\\p\\a.ktz", "type=zip"}, 5,
         "The package could not be built.\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"-suppress"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::string err;
        EXPECT_EQ(c.code, run(args, err, base_)) << c.err;
        EXPECT_EQ("\b" + c.err, err);
    }
}

}  // namespace

namespace {

// A console action that succeeds ends the run with 0 and nothing on standard error: a package
// built from an installation file, read back by unzip.
TEST_F(ProgramTest, APackageBuiltFromTheConsoleEndsWithZero) {
    const fs::path c = base_ / "root" / "c";
    fs::create_directories(c / "src");
    fs::create_directories(c / "out");
    std::ofstream(c / "src" / "e.txt") << "text";
    std::ofstream(c / "src" / "e.kti")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<dorvantis-extension name=\"E\" version=\"1.0.0\" "
           "type=\"Command\">\n<author name=\"Me\" />\n<products><product name=\"Tool\" version=\"12\" "
           "maxversion=\"13\" primary=\"true\" /></products>\n<files><file source=\"e.txt\" destination=\"$q\" "
           "/></files>\n</dorvantis-extension>\n";
    std::string err;
    EXPECT_EQ(0, run({"-suppress", "-package", "source=C:\\src\\e.kti", "package=C:\\out\\e.ktz"}, err, base_));
    EXPECT_EQ("\b", err);
    const std::string command = "unzip -Z1 '" + (c / "out" / "e.ktz").string() + "' 2>&1";
    FILE* listing = ::popen(command.c_str(), "r");
    ASSERT_NE(listing, nullptr);
    std::vector<std::string> names;
    char line[512];
    while (std::fgets(line, sizeof line, listing) != nullptr) {
        std::string name(line);
        while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
        names.push_back(name);
    }
    EXPECT_EQ(0, ::pclose(listing));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"e.kti", "e.txt"}));
}

}  // namespace

// The console front end is built with the tools; these tests exist in every build that has it
// (a build of only some folders may leave it out).
#ifdef HARBORCLI_PROGRAM
namespace {


TEST_F(HarborcliTest, InstallsAZipMadePackageIntoARegisteredHost) {
    ASSERT_NO_FATAL_FAILURE(zipFolder(source_, c_ / "pkg" / "e.ktz"));
    std::string err;
    EXPECT_EQ(0, run({"-suppress", "-install", "package=C:\\pkg\\e.ktz", "product=Tool Host"}, err, base_,
                     "harborcli"))
        << err;
    EXPECT_EQ(std::string::npos, err.find("could not")) << err;
    EXPECT_EQ(readText(tool_ / "Ext" / "e.txt"), "text");
    EXPECT_EQ(machine("SELECT p.ProdName, (SELECT COUNT(*) FROM Tb_ExtFileInfo f WHERE f.ExtID = e.ExtID) "
                      "FROM Tb_ExtBasicInfo e JOIN Tb_ProductInfo p ON e.ProdID = p.ProdID WHERE e.ExtName = 'E'"),
              "Tool Host|1\n");
    const std::string store = "ProgramData/Talvo/Kitharbor Nv6/KH Store/Tool Host/";
    EXPECT_EQ(extensionFiles(), (std::vector<std::string>{store + "e.kti", store + "e.kti_fyr", store + "e.ktz",
                                                          "ProgramData/Talvo/Kitharbor Nv6/Kti Flag/Tool Host/e.kti",
                                                          "apps/Tool/Ext/e.txt"}));
    // The run's sockets (its window's, its mailslot's) went with it.
    EXPECT_TRUE(fs::is_empty(base_ / "run" / "talvo-mailslots"));
}

// Disabled, enabled again and removed through the console after the install, each checked on the
// disk and in the machine database. Each run is a fresh process: it must load the installed
// extensions before it can find the one an earlier run installed.
TEST_F(HarborcliTest, DisablesEnablesAndRemovesWhatItInstalled) {
    ASSERT_NO_FATAL_FAILURE(zipFolder(source_, c_ / "pkg" / "e.ktz"));
    std::string err;
    ASSERT_EQ(0, run({"-suppress", "-install", "package=C:\\pkg\\e.ktz", "product=Tool Host"}, err, base_,
                     "harborcli"))
        << err;
    const std::string store = "ProgramData/Talvo/Kitharbor Nv6/KH Store/Tool Host/";
    const std::string flag = "ProgramData/Talvo/Kitharbor Nv6/Kti Flag/Tool Host/e.kti";
    const std::vector<std::string> installed{store + "e.kti", store + "e.kti_fyr", store + "e.ktz", flag,
                                             "apps/Tool/Ext/e.txt"};
    EXPECT_EQ(extensionFiles(), installed);
    const std::string enabled = "SELECT Enabled FROM Tb_ExtBasicInfo WHERE ExtName = 'E'";
    EXPECT_EQ(machine(enabled), "1\n");
    const std::string id = machine("SELECT ExtID FROM Tb_ExtBasicInfo WHERE ExtName = 'E'");
    const std::vector<std::string> which{"product=Tool Host", "extension=e.kti", "version=1.0.0"};
    auto console = [&](const std::string& action) {
        std::vector<std::string> args{"-suppress", action};
        args.insert(args.end(), which.begin(), which.end());
        std::string out;
        EXPECT_EQ(0, run(args, out, base_, "harborcli")) << action << ": " << out;
        EXPECT_EQ(std::string::npos, out.find("could not")) << action << ": " << out;
    };

    console("-disable");
    EXPECT_FALSE(fs::exists(tool_ / "Ext" / "e.txt"));
    EXPECT_FALSE(fs::exists(c_ / flag));
    EXPECT_TRUE(fs::exists(c_ / (store + "e.ktz")));
    EXPECT_TRUE(fs::exists(c_ / (store + "e.kti")));
    EXPECT_EQ(machine(enabled), "0\n");

    console("-enable");
    EXPECT_EQ(extensionFiles(), installed);
    EXPECT_EQ(readText(tool_ / "Ext" / "e.txt"), "text");
    EXPECT_EQ(machine(enabled), "1\n");
    // The row may come back under another ExtID here (the load of the fresh run syncs the rows):
    // both ids are checked after the remove.
    const std::string again = machine("SELECT ExtID FROM Tb_ExtBasicInfo WHERE ExtName = 'E'");

    console("-remove");
    EXPECT_EQ(extensionFiles(), std::vector<std::string>{});
    EXPECT_EQ(rowsOf("E"), "0\n");
    for (const std::string& ext : {id, again})
        EXPECT_EQ(machine("SELECT COUNT(*) FROM Tb_ExtFileInfo f WHERE f.ExtID = " + ext), "0\n") << ext;
}

// Installing a package whose extension is already installed replaces the installed copy (the
// installer asks, the content answers yes, the copy is removed before anything is copied): in
// every order of installs, disables, enables and removes the extension has at most one row, and
// its rows match its files.
TEST_F(HarborcliTest, AnExtensionKeepsOneRowWhateverTheOrderOfItsActions) {
    ASSERT_NO_FATAL_FAILURE(zipFolder(source_, c_ / "pkg" / "e.ktz"));
    const std::string store = "ProgramData/Talvo/Kitharbor Nv6/KH Store/Tool Host/";
    const std::string flag = "ProgramData/Talvo/Kitharbor Nv6/Kti Flag/Tool Host/e.kti";
    const std::vector<std::string> enabledFiles{store + "e.kti", store + "e.kti_fyr", store + "e.ktz", flag,
                                                "apps/Tool/Ext/e.txt"};
    const std::vector<std::string> disabledFiles{store + "e.kti", store + "e.kti_fyr", store + "e.ktz"};
    // What each action leaves: the files, and the rows as "extension rows|file rows|enabled".
    auto expectState = [&](const std::string& after) {
        const std::string rows = machine("SELECT COUNT(*), (SELECT COUNT(*) FROM Tb_ExtFileInfo), "
                                         "IFNULL(MAX(Enabled), '-') FROM Tb_ExtBasicInfo");
        if (after == "-install" || after == "-enable") {
            EXPECT_EQ(extensionFiles(), enabledFiles) << after;
            EXPECT_EQ(rows, "1|1|1\n") << after;
        } else if (after == "-disable") {
            EXPECT_EQ(extensionFiles(), disabledFiles) << after;
            EXPECT_EQ(rows, "1|1|0\n") << after;
        } else {
            EXPECT_EQ(extensionFiles(), std::vector<std::string>{}) << after;
            EXPECT_EQ(rows, "0|0|-\n") << after;
        }
    };
    const std::vector<std::vector<std::string>> sequences{
        {"-install", "-install", "-remove"},
        {"-install", "-install", "-disable", "-enable", "-remove"},
        // Over a disabled copy (the question for the same version).
        {"-install", "-disable", "-install", "-remove"},
    };
    for (const auto& sequence : sequences) {
        for (const std::string& action : sequence) {
            std::vector<std::string> args{"-suppress", action, "product=Tool Host"};
            if (action == "-install")
                args.push_back("package=C:\\pkg\\e.ktz");
            else
                args.insert(args.end(), {"extension=e.kti", "version=1.0.0"});
            std::string err;
            EXPECT_EQ(0, run(args, err, base_, "harborcli")) << action << ": " << err;
            EXPECT_EQ(std::string::npos, err.find("could not")) << action << ": " << err;
            expectState(action);
        }
    }
    // Removed, the extension is gone: a second removal finds nothing and changes nothing.
    std::string err;
    EXPECT_EQ(2, run({"-suppress", "-remove", "product=Tool Host", "extension=e.kti", "version=1.0.0"}, err, base_,
                     "harborcli"));
    EXPECT_NE(std::string::npos, err.find("cannot be found")) << err;
    expectState("-remove");
}

// Only the console front end is killed while the installer copies: the installer finishes on its
// own. Installing the package again then replaces that copy, and a removal leaves no row and no
// file of it.
TEST_F(HarborcliTest, AFrontEndKilledPartWayLeavesOneRowAfterTheReRun) {
    // A package of 200 files, each named by its number and holding its name.
    constexpr int kFiles = 200;
    std::vector<pkg_test::RawEntry> entries;
    std::string fileEntries;
    for (int number = 1000; number < 1000 + kFiles; ++number) {
        entries.push_back({"b" + std::to_string(number) + ".txt", std::to_string(number)});
        fileEntries += "<file source=\"" + entries.back().name + "\" destination=\"$q\" />";
    }
    entries.push_back({"big.kti",
                       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<dorvantis-extension name=\"Big\" version=\"1.0.0\" "
                       "type=\"Command\">\n<author name=\"Me\" />\n<products><product name=\"Tool\" version=\"12\" "
                       "maxversion=\"13\" primary=\"true\" /></products>\n<files>" +
                           fileEntries + "</files>\n</dorvantis-extension>\n"});
    std::ofstream(c_ / "pkg" / "big.ktz", std::ios::binary) << pkg_test::buildZip(entries);
    const std::vector<std::string> install{"-suppress", "-install", "package=C:\\pkg\\big.ktz", "product=Tool Host"};
    const std::string rows = "SELECT COUNT(*), (SELECT COUNT(*) FROM Tb_ExtFileInfo) FROM Tb_ExtBasicInfo";
    auto installedFiles = [&] {
        size_t n = 0;
        std::error_code none;  // the removal takes the emptied folder away
        for (const auto& entry : fs::directory_iterator(tool_ / "Ext", none))
            n += entry.path().filename().string().rfind("b1", 0) == 0;
        return n;
    };

    std::string firstErr;
    int firstCode = 0;
    std::thread first([&] { firstCode = run(install, firstErr, base_, "harborcli"); });
    // Once the installer copies, its front end is killed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::exists(tool_ / "Ext" / "b1000.txt") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const pid_t installer = processOf(app_ / "kitharbor");
    const pid_t frontEnd = processOf(app_ / "harborcli");
    ASSERT_NE(0, frontEnd);
    ASSERT_NE(0, installer);
    ::kill(frontEnd, SIGKILL);
    first.join();
    EXPECT_EQ(-1, firstCode) << "ended by its signal";
    // The installer goes on alone; it ends when the extension is installed.
    while (processOf(app_ / "kitharbor") == installer && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_NE(installer, processOf(app_ / "kitharbor")) << "the installer did not end";
    EXPECT_EQ(machine(rows), "1|" + std::to_string(kFiles) + "\n");
    EXPECT_EQ(installedFiles(), size_t(kFiles));

    // Run again: the installed copy is replaced, not recorded a second time.
    std::string err;
    EXPECT_EQ(0, run(install, err, base_, "harborcli")) << err;
    EXPECT_EQ(machine(rows), "1|" + std::to_string(kFiles) + "\n");
    EXPECT_EQ(installedFiles(), size_t(kFiles));

    EXPECT_EQ(0, run({"-suppress", "-remove", "product=Tool Host", "extension=big.kti", "version=1.0.0"}, err, base_,
                     "harborcli"))
        << err;
    EXPECT_EQ(machine(rows), "0|0\n");
    EXPECT_EQ(installedFiles(), 0u);
    EXPECT_EQ(extensionFiles("big."), std::vector<std::string>{});
}

// A package whose entries would land outside the extraction folder is refused: the run ends with
// a non-zero code and the error on standard error, nothing is written and no row is added.
TEST_F(HarborcliTest, AHostilePackageIsRefusedAndLeavesNothingBehind) {
    for (const char* hostile : {"../evil.txt", "../../../evil.txt", "/tmp/kh_evil.txt"}) {
        SCOPED_TRACE(hostile);
        const fs::path package = c_ / "pkg" / "e.ktz";
        fs::remove(package);
        const std::string make =
            "python3 -c \"import sys, zipfile\n"
            "z = zipfile.ZipFile(sys.argv[1], 'w')\n"
            "z.write(sys.argv[2] + '/e.kti', 'e.kti')\n"
            "z.write(sys.argv[2] + '/e.txt', 'e.txt')\n"
            "z.writestr(sys.argv[3], 'evil')\n"
            "z.close()\" '" +
            package.string() + "' '" + source_.string() + "' '" + hostile + "'";
        ASSERT_EQ(0, std::system(make.c_str()));
        std::string err;
        EXPECT_NE(0, run({"-suppress", "-install", "package=C:\\pkg\\e.ktz", "product=Tool Host"}, err, base_,
                         "harborcli"));
        EXPECT_NE(std::string::npos, err.find("The extension could not be installed.")) << err;
        EXPECT_EQ(extensionFiles(), std::vector<std::string>{});
        for (const auto& entry : fs::recursive_directory_iterator(base_))
            EXPECT_NE(entry.path().filename(), "evil.txt") << entry.path();
        EXPECT_FALSE(fs::exists("/tmp/kh_evil.txt"));
        EXPECT_EQ(rowsOf("E"), "0\n");
    }
}

// A package with one entry many folders deep ("a/" so many times, then a file) is installed or
// refused within seconds, in memory that grows with the depth no faster than in proportion: an
// entry that fits is unpacked part by part, each folder once; one whose whole path would be
// longer than a path can be is refused before anything is written, naming that length and the
// limit, and leaves nothing behind.
TEST_F(HarborcliTest, APackageWithOneDeepEntryCostsInProportionToItsDepth) {
    const std::vector<std::string> install{"-suppress", "-install", "package=C:\\pkg\\e.ktz", "product=Tool Host"};
    const std::vector<std::string> removal{"-suppress", "-remove", "product=Tool Host", "extension=e.kti",
                                           "version=1.0.0"};
    const fs::path package = c_ / "pkg" / "e.ktz";
    std::string err;
    ASSERT_NO_FATAL_FAILURE(zipFolder(source_, package));
    ASSERT_EQ(0, harborcli(install, err)) << err;
    const long plain = lastUsage_.ru_maxrss;  // KiB
    ASSERT_EQ(0, harborcli(removal, err)) << err;
    for (const int depth : {1000, 10000}) {
        SCOPED_TRACE(depth);
        std::string name;
        for (int i = 0; i < depth; ++i) name += "a/";
        name += "f";
        ASSERT_NO_FATAL_FAILURE(zipFolder(source_, package));
        const std::string add = "python3 -c \"import sys, zipfile\n"
                                "z = zipfile.ZipFile(sys.argv[1], 'a')\n"
                                "z.writestr(sys.argv[2], 'deep')\n"
                                "z.close()\" '" +
                                package.string() + "' '" + name + "'";
        ASSERT_EQ(0, std::system(add.c_str()));
        const auto start = std::chrono::steady_clock::now();
        const int code = harborcli(install, err);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_LT(seconds, 20.0);
        // Up to 64 KiB a level: a cost that grew with the square of the depth would take 110 MiB
        // more at 1,000 levels and gigabytes at 10,000.
        EXPECT_LE(lastUsage_.ru_maxrss - plain, 64L * depth) << "KiB";
        if (depth == 1000) {
            EXPECT_EQ(0, code) << err;
            EXPECT_EQ(readText(tool_ / "Ext" / "e.txt"), "text");
            EXPECT_EQ(0, harborcli(removal, err)) << err;
            continue;
        }
        EXPECT_EQ(1, code);
        const std::string shown = name.substr(0, 80) + "...";
        const std::string before = "\bThe package cannot be unpacked: the path of its entry \"" + shown + "\" would be ";
        const std::string after = " bytes long, longer than the 4095 bytes a path can have. The extension could not be installed.\n";
        ASSERT_EQ(0u, err.find(before)) << err;
        ASSERT_GT(err.size(), before.size() + after.size()) << err;
        EXPECT_EQ(err.substr(err.size() - after.size()), after) << err;
        // The whole path: the unpack folder's, a separator and the entry's name.
        const long length = std::stol(err.substr(before.size(), err.size() - before.size() - after.size()));
        EXPECT_GT(length, long(name.size()));
        EXPECT_LT(length, long(name.size()) + 4096);
        EXPECT_EQ(extensionFiles(), std::vector<std::string>{});
        EXPECT_EQ(machine("SELECT COUNT(*) FROM Tb_ExtBasicInfo"), "0\n");
    }
}

}  // namespace

namespace {

// Everything from a folder whose path is longer than a socket address holds (the runtime folder
// with the program's window and mailslot sockets lies below it).
class LongFolderHarborcliTest : public HarborcliTest {
protected:
    fs::path scratchFolder() override {
        const fs::path folder = fs::current_path() / std::string(100, 'p') / std::string(100, 'q');
        fs::create_directories(folder);
        return folder;
    }
};

TEST_F(LongFolderHarborcliTest, InstallsAndReportsAFailedStart) {
    ASSERT_GT((base_ / "run" / "talvo-mailslots").string().size(), 200u);
    zipFolder(source_, c_ / "pkg" / "e.ktz");
    std::string err;
    EXPECT_EQ(0, run({"-suppress", "-install", "package=C:\\pkg\\e.ktz", "product=Tool Host"}, err, base_, "harborcli"))
        << err;
    EXPECT_EQ(readText(tool_ / "Ext" / "e.txt"), "text");
    EXPECT_EQ(rowsOf("E"), "1\n");
    // A start that fails is relayed by harborcli: its line and its code.
    fs::rename(app_ / "Kitharbor.kvc", base_ / "kept.kvc");
    EXPECT_EQ(10, run({"-suppress", "-remove", "product=Tool Host", "extension=e.kti", "version=1.0.0"}, err, base_,
                      "harborcli"));
    EXPECT_EQ(0u, err.find("Kitharbor could not start: ")) << err;
}

// Two installs started together: the second start hands its command line to the first, which
// carries it out after its own, and ends with its outcome; both extensions end up installed,
// files and rows.
TEST_F(HarborcliTest, TwoInstallsStartedTogetherBothLand) {
    zipFolder(source_, c_ / "pkg" / "e.ktz");
    zipFolder(extensionSource("F"), c_ / "pkg" / "f.ktz");
    std::string firstErr;
    int firstCode = -1;
    std::thread first([&] {
        firstCode = run({"-suppress", "-install", "package=C:\\pkg\\e.ktz", "product=Tool Host"}, firstErr, base_,
                        "harborcli");
    });
    // The second start once the first one's frame window can be found from another process.
    platform::mailslot::setRuntimeFolder(base_ / "run" / "talvo-mailslots");
    while (platform::window::findWindow("_dorv_package_manager_frame_window_Nv6") == nullptr)
        std::this_thread::yield();
    std::string err;
    const int code = run({"-suppress", "-install", "package=C:\\pkg\\f.ktz", "product=Tool Host"}, err, base_,
                         "harborcli");
    first.join();
    EXPECT_EQ(0, code) << err;
    EXPECT_EQ("\b", err);
    EXPECT_EQ(0, firstCode) << firstErr;
    EXPECT_EQ(std::string::npos, firstErr.find("could not")) << firstErr;
    EXPECT_EQ(readText(tool_ / "Ext" / "e.txt"), "text");
    EXPECT_EQ(readText(tool_ / "Ext" / "f.txt"), "text of F");
    EXPECT_EQ(machine("SELECT ExtName FROM Tb_ExtBasicInfo ORDER BY ExtName"), "E\nF\n");
}

// Two and three installs started at the same moment, valid and refused packages mixed: one start
// gets the installer's window and the others (also one that lost the race for the window) hand
// their command lines to it; every caller ends with the outcome of its own command, and every
// valid package lands.
TEST_F(HarborcliTest, StartsTogetherEachCallerGetsItsOwnOutcome) {
    std::ofstream(c_ / "pkg" / "refused.ktz") << "not a package";
    std::vector<std::string> landed;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const int starts = round % 2 == 0 ? 2 : 3;
        std::vector<std::string> packages;
        for (int k = 0; k < starts; ++k) {
            if (k == round % starts) {
                packages.push_back("refused");
                continue;
            }
            const std::string name = "R" + std::to_string(round) + "S" + std::to_string(k);
            zipFolder(extensionSource(name), c_ / "pkg" / (lowered(name) + ".ktz"));
            packages.push_back(lowered(name));
            landed.push_back(name);
        }
        std::vector<std::string> errs(starts);
        std::vector<int> codes(starts, -1);
        std::latch together(starts);
        std::vector<std::thread> callers;
        for (int k = 0; k < starts; ++k) {
            callers.emplace_back([&, k] {
                together.arrive_and_wait();
                codes[k] = run({"-suppress", "-install", "package=C:\\pkg\\" + packages[k] + ".ktz", "product=Tool Host"},
                               errs[k], base_, "harborcli");
            });
        }
        for (auto& t : callers) t.join();
        for (int k = 0; k < starts; ++k) {
            if (packages[k] == "refused") {
                EXPECT_EQ(1, codes[k]) << errs[k];
                EXPECT_NE(std::string::npos, errs[k].find("could not be installed")) << errs[k];
            } else {
                EXPECT_EQ(0, codes[k]) << packages[k] << ": " << errs[k];
                EXPECT_EQ("\b", errs[k]) << packages[k];
                EXPECT_EQ(readText(tool_ / "Ext" / (packages[k] + ".txt")),
                          "text of R" + std::to_string(round) + "S" + std::to_string(k));
            }
        }
    }
    std::sort(landed.begin(), landed.end());
    std::string rows;
    for (const std::string& name : landed) rows += name + "\n";
    EXPECT_EQ(machine("SELECT ExtName FROM Tb_ExtBasicInfo ORDER BY ExtName"), rows);
    EXPECT_TRUE(fs::is_empty(base_ / "run" / "talvo-mailslots")) << "no socket outlives its run";
}

// A start whose command line was taken by an installer that then ended without carrying it out
// (killed here while it installs) cannot learn its outcome: it ends with 7, and harborcli says so.
TEST_F(HarborcliTest, AStartWhoseInstallerEndsUnansweredEndsWithSeven) {
    zipFolder(source_, c_ / "pkg" / "e.ktz");
    extraEnv_.push_back("KITHARBOR_TEST_KILL_AT=write:1");
    std::string firstErr;
    // The first instance, without a command line, waits for one; it is killed when it writes.
    std::thread first([&] { run({}, firstErr, base_); });
    platform::mailslot::setRuntimeFolder(base_ / "run" / "talvo-mailslots");
    while (platform::window::findWindow("_dorv_package_manager_frame_window_Nv6") == nullptr)
        std::this_thread::yield();
    extraEnv_.pop_back();
    std::string err;
    EXPECT_EQ(7, run({"-suppress", "-install", "package=C:\\pkg\\e.ktz", "product=Tool Host"}, err, base_, "harborcli"));
    first.join();
    EXPECT_EQ("\bThe command was handed to the installer that was already running, but its outcome could not be "
              "learned from it.\n",
              err);
}

}  // namespace

namespace {

// A refused package gives one line on standard error, with its cause, and code 1; nothing is
// installed. The installation file's reader refuses a document type declaration (its entities
// would reach the model unresolved), text that is not UTF-8, and a value longer than its limit;
// a cut-off installation file is not read in part; a legacy package that lists but cannot be
// unpacked is damaged.
// A process with few files it may have open (ulimit -n) does not start, saying so, instead of
// failing part-way for causes it misnames (another user's folder, a damaged package). A valid
// deep installation file read by a process short of address space (ulimit -v) either installs,
// or fails as out of memory: never as a document that is not well-formed.
TEST_F(HarborcliTest, AProcessWithTooFewFilesOrTooLittleMemorySaysSo) {
    ASSERT_NO_FATAL_FAILURE(zipFolder(source_, c_ / "pkg" / "e.ktz"));
    const std::vector<std::string> install{"-suppress", "-install", "package=C:\\pkg\\e.ktz", "product=Tool Host"};
    std::string err;
    for (const int files : {16, 20, 24, 32}) {
        commandPrefix_ = {"/usr/bin/prlimit", "--nofile=" + std::to_string(files) + ":" + std::to_string(files)};
        EXPECT_EQ(kStartupFailureCode, harborcli(install, err)) << files;
        EXPECT_EQ(err, "Kitharbor could not start: it may have only " + std::to_string(files) +
                           " files open at once (ulimit -n " + std::to_string(files) + "), and it needs " +
                           std::to_string(kMinOpenFiles) + "\n");
    }
    commandPrefix_.clear();
    EXPECT_EQ(extensionFiles(), std::vector<std::string>{});

    std::string deep;
    {
        std::ifstream in(source_ / "e.kti");
        std::stringstream text;
        text << in.rdbuf();
        deep = text.str();
    }
    std::string nested;
    for (int i = 0; i < 1000; ++i)
        nested += "<x>";
    for (int i = 0; i < 1000; ++i)
        nested += "</x>";
    deep = deep.substr(0, deep.find("</dorvantis-extension>")) + nested + "\n</dorvantis-extension>\n";
    const fs::path work = base_ / "deep";
    fs::create_directories(work);
    std::ofstream(work / "e.kti") << deep;
    fs::copy_file(source_ / "e.txt", work / "e.txt");
    ASSERT_NO_FATAL_FAILURE(zipFolder(work, c_ / "pkg" / "e.ktz"));
    commandPrefix_ = {"/usr/bin/prlimit", "--as=" + std::to_string(150000 * 1024)};
    const int code = harborcli(install, err);
    commandPrefix_.clear();
    EXPECT_EQ(err.find("well-formed"), std::string::npos) << err;
    if (code != 0) {
        EXPECT_EQ(code, 1) << err;
        EXPECT_EQ(err, "\bThe change cannot be made: the installer has run out of memory.\n");
        EXPECT_EQ(extensionFiles(), std::vector<std::string>{});
    }
}

// A package of 5,000 files in an address space of 150,000 KiB (ulimit -v 150000): it installs
// and goes (before, each thread's allocator arena reserved 64 MiB of the space, and the package
// "cannot be read"). In less space, down to too little for the program to start, every attempt
// ends (before, an answer of the content lost for want of memory, a thread that could not be
// made or a window given up under its own lock left it waiting for ever) and either installs
// the package (and it goes again) or fails saying that memory ran out (where the installation
// could not hold the package's records: at least once on the way down; later, the start), and
// leaves no file and no row once the next run has undone what it did. (How much space a run
// takes moves with the moments its threads start, so a fixed limit is no test of the failure.)
TEST_F(HarborcliTest, APackageOfManyFilesInstallsInALimitedAddressSpaceAndSaysWhenMemoryRunsOut) {
    std::vector<std::pair<std::string, std::string>> files;
    for (int i = 0; i < 5000; ++i)
        files.emplace_back("m" + std::to_string(i) + ".js", "file " + std::to_string(i));
    ASSERT_NO_FATAL_FAILURE(makeFilesPackage("Many", files));
    const std::vector<std::string> install{"-suppress", "-install", "package=C:\\pkg\\many.ktz", "product=Tool Host"};
    const std::vector<std::string> remove{"-suppress", "-remove", "product=Tool Host", "extension=many.kti",
                                          "version=1.0.0"};
    const auto limited = [&](int kib) { commandPrefix_ = {"/usr/bin/prlimit", "--as=" + std::to_string(kib * 1024)}; };
    std::string err;
    limited(150000);
    EXPECT_EQ(0, harborcli(install, err)) << err;
    EXPECT_EQ(entriesInExt(), 5000);
    EXPECT_EQ(0, harborcli(remove, err)) << err;
    EXPECT_EQ(entriesInExt(), 0);

    int failedInTheCommand = 0;
    for (const int kib : {80000, 74000, 68000, 63000, 59000, 55000, 51000, 47000, 40000, 32000, 24000}) {
        SCOPED_TRACE(std::to_string(kib) + " KiB");
        limited(kib);
        const int code = harborcli(install, err);
        commandPrefix_.clear();
        if (code == 0) {
            EXPECT_EQ(entriesInExt(), 5000);
            EXPECT_EQ(0, harborcli(remove, err)) << err;
        } else {
            EXPECT_TRUE(code == 1 || code == kStartupFailureCode) << code << ": " << err;
            EXPECT_NE(err.find(code == 1 ? "the installer has run out of memory" : "out of memory"), std::string::npos)
                << err;
            EXPECT_EQ(err.find("cannot be read."), std::string::npos) << err;
            failedInTheCommand += code == 1;
            harborcli({"-suppress", "-install", "package=C:\\pkg\\none.ktz", "product=Tool Host"}, err);
        }
        EXPECT_EQ(entriesInExt(), 0) << err;
        EXPECT_EQ(rowsOf("Many"), "0\n");
    }
    EXPECT_GT(failedInTheCommand, 0);
}

// An extension of 5,000 files installed beside a small one, the small one installed again and the
// large one removed in ever less address space, down to where the start fails: every run ends
// with its code, and a failure names memory as its cause; the next run finds each extension whole
// with one row. (Before, a run whose load of the installed extensions ran out of memory never
// ended: the console's content left the load's question, the text of its failure, unanswered, and
// the next start waited behind it. Answered, the action then ran on a list that lacked the
// installed extensions: the small one installed again was recorded a second time.)
TEST_F(HarborcliTest, ARunShortOfMemoryWithManyFilesInstalledEndsSayingSoAndLeavesEachExtensionWhole) {
    std::vector<std::pair<std::string, std::string>> files;
    for (int i = 0; i < 5000; ++i)
        files.emplace_back("m" + std::to_string(i) + ".js", "file " + std::to_string(i));
    ASSERT_NO_FATAL_FAILURE(makeFilesPackage("Many", files));
    ASSERT_NO_FATAL_FAILURE(zipFolder(source_, c_ / "pkg" / "e.ktz"));
    const std::vector<std::string> installMany{"-suppress", "-install", "package=C:\\pkg\\many.ktz",
                                               "product=Tool Host"};
    const std::vector<std::string> installE{"-suppress", "-install", "package=C:\\pkg\\e.ktz", "product=Tool Host"};
    const std::vector<std::string> removeMany{"-suppress", "-remove", "product=Tool Host", "extension=many.kti",
                                              "version=1.0.0"};
    std::string err;
    ASSERT_EQ(0, harborcli(installE, err)) << err;
    ASSERT_EQ(0, harborcli(installMany, err)) << err;
    int failed = 0;
    for (int kib = 72000; kib >= 36000; kib -= 4000) {
        SCOPED_TRACE(std::to_string(kib) + " KiB");
        for (const std::vector<std::string>* command : {&installE, &removeMany}) {
            SCOPED_TRACE((*command)[1]);
            // A run that does not end within two minutes is taken for one that never would.
            commandPrefix_ = {"/usr/bin/timeout", "120", "/usr/bin/prlimit", "--as=" + std::to_string(kib * 1024)};
            const int code = harborcli(*command, err);
            commandPrefix_.clear();
            // A run whose own loop ran out of memory (not only its command) ends its line with 1,
            // whatever the action's code, saying so.
            const bool runOutOfMemory =
                code == 1 &&
                err.find("The change cannot be made: the installer has run out of memory.") != std::string::npos;
            ASSERT_TRUE(code == 0 || code == (command == &installE ? 1 : 2) || code == kStartupFailureCode ||
                        runOutOfMemory)
                << code << ": " << err;
            if (code != 0) {
                EXPECT_NE(err.find("out of memory"), std::string::npos) << err;
                ++failed;
            }
            harborcli({"-suppress", "-install", "package=C:\\pkg\\none.ktz", "product=Tool Host"}, err);
            EXPECT_EQ(err.find("cut off and cannot be undone"), std::string::npos) << err;
            EXPECT_EQ(rowsOf("E"), "1\n");
            EXPECT_EQ(readText(tool_ / "Ext" / "e.txt"), "text");
            if (rowsOf("Many") == "0\n") {
                EXPECT_EQ(entriesInExt(), 1);
                ASSERT_EQ(0, harborcli(installMany, err)) << err;
            }
            EXPECT_EQ(rowsOf("Many"), "1\n");
            EXPECT_EQ(entriesInExt(), 5001);
        }
    }
    EXPECT_GT(failed, 4);
}

#ifdef KITHARBOR_ALLOCATION_FAILURE_PRELOAD
// A removal whose start runs out of memory at one allocation (a preload fails the program's n-th
// operator new, n = 1, 4, 7, ... through the first 1,500 of the run, which all lie in its start
// before its interface content is played): each run ends with 10 and "Kitharbor could not start:"
// naming memory as its cause, or carries out its command (an allocation whose failure costs only
// a log line); never a signal, a run that waits for ever or another cause. Each extension stays
// whole. (Before, a start that ran out of memory in making its manager, its folders or its
// temporary folder ended in std::terminate; in keeping its command line for the content, it
// waited for ever for a command that never came; a command line whose conversion ran out of
// memory was said not to be UTF-8, and a window that could not be published for want of memory,
// "Permission denied".)
TEST_F(HarborcliTest, AStartThatRunsOutOfMemoryEndsSayingSo) {
    ASSERT_NO_FATAL_FAILURE(installEBesideManyPackage());
    const std::vector<std::string>& installMany = installMany_;
    const std::vector<std::string>& removeMany = removeMany_;
    std::string err;
    ASSERT_EQ(0, harborcli(installMany, err)) << err;
    int refused = 0;
    for (int failing = 1; failing <= 1500; failing += 3) {
        SCOPED_TRACE("allocation " + std::to_string(failing));
        extraEnv_.push_back("LD_PRELOAD=" KITHARBOR_ALLOCATION_FAILURE_PRELOAD);
        extraEnv_.push_back("KITHARBOR_TEST_FAIL_ALLOCATION=" + std::to_string(failing));
        commandPrefix_ = {"/usr/bin/timeout", "120"};
        const int code = harborcli(removeMany, err);
        commandPrefix_.clear();
        extraEnv_.resize(extraEnv_.size() - 2);
        if (code == 0) {
            EXPECT_EQ(rowsOf("Many"), "0\n");
            EXPECT_EQ(entriesInExt(), 1);
            ASSERT_EQ(0, harborcli(installMany, err)) << err;
        } else {
            ++refused;
            ASSERT_EQ(code, kStartupFailureCode) << err;
            EXPECT_EQ(err.find("Kitharbor could not start: "), 0u) << err;
            EXPECT_NE(err.find("memory"), std::string::npos) << err;
        }
        EXPECT_EQ(rowsOf("Many"), "1\n");
        EXPECT_EQ(entriesInExt(), 21);
        EXPECT_EQ(rowsOf("E"), "1\n");
        EXPECT_EQ(readText(tool_ / "Ext" / "e.txt"), "text");
    }
    EXPECT_GT(refused, 150);
}
#endif

#ifdef KITHARBOR_ALLOCATION_FAILURE_PRELOAD
// A removal and an install that run out of memory at any one allocation of their run after the
// start (a preload fails the n-th operator new; CI takes every 151st from the 1,500th to the
// run's last, SUITE_FULL_ROUNDS=1 every 37th): each run ends, within seconds, with 0 and its
// change made whole, or with 10 or a failing code and memory named as its cause, the extension
// whole (as it was, or changed when memory ran out after the change) or left for the next run,
// which makes the change whole. Never a signal, a wait for ever, another cause, or 0 with nothing
// done.
// (Before, a memory failure said "could not start: std::bad_alloc"; in a log line or in the
// content's play it was taken for a refused call ("no host named ...", "cannot be found",
// "cannot remove extensions") or ended the run with 0 having done nothing; in a listing of
// folders or as a command began it ended in std::terminate; in keeping an answer it held a lock
// for good; after the change was made, its report failing said it could not be made.)
TEST_F(HarborcliTest, AChangeThatRunsOutOfMemoryAtAnyAllocationEndsSayingSo) {
    ASSERT_NO_FATAL_FAILURE(installEBesideManyPackage());
    std::string err;
    const auto installed = [&] { return rowsOf("Many") == "1\n" && entriesInExt() == 21; };
    const auto removed = [&] { return rowsOf("Many") == "0\n" && entriesInExt() == 1; };
    struct Case {
        const char* what;
        const std::vector<std::string>& change;  // from the state `before` to the other
        const std::vector<std::string>& back;
        bool installs;
    };
    const Case cases[] = {{"removal", removeMany_, installMany_, false}, {"install", installMany_, removeMany_, true}};
    const int step = std::getenv("SUITE_FULL_ROUNDS") != nullptr ? 37 : 151;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto state = [&] { return "rows " + rowsOf("Many") + " entries " + std::to_string(entriesInExt()) + "\n"; };
        const auto before = [&] { return c.installs ? removed() : installed(); };
        const auto after = [&] { return c.installs ? installed() : removed(); };
        if (!before()) {
            ASSERT_EQ(0, harborcli(c.back, err)) << err;
        }
        // How many allocations the change makes: the sweep runs to the last.
        const fs::path counted = base_ / "allocations";
        extraEnv_.push_back("LD_PRELOAD=" KITHARBOR_ALLOCATION_FAILURE_PRELOAD);
        extraEnv_.push_back("KITHARBOR_TEST_COUNT_ALLOCATIONS=" + counted.string());
        ASSERT_EQ(0, harborcli(c.change, err)) << err;
        extraEnv_.resize(extraEnv_.size() - 2);
        const long last = std::stol(readText(counted));
        ASSERT_GT(last, 5000);
        int made = 0, refused = 0;
        for (long failing = 1500; failing <= last; failing += step) {
            SCOPED_TRACE("allocation " + std::to_string(failing));
            if (!before()) {
                ASSERT_EQ(0, harborcli(c.back, err)) << err;
            }
            extraEnv_.push_back("LD_PRELOAD=" KITHARBOR_ALLOCATION_FAILURE_PRELOAD);
            extraEnv_.push_back("KITHARBOR_TEST_FAIL_ALLOCATION=" + std::to_string(failing));
            commandPrefix_ = {"/usr/bin/timeout", "60"};
            const int code = harborcli(c.change, err);
            commandPrefix_.clear();
            extraEnv_.resize(extraEnv_.size() - 2);
            if (code == 0) {
                ++made;
                EXPECT_TRUE(after()) << state() << err;
            } else {
                ++refused;
                ASSERT_TRUE(code == 1 || code == 2 || code == kStartupFailureCode) << code << ": " << err;
                EXPECT_NE(err.find("out of memory"), std::string::npos) << err;
                if (code == kStartupFailureCode) {
                    // (after the interface's backspace, when the start had made it)
                    EXPECT_EQ(err.find("Kitharbor could not start: "), err.find_first_not_of('\b')) << err;
                }
                // As it was, or whole as changed (memory ran out once the change was carried out,
                // before its command could reply), or made whole by the next run.
                if (!before() && !after()) {
                    std::string next;
                    EXPECT_EQ(0, harborcli(c.change, next)) << state() << err << next;
                    EXPECT_TRUE(after()) << state() << err << next;
                }
            }
            EXPECT_EQ(rowsOf("E"), "1\n");
            EXPECT_EQ(readText(tool_ / "Ext" / "e.txt"), "text");
        }
        EXPECT_GT(made, 0);
        EXPECT_GT(refused, 0);
    }
}
#endif

// Starts short of memory (an address space of 34,000 KiB, where the command thread cannot be made),
// a hundred times: each ends with its text and a failing code, never a signal (before, one in four
// crashed when the messaging setup, still running, used the context the failed start let go).
TEST_F(HarborcliTest, AStartShortOfMemoryEndsWithItsTextNeverASignal) {
    const std::vector<std::string> install{"-suppress", "-install", "package=C:\\pkg\\e.ktz", "product=Tool Host"};
    ASSERT_NO_FATAL_FAILURE(zipFolder(source_, c_ / "pkg" / "e.ktz"));
    std::string err;
    for (int start = 0; start < 100; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        commandPrefix_ = {"/usr/bin/prlimit", "--as=" + std::to_string(34000 * 1024)};
        const int code = harborcli(install, err);
        commandPrefix_.clear();
        ASSERT_TRUE(code == 0 || code == 1 || code == kStartupFailureCode) << code << ": " << err;
        if (code != 0) {
            EXPECT_NE(err.find("out of memory"), std::string::npos) << err;
        } else {
            ASSERT_EQ(0, harborcli({"-suppress", "-remove", "product=Tool Host", "extension=e.kti", "version=1.0.0"}, err))
                << err;
        }
    }
}

TEST_F(HarborcliTest, ARefusedPackageGivesOneLineWithItsCause) {
    const std::string kti = [&] {
        std::ifstream in(source_ / "e.kti");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }();
    const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    auto renamed = [&](const std::string& name) {
        std::string text = kti;
        text.replace(text.find("name=\"E\""), 8, "name=\"" + name + "\"");
        return text;
    };
    struct Case {
        const char* what;
        std::string kti;
        std::string line;  // the whole line; empty: checked by its start below
    };
    const std::string closing = " The extension could not be installed.\n";
    const Case cases[] = {
        {"document type",
         declaration + "<!DOCTYPE d [<!ENTITY lol \"lol\"><!ENTITY lol9 \"&lol;&lol;\">]>\n" +
             renamed("&lol9;").substr(declaration.size()),
         "The installation file has a document type declaration, which installation files may not have." + closing},
        {"not UTF-8", renamed("Bad\xFF\xFEName"),
         "The installation file holds text that is not valid UTF-8 (line 2)." + closing},
        {"long name", renamed(std::string(1025, 'N')),
         "The value of the attribute \"name\" of the element \"dorvantis-extension\" in the installation file is "
         "longer than 1024 characters." +
             closing},
        {"cut off", kti.substr(0, kti.find("<files>") + 20), ""},
    };
    const fs::path work = base_ / "hostile";
    for (const Case& c : cases) {
        fs::remove_all(work);
        fs::create_directories(work);
        std::ofstream(work / "e.kti", std::ios::binary) << c.kti;
        fs::copy_file(source_ / "e.txt", work / "e.txt");
        zipFolder(work, c_ / "pkg" / "e.ktz");
        std::string err;
        EXPECT_EQ(1, run({"-suppress", "-install", "package=C:\\pkg\\e.ktz", "product=Tool Host"}, err, base_,
                         "harborcli"))
            << c.what;
        if (!c.line.empty()) {
            EXPECT_EQ("\b" + c.line, err) << c.what;
        } else {
            EXPECT_EQ(0u, err.find("\bThe installation file cannot be read as XML: ")) << err;
            EXPECT_EQ(err.size() - closing.size(), err.find(closing)) << err;
            EXPECT_EQ(1, std::count(err.begin(), err.end(), '\n')) << err;
        }
    }

    // A legacy package built by the installer whose second file's name is changed to leave the
    // unpack folder: it lists, but does not unpack.
    std::ofstream(c_ / "pkg" / "aaaaa.txt") << "out";
    fs::copy_file(source_ / "e.txt", c_ / "pkg" / "e.txt");
    std::string text = kti;
    text.replace(text.find("<files>"), 7, "<files><file source=\"aaaaa.txt\" destination=\"$q\" />");
    std::ofstream(c_ / "pkg" / "e.kti") << text;
    std::string err;
    ASSERT_EQ(0, run({"-suppress", "-package", "source=C:\\pkg\\e.kti", "package=C:\\pkg\\e.ktp", "type=ktp"}, err,
                     base_));
    std::string bytes;
    {
        std::ifstream in(c_ / "pkg" / "e.ktp", std::ios::binary);
        std::stringstream all;
        all << in.rdbuf();
        bytes = all.str();
    }
    ASSERT_NE(std::string::npos, bytes.find("aaaaa.txt"));
    bytes.replace(bytes.find("aaaaa.txt"), 9, "../ev.txt");
    std::ofstream(c_ / "pkg" / "e.ktp", std::ios::binary | std::ios::trunc) << bytes;
    EXPECT_EQ(1, run({"-suppress", "-install", "package=C:\\pkg\\e.ktp", "product=Tool Host"}, err, base_, "harborcli"));
    EXPECT_EQ("\bThe package cannot be read: its entry \"..\\ev.txt\" would be written outside the folder it is "
              "unpacked into." +
                  closing,
              err);
    EXPECT_FALSE(fs::exists(c_ / "ev.txt"));
    // A zip package whose entry's data do not match their checksum.
    const std::string crcZip = "python3 -c \"import sys, zipfile\n"
                               "z = zipfile.ZipFile(sys.argv[1], 'w')\n"
                               "z.write(sys.argv[2] + '/e.kti', 'e.kti')\n"
                               "z.writestr('e.txt', 'payload')\n"
                               "z.close()\n"
                               "b = bytearray(open(sys.argv[1], 'rb').read())\n"
                               "b[b.index(b'payload')] ^= 1\n"
                               "open(sys.argv[1], 'wb').write(b)\" '" +
                               (c_ / "pkg" / "e.ktz").string() + "' '" + source_.string() + "'";
    fs::remove(c_ / "pkg" / "e.ktz");
    ASSERT_EQ(0, std::system(crcZip.c_str()));
    EXPECT_EQ(1, run({"-suppress", "-install", "package=C:\\pkg\\e.ktz", "product=Tool Host"}, err, base_, "harborcli"));
    EXPECT_EQ("\bThe package is damaged: the data of its entry \"e.txt\" do not match their checksum." + closing, err);

    EXPECT_EQ(machine("SELECT COUNT(*) FROM Tb_ExtBasicInfo"), "0\n");
    EXPECT_EQ(extensionFiles(), std::vector<std::string>{});
}

// A package whose installation file's name, 251 or 255 bytes long, leaves no room in a name for
// the unique part of the folder named after it that the package is unpacked into: the
// installation is refused naming the installation file and the system's cause, and leaves no
// file, no row, nothing in the temporary folder and no journal. (Before, it said that the folder
// "" cannot be created.)
TEST_F(HarborcliTest, AnInstallationFileWhoseNameLeavesNoRoomForItsUnpackFolderIsNamedWithTheCause) {
    const fs::path temp = base_ / "tmp";
    fs::create_directories(temp);
    extraEnv_.push_back("TMPDIR=" + temp.string());
    const fs::path journals = base_ / "home" / ".config" / "Talvo" / "Kitharbor Nv6" / "Install Journal";
    for (const size_t length : {251u, 255u}) {
        SCOPED_TRACE(length);
        const std::string name = std::string(length - 4, 'k') + ".kti";
        const fs::path work = base_ / "long";
        fs::remove_all(work);
        fs::create_directories(work);
        std::ofstream(work / name) << toolManifest("Long", "<file source=\"e.txt\" destination=\"$q\" />");
        fs::copy_file(source_ / "e.txt", work / "e.txt");
        ASSERT_NO_FATAL_FAILURE(zipFolder(work, c_ / "pkg" / "long.ktz"));
        std::string err;
        EXPECT_EQ(1, harborcli({"-suppress", "-install", "package=C:\\pkg\\long.ktz", "product=Tool Host"}, err));
        EXPECT_EQ(err, "\bThe package cannot be unpacked: the folder named after its installation file \"" +
                           name.substr(0, 80) + "...\" cannot be made (File name too long).\n");
        EXPECT_EQ(rowsOf("Long"), "0\n");
        EXPECT_EQ(extensionFiles("e."), std::vector<std::string>{});
        EXPECT_EQ(extensionFiles("kk"), std::vector<std::string>{});
        EXPECT_TRUE(fs::is_empty(temp));
        EXPECT_TRUE(!fs::exists(journals) || fs::is_empty(journals));
    }
}

}  // namespace

namespace {

// An installation killed part-way (at deterministic points: right after its n-th write, right
// after the journal made a batch of copies durable and before the first of them, and after its
// rows were written but before they were committed) leaves its files and no row. The next run,
// whatever it was started for, rolls it back from its journal and says so: the files it had
// copied are gone, a file it had replaced has its old content, mode and time again, its unpack
// folder is gone; a normal installation then works. The package has more files than one batch.
TEST_F(HarborcliTest, AnInstallationKilledPartWayIsRolledBackByTheNextRun) {
    constexpr int kFiles = 150;
    std::vector<std::pair<std::string, std::string>> files;
    for (int i = 0; i < kFiles; ++i)
        files.emplace_back("b" + std::to_string(100 + i) + ".txt", std::string(2000 + i, 'x'));
    ASSERT_NO_FATAL_FAILURE(makeFilesPackage("Big", files));
    const fs::path temp = base_ / "tmp";
    fs::create_directories(temp);
    extraEnv_.push_back("TMPDIR=" + temp.string());
    // The run's own journal folder.
    const fs::path journals = base_ / "home" / ".config" / "Talvo" / "Kitharbor Nv6" / "Install Journal";
    auto runsLeft = [&] {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(temp))
            names.push_back(entry.path().filename().string());
        return names;
    };
    auto bigFiles = [&] {
        std::vector<std::string> found = extensionFiles("b1");
        for (const std::string& f : extensionFiles("b2"))
            found.push_back(f);
        for (const std::string& f : extensionFiles("big."))
            found.push_back(f);
        return found;
    };
    const std::vector<std::string> install{"-suppress", "-install", "package=C:\\pkg\\big.ktz", "product=Tool Host"};
    // A file of the host that the installation replaces (after asking), with its own mode and time.
    const fs::path own = tool_ / "Ext" / "b129.txt";
    std::ofstream(own) << "the host's own";
    fs::permissions(own, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    const auto ownTime = fs::last_write_time(own) - std::chrono::hours(24 * 400);
    fs::last_write_time(own, ownTime);

    // Points: the first write, the batch of copies made durable (none of them made), the middle
    // of it, the last file of the extension (the flag and store copies follow), a store copy,
    // and the rows written but not committed.
    for (const std::string point : {"write:1", "batch:1", "write:120", "write:150", "write:153", "rows"}) {
        SCOPED_TRACE(point);
        extraEnv_.push_back("KITHARBOR_TEST_KILL_AT=" + point);
        std::string err;
        EXPECT_EQ(128 + SIGKILL, run(install, err, base_, "harborcli")) << err;
        extraEnv_.pop_back();
        EXPECT_FALSE(bigFiles().empty()) << "the killed run had copied files";
        EXPECT_EQ(rowsOf("Big"), "0\n");
        ASSERT_EQ(runsLeft().size(), 1u) << "the killed run's temporary folder";
        if (point != "rows") {
            EXPECT_FALSE(fs::is_empty(temp / runsLeft()[0])) << "with the unpacked package";
        }

        // Any next run: here a removal, which then finds nothing to remove.
        EXPECT_EQ(2, run({"-suppress", "-remove", "product=Tool Host", "extension=big.kti", "version=1.0.0"}, err, base_,
                         "harborcli"));
        EXPECT_EQ(0u, err.find("\bAn installation of the extension \"Big\" for Tool Host was cut off; the files it had "
                              "copied have been removed.\n"))
            << err;
        EXPECT_EQ(bigFiles(), std::vector<std::string>{"apps/Tool/Ext/b129.txt"});
        EXPECT_EQ(readText(own), "the host's own");
        EXPECT_EQ(fs::status(own).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        EXPECT_EQ(fs::last_write_time(own), ownTime);
        EXPECT_TRUE(fs::is_empty(journals));
        EXPECT_EQ(runsLeft(), std::vector<std::string>{}) << "stale and own temporary folders are gone";
    }

    std::string err;
    EXPECT_EQ(0, run(install, err, base_, "harborcli")) << err;
    EXPECT_EQ(rowsOf("Big"), "1\n");
    EXPECT_EQ(readText(own), std::string(2029, 'x'));
    EXPECT_TRUE(fs::is_empty(journals));
    EXPECT_EQ(runsLeft(), std::vector<std::string>{});
}


// The other user took the name of root's journal folder ("0") in the machine-wide journals'
// folder of an earlier version and put a journal in it that names a folder of root's to remove
// and a copy of their own to put back over a host file. Root's runs name that folder and act on
// nothing in it; root's own journal is in root's own folder, and a killed installation is still
// rolled back.
TEST_F(SecondUserTest, AFolderOfTheUsersNameThatAnotherUserMadeIsNamedAndLeftAlone) {
    const fs::path journals = c_ / "ProgramData" / "Talvo" / "Kitharbor Nv6" / "Install Journal";
    fs::create_directories(journals);
    fs::permissions(journals, fs::perms::all | fs::perms::sticky_bit);  // as the first run makes it
    openWayTo(journals);
    std::ofstream(base_ / "journal.txt") << journalText();
    fs::permissions(base_ / "journal.txt", fs::perms::others_read, fs::perm_options::add);
    const fs::path planted = journals / "0";
    asNobody("cd '" + journals.string() + "'\nmkdir 0 0/1-AAAAAA.files\ncp '" + (base_ / "journal.txt").string() +
             "' 0/1-AAAAAA.journal\nprintf 'the other user s' > 0/1-AAAAAA.files/1");

    std::string err;
    extraEnv_.push_back("KITHARBOR_TEST_KILL_AT=write:1");
    EXPECT_EQ(128 + SIGKILL, run({"-suppress", "-install", "package=C:\\pkg\\e.ktz", "product=Tool Host"}, err,
                                 base_, "harborcli"))
        << err;
    extraEnv_.pop_back();
    EXPECT_EQ(readText(tool_ / "Ext" / "e.txt"), "text");

    EXPECT_EQ(2, run({"-suppress", "-remove", "product=Tool Host", "extension=e.kti", "version=1.0.0"}, err, base_,
                     "harborcli"));
    EXPECT_EQ(0u, err.find("\bAn installation of the extension \"E\" for Tool Host was cut off; the files it had "
                           "copied have been removed.\n" +
                           ignoredLine("C:\\ProgramData\\Talvo\\Kitharbor Nv6\\Install Journal\\0")))
        << err;
    EXPECT_FALSE(fs::exists(tool_ / "Ext" / "e.txt"));
    EXPECT_TRUE(fs::exists(victim_ / "inner"));
    EXPECT_EQ(readAll(host_), "the host's own");
    EXPECT_EQ(readAll(planted / "1-AAAAAA.journal"), journalText());
    EXPECT_EQ(readAll(planted / "1-AAAAAA.files" / "1"), "the other user s");
    // Root's journal was in root's own folder, never in the machine-wide one.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(journals))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"0"});
    const fs::path own = base_ / "home" / ".config" / "Talvo" / "Kitharbor Nv6" / "Install Journal";
    EXPECT_TRUE(fs::is_empty(own));
    EXPECT_EQ(fs::status(own).permissions(), fs::perms::owner_all);

    EXPECT_EQ(0, run({"-suppress", "-install", "package=C:\\pkg\\e.ktz", "product=Tool Host"}, err, base_,
                     "harborcli"))
        << err;
    EXPECT_EQ(rowsOf("E"), "1\n");
}

// The journals' folder of an earlier version lay in the configuration folder, which the other
// user made first. Root's journal there (of an installation cut off after replacing the host's
// file) had its copies folder replaced by the other user with one holding their own content, and
// beside it lies the other user's journal naming a folder of root's. Root's next run names
// root's journal and acts on neither: the host file keeps what it has, no folder goes.
TEST_F(SecondUserTest, AnEarlierVersionsJournalWhoseCopiesAnotherUserReplacedIsNotActedOn) {
    const fs::path configuration = c_ / "ProgramData" / "Talvo" / "Kitharbor Nv6" / "Configuration";
    const fs::path earlier = configuration / "Install Journal";
    fs::create_directories(configuration);
    fs::permissions(configuration, fs::perms::all);
    openWayTo(configuration);
    asNobody("mkdir '" + earlier.string() + "'");
    std::ofstream(host_, std::ios::trunc) << "the package's";
    const std::string rootsJournal = journalText((earlier / "22-AAAAAA.files" / "1").string());
    std::ofstream(earlier / "22-AAAAAA.journal") << rootsJournal;
    fs::permissions(earlier / "22-AAAAAA.journal", fs::perms::owner_read | fs::perms::owner_write);
    fs::create_directories(earlier / "22-AAAAAA.files");
    std::ofstream(earlier / "22-AAAAAA.files" / "1") << "the host's own";
    std::ofstream(base_ / "journal.txt") << journalText();
    fs::permissions(base_ / "journal.txt", fs::perms::others_read, fs::perm_options::add);
    asNobody("cd '" + earlier.string() +
             "'\nmv 22-AAAAAA.files kept\nmkdir 22-AAAAAA.files\nprintf 'the other user s' > 22-AAAAAA.files/1\ncp '" +
             (base_ / "journal.txt").string() + "' 23-BBBBBB.journal");

    std::string err;
    EXPECT_EQ(2, run({"-suppress", "-remove", "product=Tool Host", "extension=e.kti", "version=1.0.0"}, err, base_,
                     "harborcli"));
    EXPECT_EQ(0u, err.find("\b" + ignoredLine("C:\\ProgramData\\Talvo\\Kitharbor Nv6\\Configuration\\Install "
                                              "Journal\\22-AAAAAA.journal")))
        << err;
    EXPECT_EQ(std::string::npos, err.find("23-BBBBBB")) << "another user's journal is theirs: " << err;
    EXPECT_EQ(readAll(host_), "the package's");
    EXPECT_TRUE(fs::exists(victim_ / "inner"));
    EXPECT_EQ(readAll(earlier / "22-AAAAAA.journal"), rootsJournal);
    EXPECT_EQ(readAll(earlier / "22-AAAAAA.files" / "1"), "the other user s");
    EXPECT_EQ(readAll(earlier / "kept" / "1"), "the host's own");
    EXPECT_TRUE(fs::exists(earlier / "23-BBBBBB.journal"));
}

}  // namespace
#endif  // HARBORCLI_PROGRAM
