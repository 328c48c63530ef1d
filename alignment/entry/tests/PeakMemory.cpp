// panora_peak_memory REPORT PROGRAM ARGUMENT...
//
// Runs the program in a child of its own and writes the child's largest resident size, in kB,
// to the file REPORT; ends with the program's exit status (127 when it could not be run). A
// test process that spawns the program directly cannot tell: the size the kernel reports for
// a child counts the memory of the process it was started from, which for a large test
// process hides what the program itself took.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 3) return 127;
  const pid_t child = fork();
  if (child < 0) return 127;
  if (child == 0) {
    execv(argv[2], argv + 2);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(child, &status, 0, &usage) != child) return 127;
  std::FILE* report = std::fopen(argv[1], "w");
  if (!report) return 127;
  std::fprintf(report, "%ld\n", usage.ru_maxrss);
  std::fclose(report);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 127;
}
