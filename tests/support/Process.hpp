#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace lumora::test {

struct ProcessResult {
  int exitCode = -1;  // the exit status, or 128 + signal number
  std::string out;
  std::string err;
  bool timedOut = false;
};

// Environment changes for a child: a value sets the variable, none removes it.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

// Runs a program to its end (killed after `timeout`), capturing its standard output and error.
ProcessResult runProcess(const std::vector<std::string>& argv, const EnvChanges& env = {},
                         std::chrono::seconds timeout = std::chrono::seconds(120));

// A child process that runs while the test goes on; killed and reaped at the end of its life.
class ChildProcess {
 public:
  ChildProcess(const std::vector<std::string>& argv, const EnvChanges& env = {});
  // The same, with standard error written to `errFile`.
  ChildProcess(const std::vector<std::string>& argv, const EnvChanges& env, const std::string& errFile);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  pid_t pid() const { return pid_; }
  bool running();
  // Sends SIGTERM and waits for the end; returns the exit status.
  int terminate();
  // Sends `signal` and waits for the end; returns the exit status.
  int stop(int signal);
  // Waits up to `limit` for the end; the exit status, or none while it still runs.
  std::optional<int> wait(std::chrono::milliseconds limit);

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

}  // namespace lumora::test
