#include "kitharbor/kelmcore/Environment.h"
#include "kitharbor/kelmcore/Log.h"

#include "platform/testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace kelmcore;

TEST(KelmcoreEnvironment, ArgumentsAreTheCommandLineAndTheSameListEveryTime) {
    data::IKCList* arguments = system::Arguments();
    ASSERT_NE(arguments, nullptr);
    EXPECT_EQ(arguments, system::Arguments());
    EXPECT_STREQ(arguments->ClassName(), "kelmcore::data::List");
    ASSERT_GE(arguments->Count(), 1);
    auto* program = dynamic_cast<data::IKCString*>(arguments->At(0));
    ASSERT_NE(program, nullptr);
    std::string name = program->Utf8();
    EXPECT_EQ(name.substr(name.find_last_of('/') + 1), system::ProgramFileName());
    // The list outlives every pool.
    { base::PoolScope pool; }
    EXPECT_EQ(arguments->At(0), program);
}

// Runs the body in a child process (standard error is the process's own) and answers its exit
// status.
template <class F>
int InChild(F body) {
    pid_t child = ::fork();
    if (child == 0) {
        int status = 1;
        try {
            status = body();
        } catch (...) {
            status = 99;
        }
        ::_exit(status);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(KelmcoreEnvironment, ReopenStderrSendsTheLogToTheFile) {
    std::filesystem::path file = suite::test::testFolder() / "err.txt";
    int status = InChild([&] {
        base::PoolScope pool;
        std::FILE* stream = system::ReopenStderr(data::StringFromUtf8(file.string()), data::Literal("w"));
        if (stream != stderr)
            return 2;
        util::LogText(util::kError, "written after the reopen");
        std::fputs("through the C stream\n", stderr);
        std::fflush(stderr);
        return 0;
    });
    ASSERT_EQ(status, 0);
    std::string text = suite::test::readFile(file);
    EXPECT_NE(text.find(" : ERROR written after the reopen\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("through the C stream\n"), std::string::npos) << text;
}

TEST(KelmcoreEnvironment, ReopenStderrFailureIsReportedAndStandardErrorStaysUsable) {
    std::filesystem::path file = suite::test::testFolder() / "missing" / "err.txt";
    std::filesystem::path log = suite::test::testFolder() / "log.txt";
    int status = InChild([&] {
        base::PoolScope pool;
        if (!std::freopen(log.c_str(), "w", stderr))
            return 3;
        try {
            system::ReopenStderr(data::StringFromUtf8(file.string()), data::Literal("w"));
            return 4;
        } catch (const io::KCFileNotFound& e) {
            std::fputs(e.Message().c_str(), stderr);
            std::fputs("|still open", stderr);
            std::fflush(stderr);
        }
        try {
            system::ReopenStderr(nullptr, data::Literal("w"));
            return 5;
        } catch (const base::KCNullPtr&) {
        }
        return 0;
    });
    ASSERT_EQ(status, 0);
    EXPECT_EQ(suite::test::readFile(log), "_wfreopen('" + file.string() +
                                              "', 'w', stderr) failed <2: No such file or "
                                              "directory>|still open");
}

}  // namespace
