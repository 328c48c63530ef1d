#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <functional>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/testsupport/NewFileWatcher.h"
#include "wirrow/Settings.h"
#include "wirrow/SettingsFile.h"
#include "wirrow/UserIdentity.h"
#include "wirrow/Version.h"
#include "wirrow/tests/WirrowTestEnvironment.h"

using namespace talvo::wirrow;
using suite::test::readFile;
using suite::test::testFolder;
using suite::test::writeFile;

namespace {

std::vector<std::string> splitLines(const std::string& text, const std::string& separator) {
    std::vector<std::string> lines;
    size_t start = 0, end;
    while ((end = text.find(separator, start)) != std::string::npos) {
        lines.push_back(text.substr(start, end - start));
        start = end + separator.size();
    }
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

SettingsMap readMap(const std::string& bytes) {
    writeFile(testFolder() / "in.ini", bytes);
    SettingsMap map;
    EXPECT_TRUE(readSettingsFile(testFolder() / "in.ini", map, nullptr));
    return map;
}

// Moves a file's last-write time forward, as an edit made later would.
void touchLater(const std::filesystem::path& file, int seconds) {
    std::filesystem::last_write_time(file, std::filesystem::last_write_time(file) + std::chrono::seconds(seconds));
}

}  // namespace

class SettingsTest : public wirrow_test::WirrowTest {};

TEST_F(SettingsTest, WriterProducesTheFileLineByLine) {
    const SettingsMap map{{"IPADDRESS", "127.0.0.1"}, {"PORT", "3705"},    {"WIRROW", "V"},    {"MD5", "K"},
                          {"USERID", "U"},           {"SERVER", "/s p"}, {"MONITOR", "m"},   {"STARTUP", "st"},
                          {"LOG", "enabled"},        {"NETWORK", "n"},   {"SHUTDOWN", "yes"}};
    const auto path = testFolder() / "out.ini";
    ASSERT_TRUE(writeSettingsFile(map, path, nullptr));
    const std::string bytes = readFile(path);
    const auto lines = splitLines(bytes, "\r\n");
    ASSERT_EQ(lines.size(), 12u);
    EXPECT_EQ(bytes.substr(bytes.size() - 2), "\r\n");
    EXPECT_EQ(lines[0], "; Talvo Wirrow Initialization Information");
    // "; Created: 2026-Dec-16 20:04:05[.123456]" in local time.
    ASSERT_EQ(lines[1].rfind("; Created: ", 0), 0u);
    EXPECT_NO_THROW(boost::posix_time::time_from_string(lines[1].substr(11)));
    EXPECT_EQ(lines[2], std::string("; ") + versionBanner);
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 3, lines.end()),
              (std::vector<std::string>{"MD5=K", "USERID=U", "WIRROW=V", "PORT=3705", "LOG=enabled", "STARTUP=st",
                                        "SERVER=/s p", "NETWORK=n", "MONITOR=m"}));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);  // the file holds the user's keys

    SettingsMap back;
    readSettingsFile(path, back, nullptr);
    SettingsMap expected = map;
    expected.erase("IPADDRESS");
    expected.erase("SHUTDOWN");
    EXPECT_EQ(back, expected);
}

TEST_F(SettingsTest, ReaderRules) {
    struct Case { std::string bytes; SettingsMap map; };
    const Case cases[] = {
        {"PORT=1\nPORT=2\n", {{"PORT", "1"}}},                       // the first line of a key wins
        {"MD5=ab=cd\n", {{"MD5", "ab"}}},                            // a value ends at its first "="
        {"A=1\r\nB=2\r\n", {{"A", "1"}, {"B", "2"}}},                // CR LF read as a line end
        {"A=1\rB=2", {{"A", "1\rB"}}},                               // lone CRs do not end lines
        {"; comment\n=x\nY=\nZ\n\n\nW==w\n", {{"W", "w"}}},          // incomplete lines skipped
        {" K = v \n", {{" K ", " v "}}},                             // blanks are kept
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(readMap(c.bytes), c.map) << c.bytes;
    SettingsMap none;
    EXPECT_TRUE(readSettingsFile(testFolder() / "missing.ini", none, nullptr));
    EXPECT_TRUE(none.empty());
}

// A settings file that is no regular file (a FIFO, which no one writes) or that holds more than
// the bound is read as no settings at once, and writing one leaves it as it is: neither waits
// for a writer or reader that never comes. A file of exactly the bound is read.
TEST_F(SettingsTest, OnlyARegularFileWithinTheBoundIsReadOrWritten) {
    const auto fifo = testFolder() / "fifo.ini";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto large = testFolder() / "large.ini";
    const auto bound = testFolder() / "bound.ini";
    std::string text = "PORT=3705\n";
    text.resize(kMaxSettingsFileBytes, ';');
    writeFile(bound, text);
    writeFile(large, text + ";");
    for (const auto& [path, read] : {std::pair{fifo, false}, std::pair{large, false}, std::pair{bound, true}}) {
        SettingsMap map;
        EXPECT_TRUE(readSettingsFile(path, map, nullptr));
        const SettingsMap expected = read ? SettingsMap{{"PORT", "3705"}} : SettingsMap{};
        EXPECT_EQ(map, expected) << path;
    }
    EXPECT_FALSE(writeSettingsFile({{"PORT", "3705"}}, fifo, nullptr));
    EXPECT_EQ(errno, EINVAL);
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));
}

// The file is replaced whole; a link of its name stays a link, and the file it leads to is the
// one replaced.
TEST_F(SettingsTest, WriterReplacesTheFileALinkOfTheNameLeadsTo) {
    const auto elsewhere = testFolder() / "elsewhere";
    std::filesystem::create_directories(elsewhere);
    writeFile(elsewhere / "kept.ini", "PORT=1\r\n");
    const auto link = testFolder() / "linked.ini";
    std::filesystem::create_symlink(elsewhere / "kept.ini", link);
    ASSERT_TRUE(writeSettingsFile({{"PORT", "3705"}}, link, nullptr));
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    SettingsMap map;
    readSettingsFile(elsewhere / "kept.ini", map, nullptr);
    EXPECT_EQ(map, (SettingsMap{{"PORT", "3705"}}));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(elsewhere), std::filesystem::directory_iterator()), 1);
}

TEST_F(SettingsTest, EmptyPathIsLoggedAndRefused) {
    std::string logged;
    EXPECT_FALSE(writeSettingsFile({}, "", [&](const std::string& s, const std::string& t) { logged = s + ": " + t; }));
    EXPECT_EQ(logged, "writeINI: INI path is empty");
}

TEST_F(SettingsTest, MissingFileHasTheEarliestTime) {
    EXPECT_EQ(boost::posix_time::to_simple_string(settingsFileTime(testFolder() / "missing.ini")),
              "1400-Jan-01 00:00:00");
}

TEST_F(SettingsTest, ConstructionBuildsThePathAndTheLaunchMarker) {
    Settings settings;
    EXPECT_EQ(settings.filePath, dataFolderPath() / "wirrow.ini");
    EXPECT_TRUE(std::filesystem::exists(dataFolderPath() / "launch.wirrow"));
    EXPECT_FALSE(std::filesystem::exists(settings.filePath));
    EXPECT_EQ(settings.fileTime, noFileTime());
}

TEST_F(SettingsTest, RefreshWritesAMissingFileWithDefaults) {
    Settings settings;
    settings.refresh();
    ASSERT_TRUE(std::filesystem::exists(settings.filePath));
    EXPECT_EQ(settings.fileTime, settingsFileTime(settings.filePath));
    EXPECT_EQ(settings.ipAddress, "127.0.0.1");
    EXPECT_EQ(settings.port, "3705");
    EXPECT_EQ(settings.key, md5Id());
    EXPECT_EQ(settings.userId, userId());
    EXPECT_EQ(settings.vector.size(), 32u);
    EXPECT_NE(settings.vector, settings.key);
    EXPECT_EQ(settings.serverPath, "");

    SettingsMap map;
    readSettingsFile(settings.filePath, map, nullptr);
    EXPECT_EQ(map["MD5"], settings.key);
    EXPECT_EQ(map["USERID"], settings.userId);
    EXPECT_EQ(map["WIRROW"], settings.vector);
    EXPECT_EQ(map["PORT"], "3705");
    EXPECT_EQ(map.count("FALLBACKKEY"), 0u);  // its default is not written
}

TEST_F(SettingsTest, VectorIsKeptInTheFileAndIdentifiersAcrossObjects) {
    std::string vector, key;
    {
        Settings first;
        first.refresh();
        vector = first.vector;
        key = first.key;
    }
    Settings second;
    second.refresh();  // the file exists and is newer than "never read": it is loaded
    EXPECT_EQ(second.vector, vector);
    EXPECT_EQ(second.key, key);
}

TEST_F(SettingsTest, RefreshReadsTheFileOnlyWhenItChanged) {
    Settings settings;
    settings.refresh();
    std::string text = readFile(settings.filePath);
    text.replace(text.find("PORT=3705"), 9, "PORT=4000\r\nLOG=enabled\r\nNETWORK=off");
    writeFile(settings.filePath, text);
    std::filesystem::last_write_time(settings.filePath,
                                     std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
    settings.refresh();  // older than what was read: ignored
    EXPECT_EQ(settings.port, "3705");
    touchLater(settings.filePath, 7200);
    settings.refresh();
    EXPECT_EQ(settings.port, "4000");
    EXPECT_TRUE(settings.logEnabled);
    EXPECT_FALSE(settings.networkEnabled);
    EXPECT_EQ(settings.fileTime, settingsFileTime(settings.filePath));
}

TEST_F(SettingsTest, FallbackKeyIsASettingWrittenOnlyWhenChanged) {
    Settings settings;
    settings.refresh();
    EXPECT_EQ(settings.fallbackKey, Settings::kDefaultFallbackKey);
    settings.fallbackKey = "0123456789ABCDEF0123456789ABCDEF";
    settings.save();
    SettingsMap map;
    readSettingsFile(settings.filePath, map, nullptr);
    EXPECT_EQ(map["FALLBACKKEY"], "0123456789ABCDEF0123456789ABCDEF");

    Settings other;
    other.refresh();
    EXPECT_EQ(other.fallbackKeyText(), "0123456789ABCDEF0123456789ABCDEF");
}

// A value out of range is said, once as it is read, with the value used instead; an absent one,
// or one in range, is not.
TEST_F(SettingsTest, WholeNumberSettingsAreReadFromTheFileAndOutOfRangeValuesBecomeTheirDefaults) {
    struct Case {
        const char* inFile;  // nullptr: no line
        int value;
        bool written;  // saved back as a line of its own
    };
    struct Setting {
        const char* key;
        std::function<size_t(Settings&)> value;
        std::vector<Case> cases;
    };
    const Setting settingsRead[] = {
        {"MESSAGETIMEOUT",
         [](Settings& s) { return size_t(s.messageTimeoutSeconds()); },
         {{nullptr, 30, false}, {"5", 5, true}, {"3600", 3600, true}, {"30", 30, false}, {"0", 30, false},
          {"3601", 30, false}, {"-5", 30, false}, {"12s", 30, false}, {"99999999999", 30, false}}},
        // Mebibytes.
        {"UNVERIFIEDMEMORY",
         [](Settings& s) { return s.unverifiedMemoryBytes() >> 20; },
         {{nullptr, 64, false}, {"1", 1, true}, {"4096", 4096, true}, {"64", 64, false}, {"0", 64, false},
          {"4097", 64, false}, {"-1", 64, false}, {"16M", 64, false}, {" 16", 64, false}}},
        {"QUEUEDMEMORY",
         [](Settings& s) { return s.queuedMemoryBytes() >> 20; },
         {{nullptr, 128, false}, {"1", 1, true}, {"4096", 4096, true}, {"128", 128, false}, {"0", 128, false},
          {"4097", 128, false}, {"-1", 128, false}, {"64M", 128, false}, {"64 ", 128, false},
          {" 64", 128, false}, {"abc", 128, false}, {"99999999999", 128, false}}},
    };
    for (const Setting& setting : settingsRead) {
        for (const Case& c : setting.cases) {
            const std::string what = std::string(setting.key) + "=" + (c.inFile ? c.inFile : "(no line)");
            Settings settings;
            std::vector<std::string> notices;
            settings.notice = [&notices](const std::string& line) { notices.push_back(line); };
            settings.refresh();
            std::string text = readFile(settings.filePath);
            if (c.inFile) text += std::string(setting.key) + "=" + c.inFile + "\r\n";
            writeFile(settings.filePath, text);
            touchLater(settings.filePath, 7200);
            settings.refresh();
            EXPECT_EQ(setting.value(settings), size_t(c.value)) << what;
            const bool refused = c.inFile && std::to_string(c.value) != c.inFile;
            if (refused) {
                ASSERT_EQ(notices.size(), 1u) << what;
                EXPECT_EQ(notices[0], "the value \"" + std::string(c.inFile) + "\" of " + setting.key + " in " +
                                          settings.filePath.string() + " is refused (a whole number of " +
                                          (setting.key == std::string("MESSAGETIMEOUT") ? "seconds" : "MiB") +
                                          " from 1 to " + (setting.key == std::string("MESSAGETIMEOUT") ? "3600" : "4096") +
                                          "); " + std::to_string(c.value) + " is used");
            } else {
                EXPECT_TRUE(notices.empty()) << what << ": " << (notices.empty() ? "" : notices[0]);
            }
            settings.save();
            SettingsMap map;
            readSettingsFile(settings.filePath, map, nullptr);
            EXPECT_EQ(map.count(setting.key), c.written ? 1u : 0u) << what;
            std::filesystem::remove(settings.filePath);
        }
    }
}

// Unless told otherwise, a refused value is said on the standard error stream, as one line of
// the program's.
TEST_F(SettingsTest, RefusedValueIsSaidOnTheStandardErrorStream) {
    Settings settings;
    settings.refresh();
    writeFile(settings.filePath, readFile(settings.filePath) + "QUEUEDMEMORY=abc\r\n");
    touchLater(settings.filePath, 7200);
    const auto captured = testFolder() / "stderr.txt";
    std::fflush(stderr);
    const int saved = ::dup(STDERR_FILENO);
    const int file = ::open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(file, 0);
    ::dup2(file, STDERR_FILENO);
    settings.refresh();
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    ::close(file);
    EXPECT_EQ(readFile(captured), "wirrow: the value \"abc\" of QUEUEDMEMORY in " + settings.filePath.string() +
                                      " is refused (a whole number of MiB from 1 to 4096); 128 is used\n");
    EXPECT_EQ(settings.queuedMemoryBytes(), 128u << 20);
}

// A setting given on several lines: the first line's value is used, and the server says which
// line that is and which it passes over (before what it says of the value used). Lines without
// a value set nothing, and keys it does not know are not its settings.
TEST_F(SettingsTest, SettingGivenTwiceIsSaidWithTheLineUsedAndTheLinePassedOver) {
    struct Case {
        std::string file;
        std::vector<std::string> said;  // "@" stands for the file's path
        int messageTimeout, queuedMemory;
    };
    const Case cases[] = {
        {"QUEUEDMEMORY=99999999999\r\nQUEUEDMEMORY= 8\r\n",
         {"QUEUEDMEMORY is given twice in @: line 1 is used, line 2 is passed over",
          "the value \"99999999999\" of QUEUEDMEMORY in @ is refused (a whole number of MiB from 1 to 4096); 128 is used"},
         30, 128},
        {"MESSAGETIMEOUT=3601\r\nMESSAGETIMEOUT=7\r\n",
         {"MESSAGETIMEOUT is given twice in @: line 1 is used, line 2 is passed over",
          "the value \"3601\" of MESSAGETIMEOUT in @ is refused (a whole number of seconds from 1 to 3600); 30 is used"},
         30, 128},
        {"; c\r\nMESSAGETIMEOUT=5\r\nPORT=1\r\n\r\nMESSAGETIMEOUT=7\r\nMESSAGETIMEOUT=9\r\nPORT=2\r\n",
         {"MESSAGETIMEOUT is given 3 times in @: line 2 is used, lines 5 and 6 are passed over",
          "PORT is given twice in @: line 3 is used, line 7 is passed over"},
         5, 128},
        {"QUEUEDMEMORY=\r\nQUEUEDMEMORY=8\r\nOTHER=1\r\nOTHER=2\r\n", {}, 30, 8},
    };
    for (const Case& c : cases) {
        Settings settings;
        std::vector<std::string> said;
        settings.notice = [&said](const std::string& text) { said.push_back(text); };
        std::vector<std::string> expected;
        for (std::string line : c.said) {
            for (size_t at; (at = line.find('@')) != std::string::npos;) line.replace(at, 1, settings.filePath.string());
            expected.push_back(line);
        }
        writeFile(settings.filePath, c.file);
        settings.refresh();
        EXPECT_EQ(said, expected) << c.file;
        EXPECT_EQ(settings.messageTimeoutSeconds(), c.messageTimeout) << c.file;
        EXPECT_EQ(settings.queuedMemoryBytes(), size_t(c.queuedMemory) << 20) << c.file;
    }
}

TEST_F(SettingsTest, CommandLineUpdatesTheServerPath) {
    Settings settings;
    const auto program = testFolder() / "bin" / "wirrow";
    writeFile(program, "");
    settings.setCommandLine("\"" + program.string() + "\" -startup");
    EXPECT_EQ(settings.commandLine, "\"" + program.string() + "\" -startup");
    EXPECT_EQ(settings.serverPath, program.string());
    SettingsMap map;
    readSettingsFile(settings.filePath, map, nullptr);
    EXPECT_EQ(map["SERVER"], program.string());

    // A server path whose file is gone is cleared by the defaults.
    std::filesystem::remove(program);
    settings.load();
    EXPECT_EQ(settings.serverPath, "");
}

TEST_F(SettingsTest, SaveDoesNothingWithoutTheSettingsFile) {
    Settings settings;
    settings.useSettingsFile = false;
    EXPECT_FALSE(settings.save());
    settings.refresh();
    EXPECT_FALSE(std::filesystem::exists(settings.filePath));
}

TEST_F(SettingsTest, SerialNumbersCountFromOne) {
    Settings settings;
    EXPECT_EQ(settings.nextSerialNumber(), 1u);
    EXPECT_EQ(settings.nextSerialNumber(), 2u);
}

TEST_F(SettingsTest, ConcurrentRefreshesAgreeOnOneVector) {
    Settings settings;
    std::vector<std::thread> threads;
    std::vector<std::string> seen(8);
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&, i] {
            settings.refresh();
            seen[i] = settings.vectorText();
        });
    for (auto& t : threads) t.join();
    for (const auto& v : seen) EXPECT_EQ(v, seen[0]);
    SettingsMap map;
    readSettingsFile(settings.filePath, map, nullptr);
    EXPECT_EQ(map["WIRROW"], seen[0]);
}

// The settings file is the server's alone while it is written: user 4003, let into its folder,
// opens every file made or named there the moment it appears (for writing where it may) while the
// file is written 50 times, also once the folder's default ACL gives 4003 read and write: 4003
// gets no descriptor of any, and the file stays 0600.
TEST_F(SettingsTest, TheFileIsTheServersAloneWhileItIsWritten) {
    const auto folder = testFolder() / "settings";
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(suite::test::letOthersIn(folder));
    const auto path = folder / "wirrow.ini";
    EXPECT_EQ(suite::test::savedUnseen(folder, 4003, 50, [&](int i) {
                  return writeSettingsFile({{"PORT", std::to_string(3700 + i)}}, path, nullptr);
              }), "");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    SettingsMap map;
    ASSERT_TRUE(readSettingsFile(path, map, nullptr));
    EXPECT_EQ(map["PORT"], "3749");
}
