/* Runs a command and reports its peak resident memory and wall time.
 *
 * Linux carries a process's resident high-water mark across exec, so a child's ru_maxrss is never below what
 * its parent had resident when it forked. This launcher is a small C program for that reason: started by a
 * larger measuring program, it forks and execs the command from its own small footprint.
 *
 * Usage: lumora-rss-launcher REPORT COMMAND [ARG...]
 * Writes "<peak RSS in KiB> <wall time in seconds> <exit status or 128 + signal>" and a newline to the file
 * REPORT ("-" for standard error) and exits with the command's status. */
#define _GNU_SOURCE
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 3 || strcmp(argv[1], "--help") == 0) {
    fprintf(stderr, "usage: %s REPORT COMMAND [ARG...]\n", argv[0]);
    return argc < 3 ? 2 : 0;
  }
  struct timespec start, end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  const pid_t pid = fork();
  if (pid < 0) {
    perror("fork");
    return 125;
  }
  if (pid == 0) {
    execvp(argv[2], argv + 2);
    fprintf(stderr, "cannot run %s: %s\n", argv[2], strerror(errno));
    _exit(127);
  }
  int status = 0;
  struct rusage usage;
  memset(&usage, 0, sizeof usage);
  pid_t waited;
  do {
    waited = wait4(pid, &status, 0, &usage);
  } while (waited < 0 && errno == EINTR);
  clock_gettime(CLOCK_MONOTONIC, &end);
  if (waited < 0) {
    perror("wait4");
    return 125;
  }
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  const double seconds = (double)(end.tv_sec - start.tv_sec) + (double)(end.tv_nsec - start.tv_nsec) / 1e9;
  FILE* report = strcmp(argv[1], "-") == 0 ? stderr : fopen(argv[1], "w");
  if (!report) {
    perror(argv[1]);
    return 125;
  }
  fprintf(report, "%ld %.6f %d\n", usage.ru_maxrss, seconds, code);
  if (report != stderr) fclose(report);
  return code;
}
