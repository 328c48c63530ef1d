// panora_peak_memory REPORT [--address-space=MB] PROGRAM ARGUMENT...
//
// Runs the program in a child of its own and writes the child's largest resident size, in kB,
// to the file REPORT; ends with the program's exit status (127 when it could not be run, 128
// plus the signal's number when a signal ended it). With --address-space the child's address
// space is bounded to MB megabytes first, as ulimit -v bounds it. A test process that spawns
// the program directly cannot tell the size: the size the kernel reports for a child counts
// the memory of the process it was started from, which for a large test process hides what
// the program itself took.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  if (argc < 3) return 127;
  int program = 2;
  rlim_t bound = RLIM_INFINITY;
  constexpr const char kBound[] = "--address-space=";
  if (std::strncmp(argv[2], kBound, sizeof kBound - 1) == 0) {
    bound = rlim_t(std::strtoull(argv[2] + sizeof kBound - 1, nullptr, 10)) << 20;
    if (bound == 0 || argc < 4) return 127;
    program = 3;
  }
  const pid_t child = fork();
  if (child < 0) return 127;
  if (child == 0) {
    const rlimit limit{bound, bound};
    if (bound != RLIM_INFINITY && setrlimit(RLIMIT_AS, &limit) != 0) _exit(127);
    execv(argv[program], argv + program);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(child, &status, 0, &usage) != child) return 127;
  std::FILE* report = std::fopen(argv[1], "w");
  if (!report) return 127;
  std::fprintf(report, "%ld\n", usage.ru_maxrss);
  std::fclose(report);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 127;
}
