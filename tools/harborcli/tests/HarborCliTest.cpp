/*
 * Tests harborcli at two levels: the functions that quote arguments, build the command line and
 * cut the output are called directly, while the other tests run the built program as a child
 * process. Those copy it into the test folder, in general next to a fake kitharbor, script the
 * fake through FAKE_KITHARBOR_ variables, and compare the exit code and the text read from a pipe.
 * The variables reach the fake by inheritance through harborcli, so they must be set before the
 * program is spawned. Environment puts the old values back at the end of its scope, which keeps
 * one script out of the next run.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include "platform/process/Process.h"
#include "platform/testsupport/TempDir.h"
#include "tools/harborcli/HarborCli.h"

namespace fs = std::filesystem;
using suite::test::readFile;
using suite::test::testFolder;

namespace {

struct Result {
    // Stays -1 when the program could not be spawned. A -1 returned by harborcli itself arrives as
    // 255, so the two can be told apart.
    int exitCode = -1;
    std::string output;
};

// Sets environment variables for the programs a test starts and restores them afterwards.
class Environment {
public:
    void set(const std::string& name, const std::string& value) {
        const char* old = std::getenv(name.c_str());
        // emplace keeps the first entry for a name, so setting a variable twice still restores the
        // value from before the test. The old text is copied here because setenv may invalidate
        // what getenv pointed to.
        saved_.emplace(name, old ? std::optional<std::string>(old) : std::nullopt);
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    ~Environment() {
        // A variable that did not exist before is removed again, not left behind as an empty one.
        for (const auto& [name, value] : saved_)
            value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
    }

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

// harborcli copied into bin/ of the test folder, with the fake kitharbor beside it unless the
// test puts it elsewhere.
fs::path installHarborcli(bool withKitharbor = true) {
    const fs::path bin = testFolder() / "bin";
    fs::create_directories(bin);
    // copy_file throws when the target exists, so this works once per test folder.
    fs::copy_file(HARBORCLI_PROGRAM, bin / "harborcli");
    if (withKitharbor) fs::copy_file(FAKE_KITHARBOR, bin / "kitharbor");
    return bin / "harborcli";
}

Result run(const fs::path& program, const std::vector<std::string>& arguments) {
    int ends[2];
    // O_CLOEXEC keeps the raw pipe ends out of started programs. A write end leaked into a
    // long-lived grandchild would delay the end of file that the read loop waits for.
    EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    platform::process::SpawnOptions options;
    options.standardOutput = ends[1];
    // The test's own copy of the write end is closed right after the spawn; while it stayed open,
    // the loop below would never see end of file.
    auto pid = platform::process::spawn(program.string(), arguments, options);
    ::close(ends[1]);
    Result result;
    char buffer[4096];
    // Reads to the end before waiting for the exit: a program that fills the pipe blocks until
    // someone reads, and waiting first would then hang both.
    for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;) result.output.append(buffer, size_t(n));
    ::close(ends[0]);
    if (pid) result.exitCode = platform::process::waitForExit(*pid);
    return result;
}

// Rebuilds the text the fake writes for FAKE_KITHARBOR_BYTES: letter 25 is 'z' and letter 26 is
// 'a' again.
std::string letters(size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i) out += char('a' + i % 26);
    return out;
}

}  // namespace

// The value starts after the first '='. A quote is added only on a side that lacks one, an empty
// value stays bare, and a lone quote counts for both sides.
TEST(HarborCliCommandLine, ValuesOfKeyValueArgumentsAreQuoted) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"-install", "-install"},
        {"path=C:\\My Files\\a.dat", "path=\"C:\\My Files\\a.dat\""},
        {"a=b=c", "a=\"b=c\""},
        {"a=", "a="},
        {"=x", "=\"x\""},
        {"two words", "two words"},
        {"a=\"x", "a=\"x\""},
        {"a=x\"", "a=\"x\""},
        {"a=\"x\"", "a=\"x\""},
        {"a=\"", "a=\""},
        {"", ""},
    };
    for (const auto& [argument, expected] : cases) EXPECT_EQ(harborcli::QuoteArgument(argument), expected) << argument;
}

TEST(HarborCliCommandLine, TheLineHoldsAtMost999Characters) {
    // No arguments is a valid call with an empty list, unlike the empty optional for a line that
    // is too long.
    EXPECT_EQ(harborcli::BuildCommandLine({}), std::vector<std::string>{});
    // "kitharbor.exe" (13) + blank + 985 characters = 999.
    EXPECT_TRUE(harborcli::BuildCommandLine({std::string(985, 'x')}));
    EXPECT_FALSE(harborcli::BuildCommandLine({std::string(986, 'x')}));
    // The quotes count: 983 characters with "=" become 985 once quoted.
    EXPECT_TRUE(harborcli::BuildCommandLine({"k=" + std::string(981, 'x')}));
    // Unquoted, these 984 characters would make a line of 998 and fit; the two quotes bring it to
    // 1000.
    EXPECT_FALSE(harborcli::BuildCommandLine({"k=" + std::string(982, 'x')}));
    // Blanks between arguments count too: 13 + 1 + 500 + 1 + 500 = 1015.
    EXPECT_FALSE(harborcli::BuildCommandLine({std::string(500, 'x'), std::string(500, 'y')}));
}

TEST(HarborCliRelay, TextIsShownUpToZeroOrIllFormedUtf8) {
    // The explicit length keeps the bytes behind the zero in the input. Literals such as "\xFF"
    // "cd" are split because the hex escape would otherwise take in the c and d.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"plain text\n", "plain text\n"},
        {"gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x98\x80", "gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {std::string("ab\0cd", 5), "ab"},
        {"ab\xFF" "cd", "ab"},          // a lead byte that no sequence has
        {"ab\x80" "cd", "ab"},          // a following byte without a lead byte
        {"ab\xE2\x82", "ab"},           // a sequence cut at the end (as a 1000-byte cut may)
        {"a\xC0\x80" "b", "a"},         // an overlong zero ends the text like a zero
        {"a\xED\xB0\x80" "b", "a"},     // a lone low surrogate cannot be written back
        {"\x08", "\x08"},
        {"", ""},
    };
    for (const auto& [bytes, shown] : cases) EXPECT_EQ(harborcli::RelayChildOutput(bytes), shown) << bytes;
}

TEST(HarborCli, ArgumentsOutputAndExitCodeOfKitharbor) {
    const auto harborcliProgram = installHarborcli();
    Environment env;
    env.set("FAKE_KITHARBOR_ARGS", (testFolder() / "args.txt").string());
    env.set("FAKE_KITHARBOR_OUT", "Installed.\n");
    env.set("FAKE_KITHARBOR_ERR", "\x08");
    env.set("FAKE_KITHARBOR_EXIT", "7");
    // A shell would run $(touch x) and split the path at its blank; both must reach kitharbor as
    // single arguments.
    const auto result = run(harborcliProgram, {"-install", "path=/My Files/a b.dat", "$(touch x)", "a=b=c"});
    EXPECT_EQ(result.exitCode, 7);
    // Code 7: the command went to a kitharbor that was running already, which harborcli says.
    EXPECT_EQ(result.output, "Installed.\n\x08" + std::string(harborcli::kHandedOverMessage) + "\n");
    // The fake writes its arguments as received, so the quotes seen here are part of the argument
    // text itself.
    EXPECT_EQ(readFile(testFolder() / "args.txt"),
              "stdin-empty\n-install\npath=\"/My Files/a b.dat\"\n$(touch x)\na=\"b=c\"\n");
    EXPECT_FALSE(fs::exists(testFolder() / "x"));
}

// What kitharbor writes is relayed while it runs (it may wait a long time for another
// installer and say so): a console sees it before kitharbor ends, a character cut between two
// writes whole once its rest has come.
TEST(HarborCli, OutputIsRelayedAsItComes) {
    const auto harborcliProgram = installHarborcli();
    const fs::path go = testFolder() / "go";
    Environment env;
    // Ends with two of the three bytes of the euro sign (E2 82 AC); the last one comes with
    // FAKE_KITHARBOR_THEN.
    env.set("FAKE_KITHARBOR_OUT", "Waits for x \xE2\x82");
    env.set("FAKE_KITHARBOR_WAIT", go.string());
    env.set("FAKE_KITHARBOR_THEN", "\xAC done.\n");
    // Uses its own pipe instead of run(), which returns only after the program has ended and so
    // could not look at the output midway.
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    platform::process::SpawnOptions options;
    options.standardOutput = ends[1];
    const auto pid = platform::process::spawn(harborcliProgram.string(), {}, options);
    ::close(ends[1]);
    ASSERT_TRUE(pid.has_value());
    std::string output;
    char buffer[256];
    while (output.size() < std::strlen("Waits for x ")) {
        pollfd ready{ends[0], POLLIN, 0};
        // The 30 seconds are shorter than the minute the fake waits for its file, so a relay that
        // held everything back until the end would fail here instead of passing late.
        const ssize_t n = ::poll(&ready, 1, 30000) == 1 ? ::read(ends[0], buffer, sizeof buffer) : 0;
        if (n <= 0) break;
        output.append(buffer, size_t(n));
    }
    // The exact match also shows that the two bytes of the unfinished character were held back.
    EXPECT_EQ(output, "Waits for x ") << "relayed before kitharbor ended";
    // Creating the file lets the fake go on.
    std::ofstream(go).put('\n');
    for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;) output.append(buffer, size_t(n));
    ::close(ends[0]);
    EXPECT_EQ(platform::process::waitForExit(*pid), 0);
    EXPECT_EQ(output, "Waits for x \xE2\x82\xAC done.\n");
}

TEST(HarborCli, NoArgumentsAndNoOutput) {
    const auto harborcliProgram = installHarborcli();
    Environment env;
    env.set("FAKE_KITHARBOR_ARGS", (testFolder() / "args.txt").string());
    const auto result = run(harborcliProgram, {});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(readFile(testFolder() / "args.txt"), "stdin-empty\n");
}

TEST(HarborCli, OnlyTheFirst1000BytesAreShownAndMuchMoreDoesNotHang) {
    const auto harborcliProgram = installHarborcli();
    // 3000000 bytes are far more than a pipe holds. Exit code 3 shows that the fake could write
    // them all: it would block if harborcli stopped reading, and get SIGPIPE if harborcli closed
    // the pipe early.
    for (const char* count : {"1500", "3000000"}) {
        Environment env;
        env.set("FAKE_KITHARBOR_BYTES", count);
        env.set("FAKE_KITHARBOR_EXIT", "3");
        const auto result = run(harborcliProgram, {});
        EXPECT_EQ(result.exitCode, 3) << count;
        EXPECT_EQ(result.output, letters(1000)) << count;
    }
}

TEST(HarborCli, KitharborIsFoundThroughPathWhenNotBesideHarborcli) {
    const auto harborcliProgram = installHarborcli(false);
    fs::create_directories(testFolder() / "other");
    fs::copy_file(FAKE_KITHARBOR, testFolder() / "other" / "kitharbor");
    Environment env;
    // Replaces the whole search path, so no other kitharbor on the machine can be picked up.
    env.set("PATH", (testFolder() / "other").string());
    env.set("FAKE_KITHARBOR_OUT", "found");
    const auto result = run(harborcliProgram, {});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.output, "found");
}

TEST(HarborCli, OwnFailuresGiveAMessageAndMinusOne) {
    const auto harborcliProgram = installHarborcli(false);
    {
        Environment env;
        // This folder is not created, so there is no kitharbor on the path or beside harborcli.
        env.set("PATH", (testFolder() / "empty").string());
        const auto result = run(harborcliProgram, {"-list"});
        EXPECT_EQ(result.exitCode, 255);  // -1 as an exit status
        EXPECT_EQ(result.output, "System error, can't create kitharbor child process\n");
    }
    // With kitharbor now in place, only the length can make the next run fail: 13 + 1 + 990 =
    // 1004.
    fs::copy_file(FAKE_KITHARBOR, testFolder() / "bin" / "kitharbor");
    const auto tooLong = run(harborcliProgram, {std::string(990, 'x')});
    EXPECT_EQ(tooLong.exitCode, 255);
    EXPECT_EQ(tooLong.output, "The arguments for kitharbor are longer than 999 characters\n");
}

TEST(HarborCli, AKitharborEndedByASignalGives128PlusItsNumber) {
    const auto harborcliProgram = installHarborcli();
    Environment env;
    env.set("FAKE_KITHARBOR_OUT", "partial");
    // The fake raises the signal after writing its text, so the text must still be shown; 128 + 9
    // = 137.
    env.set("FAKE_KITHARBOR_SIGNAL", "9");
    const auto result = run(harborcliProgram, {});
    EXPECT_EQ(result.exitCode, 137);
    EXPECT_EQ(result.output, "partial");
}

TEST(HarborCli, AProgramThatKitharborLeftRunningDoesNotHoldHarborcli) {
    const auto harborcliProgram = installHarborcli();
    Environment env;
    env.set("FAKE_KITHARBOR_OUT", "started a helper");
    env.set("FAKE_KITHARBOR_LINGER", (testFolder() / "helper.pid").string());
    const auto result = run(harborcliProgram, {});
    // The helper sleeps for 30 seconds with the pipe open. Finding it alive proves that harborcli
    // did not wait for end of file on that pipe.
    const pid_t helper = std::stoi(readFile(testFolder() / "helper.pid"));
    // harborcli ended while the helper still holds the pipe.
    EXPECT_EQ(::kill(helper, 0), 0);
    ::kill(helper, SIGKILL);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.output, "started a helper");
}
