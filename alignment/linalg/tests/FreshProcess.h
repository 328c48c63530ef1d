// Test support: checks that need a process of their own (OpenBLAS's thread count belongs to
// the process, and tests that ran before would have set it) run in a fresh copy of the test
// program, which runs only the one test, with a mark in its environment.
#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace panora::test {

// Whether this is the fresh copy that `mark` names.
inline bool in_fresh_process(const char* mark) { return std::getenv(mark) != nullptr; }

// Runs the test (Suite.Name) again in a fresh copy of this program with `mark` set; its
// failures, printed by the copy, fail the calling test.
inline void run_in_fresh_process(const std::string& test, const char* mark) {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=" + test;
  std::string program = self;
  std::vector<char*> argv = {program.data(), filter.data(), nullptr};
  std::vector<std::string> environment;
  for (char** e = environ; *e; ++e) environment.emplace_back(*e);
  environment.push_back(std::string(mark) + "=1");
  std::vector<char*> envp;
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the checks in the fresh process failed (its output above)";
}

}  // namespace panora::test
