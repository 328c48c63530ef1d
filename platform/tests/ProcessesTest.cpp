/*
 * Checks the helpers that list processes and read their files, against this process, a child that
 * has ended, and children that come and go during a scan.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "platform/testsupport/Processes.h"

using namespace suite::test;

TEST(Processes, ThisProcessIsListedAndReadable) {
    const std::vector<pid_t> ids = runningProcesses();
    EXPECT_NE(std::find(ids.begin(), ids.end(), getpid()), ids.end());
    const std::optional<std::vector<std::string>> fields = processStatFields(getpid());
    ASSERT_TRUE(fields.has_value());
    ASSERT_GE(fields->size(), 2u);
    // Index 1 holds the parent's id, so the fields start after the program name, with the state at
    // index 0.
    EXPECT_EQ((*fields)[1], std::to_string(getppid()));
    EXPECT_TRUE(processProgram(getpid()).has_value());
    EXPECT_NE(readProcessFile(getpid(), "cmdline").value_or("").find("platform_tests"), std::string::npos);
}

TEST(Processes, AnEndedProcessReadsAsGone) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // _exit skips the exit handlers and stdio buffers copied from the test program.
    if (child == 0) _exit(0);
    // Until it is waited for, an ended child stays listed as a zombie with a readable stat file.
    ASSERT_EQ(waitpid(child, nullptr, 0), child);
    EXPECT_FALSE(readProcessFile(child, "cmdline").has_value());
    EXPECT_FALSE(processStatFields(child).has_value());
    EXPECT_FALSE(processProgram(child).has_value());
}

// Scanning every process's files while short-lived processes come and go never throws.
TEST(Processes, AScanBesideProcessesThatEndNeverFails) {
    std::atomic<bool> stop{false};
    std::thread churn([&] {
        while (!stop) {
            const pid_t child = fork();
            if (child == 0) _exit(0);
            if (child > 0) waitpid(child, nullptr, 0);
        }
    });
    for (int round = 0; round < 200; ++round)
        for (pid_t id : runningProcesses()) {
            (void)readProcessFile(id, "cmdline");
            (void)processStatFields(id);
        }
    stop = true;
    // The join must come after the flag is set, or the loop in the thread would never end.
    churn.join();
}
