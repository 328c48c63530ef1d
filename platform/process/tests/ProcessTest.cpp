/*
 * Runs a probe program and cat through the process API and checks what arrived on the other side.
 * The probe writes its working folder, session state, count of extra descriptors and then its
 * remaining arguments, one per line, so the tests index that report by position. Children that can
 * be waited for report through a regular file read after their exit; detached ones report through
 * a FIFO, whose end of file stands in for the wait.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "platform/process/Process.h"
#include "platform/testsupport/TempDir.h"

namespace proc = platform::process;
using suite::test::testFolder;

namespace {

// A final newline adds no extra entry, but an empty line is kept: "a\n\n" gives {"a", ""}, which
// is how an empty last argument stays countable.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Reads everything a detached child writes into a FIFO; blocks until the child has written and
// closed it, so no test has to sleep.
std::string readFifo(const std::filesystem::path& fifo) {
    std::ifstream in(fifo);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

TEST(Process, ArgumentsArriveUnchangedWithoutAShell) {
    const auto out = testFolder() / "out.txt";
    const std::vector<std::string> args{out.string(), "a b", "$(touch pwned)", "`x`;|&", "*", "\"q\"", ""};
    auto pid = proc::spawn(PLATFORM_PROCESS_PROBE, args);
    ASSERT_TRUE(pid);
    EXPECT_EQ(proc::waitForExit(*pid), 0);
    auto got = lines(suite::test::readFile(out));
    // Three header lines plus the six arguments after the report's own path.
    ASSERT_EQ(got.size(), 9u);
    EXPECT_EQ(got[0], testFolder().string());
    EXPECT_EQ(got[2], "0");  // no descriptor beyond the standard streams was inherited
    EXPECT_EQ(std::vector<std::string>(got.begin() + 3, got.end()),
              std::vector<std::string>(args.begin() + 1, args.end()));
    // A shell would have run the touch in the inherited current folder, which got[0] showed to be
    // this one.
    EXPECT_FALSE(std::filesystem::exists(testFolder() / "pwned"));
}

TEST(Process, WorkingFolderExitStatusAndMissingProgram) {
    std::filesystem::create_directory(testFolder() / "work");
    proc::SpawnOptions options;
    options.workingFolder = testFolder() / "work";
    ::setenv("PROBE_EXIT", "7", 1);
    // The relative report path resolves in the child's working folder. PROBE_EXIT has to be set
    // before the spawn and is dropped before the assertion, which could leave the test early.
    auto pid = proc::spawn(PLATFORM_PROCESS_PROBE, {"out.txt"}, options);
    ::unsetenv("PROBE_EXIT");
    ASSERT_TRUE(pid);
    EXPECT_EQ(proc::waitForExit(*pid), 7);
    EXPECT_EQ(lines(suite::test::readFile(testFolder() / "work" / "out.txt"))[0], (testFolder() / "work").string());

    std::string error;
    EXPECT_FALSE(proc::spawn((testFolder() / "missing").string(), {}, {}, &error));
    EXPECT_NE(error.find("missing"), std::string::npos);
}

TEST(Process, DetachedProgramLeadsItsOwnSession) {
    const auto fifo = testFolder() / "fifo";
    // The FIFO must exist before the probe starts, or its fopen would create a regular file.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    proc::SpawnOptions options;
    options.detached = true;
    ASSERT_TRUE(proc::spawn(PLATFORM_PROCESS_PROBE, {fifo.string(), "x"}, options));
    auto got = lines(readFifo(fifo));
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[1], "session-leader");
    EXPECT_EQ(got[3], "x");
}

TEST(Process, UrlsGoToTheOpenerAsOneArgument) {
    const auto fifo = testFolder() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    proc::setUrlOpener({PLATFORM_PROCESS_PROBE, fifo.string()});
    EXPECT_TRUE(proc::openUrl("https://example.test/a?b=1&c=$(x)"));
    auto got = lines(readFifo(fifo));
    // Three header lines and one argument; an address split at "&" would give more.
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[3], "https://example.test/a?b=1&c=$(x)");
    proc::setUrlOpener({(testFolder() / "no-such-opener").string()});
    EXPECT_FALSE(proc::openUrl("https://example.test/"));
    // The opener outlives the test, so the default is put back.
    proc::setUrlOpener({"xdg-open"});
}

TEST(Process, StandardStreamsGoWhereTheOptionsSay) {
    suite::test::writeFile(testFolder() / "in.txt", "from the file\n");
    const int input = ::open((testFolder() / "in.txt").c_str(), O_RDONLY | O_CLOEXEC);
    const int output = ::open((testFolder() / "out.txt").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(input, 0);
    ASSERT_GE(output, 0);
    proc::SpawnOptions options;
    options.standardInput = input;
    options.standardOutput = output;
    // Sharing one descriptor shares its file offset, so the complaint lands after the copied line
    // instead of over it.
    options.standardError = output;
    // cat copies its input, then complains on its error stream about the missing file.
    auto pid = proc::spawn("/bin/cat", {"-", (testFolder() / "missing").string()}, options);
    ::close(input);
    ::close(output);
    ASSERT_TRUE(pid);
    EXPECT_NE(proc::waitForExit(*pid), 0);
    auto got = lines(suite::test::readFile(testFolder() / "out.txt"));
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], "from the file");
    EXPECT_NE(got[1].find("missing"), std::string::npos);
}
