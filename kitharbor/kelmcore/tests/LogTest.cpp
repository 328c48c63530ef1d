#include "kitharbor/kelmcore/Log.h"

#include "kitharbor/kelmcore/Values.h"
#include "kitharbor/kelmcore/tests/ChildProcess.h"
#include "platform/testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <regex>
#include <string>
#include <vector>

namespace {

using namespace kelmcore;

TEST(KelmcoreLog, LevelNames) {
    const std::pair<int32_t, const char*> names[] = {
        {-2, ""},      {-1, "OFF"},  {0, "FATAL"}, {1, "ERROR"}, {2, "WARN"},
        {3, "INFO"},   {4, "DEBUG"}, {5, "TRACE"}, {6, "ALL"},   {7, ""},
    };
    for (const auto& [level, name] : names)
        EXPECT_STREQ(util::LogLevelName(level), name) << level;
}

TEST(KelmcoreLog, ProcessLogIsOneImmortalLogDescribedWithItsLevel) {
    util::StdStreamLog* log = util::StdErrorLog();
    EXPECT_EQ(log, util::StdErrorLog());
    EXPECT_TRUE(log->IsImmortal());
    EXPECT_EQ(log->Level(), util::kInfo);
    std::string text = DescribeToString(log);
    EXPECT_EQ(text.rfind("<kelmcore::util::StdStreamLog 0x", 0), 0u) << text;
    EXPECT_TRUE(text.ends_with("> { level = INFO }")) << text;
    log->SetLevel(util::kTrace);
    text = DescribeToString(log);
    EXPECT_TRUE(text.ends_with("> { level = TRACE }")) << text;
    log->SetLevel(42);
    text = DescribeToString(log);
    EXPECT_TRUE(text.ends_with("> { level =  }")) << text;
    log->SetLevel(util::kInfo);
    EXPECT_EQ(util::ProcessLogLevel(), util::kInfo);
}

// Runs the body in a child whose standard error is a file, and answers what it wrote.
template <class F>
std::string StandardErrorOf(F body) {
    std::filesystem::path file = suite::test::testFolder() / "stderr.txt";
    int status = kelmcore::test::InChild([&] {
        int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || ::dup2(fd, 2) < 0)
            return 2;
        ::close(fd);
        base::PoolScope pool;
        body();
        return 0;
    });
    EXPECT_EQ(status, 0);
    return suite::test::readFile(file);
}

TEST(KelmcoreLog, OnlyLevelsUpToTheLogsLevelAreWritten) {
    std::string text = StandardErrorOf([] {
        util::LogFormat(util::kDebug, "debug %d", 4);  // above INFO: not written
        util::LogFormat(util::kInfo, "info %d", 3);
        util::LogError("error %s", "one");
        util::LogFatal("fatal");
        util::StdErrorLog()->SetLevel(util::kOff);
        util::LogFatal("nothing at all");
        util::StdErrorLog()->SetLevel(util::kAll);
        util::LogFormat(util::kTrace, "trace");
        util::StdErrorLog()->Log(util::kDebug, data::Literal("an object"));
        util::StdErrorLog()->SetLevel(util::kError);
        util::StdErrorLog()->Log(util::kWarn, data::Literal("not this one"));
    });
    std::regex line("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d : (.*)\r\n");
    std::string bodies;
    for (std::sregex_iterator it(text.begin(), text.end(), line), end; it != end; ++it)
        bodies += (*it)[1].str() + "|";
    EXPECT_EQ(bodies, "INFO  info 3|ERROR error one|FATAL fatal|TRACE trace|DEBUG an object|") << text;
}

// The local time of the moment as the log lays it out.
std::string LocalStamp(std::time_t t) {
    std::tm local{};
    localtime_r(&t, &local);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return stamp;
}

TEST(KelmcoreLog, LineLayoutIsLocalTimeLevelAndTextWithCarriageReturns) {
    // Five hours and 45 minutes east of UTC: local time differs from UTC in the minutes too.
    ::setenv("TZ", "KLM-05:45", 1);
    ::tzset();
    std::time_t before = std::time(nullptr);
    std::string longText(3000, 'x');  // more than the builder holds inline
    std::string text = StandardErrorOf([&] {
        util::LogFormat(util::kWarn, "two\nlines");
        util::LogText(util::kWarn, longText);
    });
    std::time_t after = std::time(nullptr);
    std::vector<std::string> stamps;
    for (std::time_t t = before; t <= after; ++t)
        stamps.push_back(LocalStamp(t));
    ::unsetenv("TZ");
    ::tzset();

    const std::string first = " : WARN  two\r\nlines\r\n";
    const std::string second = " : WARN  " + longText + "\r\n";
    ASSERT_EQ(text.size(), 19 + first.size() + 19 + second.size()) << text;
    EXPECT_EQ(text.substr(19, first.size()), first);
    EXPECT_EQ(text.substr(19 + first.size() + 19), second);
    for (std::string stamp : {text.substr(0, 19), text.substr(19 + first.size(), 19)})
        EXPECT_NE(std::find(stamps.begin(), stamps.end(), stamp), stamps.end()) << stamp;
}

TEST(KelmcoreLog, AStandardErrorThatCannotTakeTheLineLosesItQuietly) {
    int status = kelmcore::test::InChild([] {
        int ends[2];
        if (::pipe(ends) != 0 || ::dup2(ends[1], 2) < 0)
            return 2;
        ::close(ends[0]);
        ::close(ends[1]);
        util::LogError("nobody reads this");  // neither throws nor ends the process
        ::close(2);
        util::LogError("no standard error at all");
        return 0;
    });
    EXPECT_EQ(status, 0);
}

}  // namespace
