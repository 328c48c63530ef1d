#include "kitharbor/kelmcore/Environment.h"
#include "kitharbor/kelmcore/Log.h"

#include "kitharbor/kelmcore/tests/ChildProcess.h"
#include "platform/testsupport/TempDir.h"

#include <gtest/gtest.h>


namespace {

using namespace kelmcore;

TEST(KelmcoreEnvironment, ArgumentsAreTheCommandLineAndTheSameListEveryTime) {
    data::IKCList* arguments = system::Arguments();
    ASSERT_NE(arguments, nullptr);
    EXPECT_EQ(arguments, system::Arguments());
    EXPECT_STREQ(arguments->ClassName(), "kelmcore::data::List");
    ASSERT_GE(arguments->Count(), 1);
    auto* program = dynamic_cast<data::IKCString*>(arguments->ObjectAt(0));
    ASSERT_NE(program, nullptr);
    std::string name = program->Utf8();
    EXPECT_EQ(name.substr(name.find_last_of('/') + 1), system::ProgramFileName());
    // The list outlives every pool.
    { base::PoolScope pool; }
    EXPECT_EQ(arguments->ObjectAt(0), program);
}

TEST(KelmcoreEnvironment, ReopenStderrSendsTheLogToTheFile) {
    std::filesystem::path file = suite::test::testFolder() / "err.txt";
    int status = kelmcore::test::InChild([&] {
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
    int status = kelmcore::test::InChild([&] {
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

TEST(KelmcoreEnvironment, ReopenStdinAndStdoutUseTheFile) {
    std::filesystem::path in = suite::test::testFolder() / "in.txt";
    std::filesystem::path out = suite::test::testFolder() / "out.txt";
    suite::test::writeFile(in, "first line\n");
    int status = kelmcore::test::InChild([&] {
        base::PoolScope pool;
        if (system::ReopenStdin(data::StringFromUtf8(in.string()), data::Literal("r")) != stdin)
            return 2;
        char line[64] = {};
        if (std::fgets(line, sizeof line, stdin) == nullptr || std::string(line) != "first line\n")
            return 3;
        if (system::ReopenStdout(data::StringFromUtf8(out.string()), data::Literal("w")) != stdout)
            return 4;
        std::fputs("to the file", stdout);
        std::fflush(stdout);
        return 0;
    });
    ASSERT_EQ(status, 0);
    EXPECT_EQ(suite::test::readFile(out), "to the file");
}

// A file that cannot be opened leaves the stream alone, so these run in the test process.
TEST(KelmcoreEnvironment, ReopenFailuresNameTheirStream) {
    base::PoolScope pool;
    std::string missing = (suite::test::testFolder() / "missing" / "x.txt").string();
    struct Case {
        const char* stream;
        const char* mode;
        std::FILE* (*reopen)(const data::IKCString*, const data::IKCString*);
    } cases[] = {
        {"stdin", "r", system::ReopenStdin},
        {"stdout", "w", system::ReopenStdout},
        {"stderr", "a", system::ReopenStderr},
    };
    for (const Case& c : cases) {
        try {
            c.reopen(data::StringFromUtf8(missing), data::Literal(c.mode));
            ADD_FAILURE() << c.stream;
        } catch (const io::KCFileNotFound& e) {
            EXPECT_EQ(e.Message(), "_wfreopen('" + missing + "', '" + c.mode + "', " + c.stream +
                                       ") failed <2: No such file or directory>");
        }
        EXPECT_THROW(c.reopen(nullptr, data::Literal("r")), base::KCNullPtr) << c.stream;
        EXPECT_THROW(c.reopen(data::Literal("x"), nullptr), base::KCNullPtr) << c.stream;
    }
}

}  // namespace
