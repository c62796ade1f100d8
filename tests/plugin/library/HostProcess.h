// Runs a program as the host would be run: its own environment, standard
// output and error kept in files, a watchdog that kills it when it hangs.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/ScratchDir.h"

// The child's environment starts from this process's own environment.
extern char** environ;

namespace testsupport {

struct ProcessResult {
  int ExitCode = -1;  // -1: killed by the watchdog or a signal
  std::string Out;
  std::string Err;
};

// Runs `program` with `args` in this process's environment changed by
// `changes` (a value sets the variable, nullopt removes it).
inline ProcessResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                                const std::map<std::string, std::optional<std::string>>& changes,
                                std::chrono::seconds limit = std::chrono::seconds(120)) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const char* eq = std::strchr(*e, '=');
    // Entries without '=' are skipped, and the split is at the first '=', so "A=b=c" gives name A
    // and value "b=c"; the map also drops duplicate names and sorts them.
    if (eq != nullptr) env[std::string(*e, static_cast<size_t>(eq - *e))] = eq + 1;
  }
  for (const auto& [name, value] : changes) {
    if (value)
      env[name] = *value;
    else
      env.erase(name);
  }
  // envp and argv point into the buffers of envText and argText, so those vectors must stay
  // unchanged until posix_spawn returns.
  std::vector<std::string> envText;
  for (const auto& [name, value] : env) envText.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);
  // argv[0] is the program text itself; posix_spawn does not search PATH, so `program` must be a
  // path.
  std::vector<std::string> argText{program};
  argText.insert(argText.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argText) argv.push_back(a.data());
  argv.push_back(nullptr);

  ScratchDir output;
  const std::string outFile = output / "out", errFile = output / "err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's descriptors 1 and 2 go to fresh files, truncated if present, that only the owner
  // can read and write.
  posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  pid_t pid = 0;
  const int spawned =
      ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ProcessResult result;
  // posix_spawn returns the error number itself rather than setting errno, which is why strerror
  // takes `spawned`; ExitCode stays -1.
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << program << ": " << std::strerror(spawned);
    return result;
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  // Polls every 20 ms until the child ends or the limit passes.
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      ADD_FAILURE() << program << " hung and was killed";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (WIFEXITED(status)) result.ExitCode = WEXITSTATUS(status);
  auto read = [](const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  };
  // Both files are read only after the child has ended, so they hold all of its output.
  result.Out = read(outFile);
  result.Err = read(errFile);
  return result;
}

}  // namespace testsupport
