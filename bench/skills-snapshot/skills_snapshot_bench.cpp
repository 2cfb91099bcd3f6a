// `orvane skills snapshot` over a library of 1,000 skills, each run a fresh process (the program
// opens the data directory, the registry and the extensions, detects two agents and reads the
// library), against `git for-each-ref` listing the same 1,000 skills' refs in the library's
// version repository.
//
//   OrvaneSkillsSnapshot   one `orvane skills snapshot` process, from spawn to exit
//   GitForEachRef          one `git for-each-ref` over versions.git
//
// The library is made once, untimed, by the program itself: a local folder of 1,000 skills is
// added as a source and every candidate is taken into the library in one decision.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "orvane/base/temporary_directory.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int skill_count = 1000;

// Runs the program with its output in `output` (or discarded); true when it exits 0.
bool run(const std::vector<std::string>& arguments, const fs::path& output = "/dev/null") {
  std::vector<char*> argv;
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

nlohmann::json read_json(const fs::path& file) {
  std::ifstream in(file);
  return nlohmann::json::parse(in, nullptr, false);
}

class Library {
public:
  Library() : root_("orvane-bench-") {
    const fs::path bin = root_.path() / "bin";
    fs::create_directories(home());
    fs::create_directories(bin);
    // Two agents to detect: tools that answer their help probe.
    write_tool(bin / "claude", "--no-session-persistence --output-format");
    write_tool(bin / "codex", "--ephemeral --skip-git-repo-check --json");
    const std::string path = bin.string() + ":/usr/bin:/bin";
    ::setenv("PATH", path.c_str(), 1);
    ::setenv("HOME", home().c_str(), 1);

    const fs::path skills = root_.path() / "skills";
    for (int i = 0; i < skill_count; ++i) {
      const std::string name = "skill-" + std::to_string(i);
      fs::create_directories(skills / name);
      std::ofstream(skills / name / "SKILL.md")
          << "---\nname: " << name << "\ndescription: Benchmark skill " << i << ".\n---\nBody " << i << ".\n";
    }
    const fs::path answer = root_.path() / "answer.json";
    ready_ = run(with({"discover", "source", "add", "--provider", "local-directory", "--input",
                       "path=" + skills.string()}),
                 answer) &&
             run(with({"discover", "snapshot"}), answer);
    if (!ready_) return;
    std::vector<std::string> decide = with({"discover", "decide"});
    for (const auto& item : read_json(answer)["data"]["sources"][0]["items"]) {
      decide.push_back("--set");
      decide.push_back(item["id"].get<std::string>() + "=managed");
    }
    ready_ = run(decide) && run(with({"skills", "snapshot"}), answer) &&
             read_json(answer)["data"]["skills"].size() == static_cast<std::size_t>(skill_count);
  }

  bool ready() const { return ready_; }
  fs::path home() const { return root_.path() / "home"; }
  fs::path data() const { return root_.path() / "data"; }

  std::vector<std::string> with(std::vector<std::string> command) const {
    std::vector<std::string> arguments{ORVANE_PROGRAM, "--data-dir", data().string(), "--home", home().string()};
    arguments.insert(arguments.end(), command.begin(), command.end());
    return arguments;
  }

private:
  static void write_tool(const fs::path& file, const std::string& help) {
    std::ofstream(file) << "#!/bin/sh\necho \"" << help << "\"\n";
    fs::permissions(file, fs::perms::owner_all);
  }

  orvane::base::TemporaryDirectory root_;
  bool ready_ = false;
};

Library& library() {
  static Library made;
  return made;
}

void BM_OrvaneSkillsSnapshot(benchmark::State& state) {
  if (!library().ready()) return state.SkipWithError("the library could not be made");
  const auto command = library().with({"skills", "snapshot"});
  for (auto _ : state)
    if (!run(command)) state.SkipWithError("orvane skills snapshot failed");
}
BENCHMARK(BM_OrvaneSkillsSnapshot)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5);

void BM_GitForEachRef(benchmark::State& state) {
  if (!library().ready()) return state.SkipWithError("the library could not be made");
  const std::vector<std::string> command{"git", "--git-dir", (library().data() / "versions.git").string(),
                                         "for-each-ref"};
  for (auto _ : state)
    if (!run(command)) state.SkipWithError("git for-each-ref failed");
}
BENCHMARK(BM_GitForEachRef)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

}  // namespace

BENCHMARK_MAIN();
