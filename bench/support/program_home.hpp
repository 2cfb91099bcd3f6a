#pragma once
// For benchmarks that time the built `orvane` as a whole process: a temporary folder with a home,
// a data directory and a bin folder first on PATH holding fake `claude` and `codex` tools that
// answer their help probe (so two agents are detected), and a way to run a command with its
// standard output kept in a file.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "orvane/base/testing/temporary_directory.hpp"

extern char** environ;

namespace orvane::bench {

// Runs a command found on PATH with its standard input read from `input`, its standard output in
// `output` and its standard error discarded; true when it exits 0.
inline bool run_command(const std::vector<std::string>& arguments, const std::filesystem::path& output = "/dev/null",
                        const std::filesystem::path& input = "/dev/null") {
  std::vector<char*> argv;
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The JSON in a file; a discarded value when it is not JSON. Keep the answer in a named value
// before walking it: a range-for over a member of a temporary reads freed memory.
inline nlohmann::json read_json(const std::filesystem::path& file) {
  std::ifstream in(file);
  return nlohmann::json::parse(in, nullptr, false);
}

class ProgramHome {
public:
  // Makes the folder and points PATH (bin folder, then the system's) and HOME at it.
  explicit ProgramHome(std::string_view prefix) : root_(base::testing::temporary_directory(prefix)) {
    std::filesystem::create_directories(home());
    std::filesystem::create_directories(bin());
    write_tool("claude", "echo \"--no-session-persistence --output-format\"");
    write_tool("codex", "echo \"--ephemeral --skip-git-repo-check --json\"");
    const std::string path = bin().string() + ":/usr/bin:/bin";
    ::setenv("PATH", path.c_str(), 1);
    ::setenv("HOME", home().c_str(), 1);
  }

  const std::filesystem::path& root() const { return root_.path(); }
  std::filesystem::path home() const { return root() / "home"; }
  std::filesystem::path bin() const { return root() / "bin"; }
  std::filesystem::path data() const { return root() / "data"; }
  // Where a command's standard output is kept by `run`.
  std::filesystem::path answer() const { return root() / "answer.json"; }

  // A shell script in the bin folder.
  void write_tool(const std::string& name, const std::string& body) const {
    std::ofstream(bin() / name) << "#!/bin/sh\n" << body << "\n";
    std::filesystem::permissions(bin() / name, std::filesystem::perms::owner_all);
  }

  // The program's command line on a data directory (this home's when none is given).
  std::vector<std::string> with(std::vector<std::string> command, const std::filesystem::path& data = {}) const {
    std::vector<std::string> arguments{ORVANE_PROGRAM, "--data-dir", (data.empty() ? this->data() : data).string(),
                                       "--home", home().string()};
    arguments.insert(arguments.end(), command.begin(), command.end());
    return arguments;
  }

  // Runs the program on this home's data directory; its answer is then read with `answer_json`.
  bool run(std::vector<std::string> command, const std::filesystem::path& data = {}) const {
    return run_command(with(std::move(command), data), answer());
  }
  nlohmann::json answer_json() const { return read_json(answer()); }

private:
  base::TemporaryDirectory root_;
};

}  // namespace orvane::bench
