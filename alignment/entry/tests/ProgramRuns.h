// Test support: a program run in a child of its own under a deadline, through
// panora_peak_memory (tests/PeakMemory.cpp), which reports the program's own largest resident
// size and can bound its address space before the program starts, as ulimit -v does, so that
// the bound holds already while the program and its libraries load. Its standard output and
// error go to files in the test's folder. A program that has not ended after two minutes (a
// hang: every run here ends within seconds, on a loaded machine too) is killed with its
// process group and reported as such.
//
// A check that needs a process of its own (a host's own OpenBLAS threads, a hang to be caught)
// runs in a fresh copy of the test program, which runs only that test, with a mark in its
// environment.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/testsupport/TempDir.h"

namespace panora::test {

struct run_result {
  int status = -1;  // the exit status; -1 when it did not end in time or a signal ended it
  std::string out, err;
  long peak_kilobytes = 0;  // the program's largest resident size
};

struct run_options {
  std::uint64_t address_space_mb = 0;    // 0: unbounded
  std::vector<std::string> environment;  // entries added to the test's own
};

// Runs command[0] with the arguments that follow it.
inline run_result run_program_in_child(const std::vector<std::string>& command,
                                       const run_options& options = {}) {
  const std::filesystem::path folder = suite::test::testFolder();
  const std::string out_path = (folder / "stdout.txt").string();
  const std::string err_path = (folder / "stderr.txt").string();
  const std::string peak_path = (folder / "peak.txt").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);  // a group of its own
  posix_spawnattr_setpgroup(&attributes, 0);
  std::vector<std::string> words = {PANORA_PEAK_MEMORY_PROGRAM, peak_path};
  if (options.address_space_mb != 0)
    words.push_back("--address-space=" + std::to_string(options.address_space_mb));
  words.insert(words.end(), command.begin(), command.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment;
  for (char** e = environ; *e; ++e) environment.emplace_back(*e);
  environment.insert(environment.end(), options.environment.begin(), options.environment.end());
  std::vector<char*> envp;
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  run_result r;
  const int started = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (started != 0) return r;
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  pid_t ended = 0;
  while ((ended = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (ended == 0) {
    kill(-pid, SIGKILL);
    waitpid(pid, &status, 0);
    r.err = "did not end within two minutes\n" + suite::test::readFile(err_path);
    return r;
  }
  if (ended == pid && WIFEXITED(status)) r.status = WEXITSTATUS(status);
  r.peak_kilobytes = std::atol(suite::test::readFile(peak_path).c_str());
  r.out = suite::test::readFile(out_path);
  r.err = suite::test::readFile(err_path);
  return r;
}

// Whether this is the fresh copy that `mark` names.
inline bool in_fresh_process(const char* mark) { return std::getenv(mark) != nullptr; }

// Runs the test (Suite.Name) again in a fresh copy of this program with `mark` set; its
// failures, or its not ending in time, fail the calling test.
inline void run_in_fresh_process(const std::string& test, const char* mark) {
  const run_result r =
      run_program_in_child({std::filesystem::read_symlink("/proc/self/exe").string(),
                            "--gtest_filter=" + test},
                           {0, {std::string(mark) + "=1"}});
  EXPECT_EQ(r.status, 0) << "the checks in the fresh process failed:\n" << r.out << r.err;
}

}  // namespace panora::test
