// `orvane skills check` of one library skill taken from a GitHub source of 5,000 skills, each run a
// fresh process with the repository already in the program's git cache (warm): the program opens
// the data directory, fetches the remote into its cache (nothing new) and compares the member.
// The peer is `git fetch` of the same remote into a mirror clone that is already current.
//
//   OrvaneSkillsCheck   one `orvane skills check --skill ID` process, from spawn to exit
//   GitFetch            one `git fetch` of the same remote into a current mirror
//
// The remote is a local bare repository: a `git` wrapper first on PATH maps the GitHub SSH
// address onto it. The source is added, one member managed, and the cache warmed once, untimed.

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "../support/program_home.hpp"
#include "../support/peer_ratio.hpp"

namespace {

namespace fs = std::filesystem;
using orvane::bench::ProgramHome;
using orvane::bench::run_command;

constexpr int skill_count = 5000;
// The member that is checked, halfway through the repository.
const std::string checked_name = "skill-2500";
const std::string remote_address = "git@github.com:owner/skills.git";

class Repository {
public:
  Repository() {
    if (auto failed = make(); !failed.empty()) failure_ = "the source could not be made: " + failed;
  }

  bool ready() const { return failure_.empty(); }
  const std::string& failure() const { return failure_; }
  const ProgramHome& home() const { return home_; }
  const std::string& skill_id() const { return skill_id_; }
  fs::path mirror() const { return home_.root() / "mirror.git"; }

private:
  std::string make() {
    const fs::path remotes = home_.root() / "remotes";
    const fs::path remote = remotes / "owner" / "skills.git";
    fs::create_directories(remote);
    const fs::path stream_file = home_.root() / "stream";
    {
      std::ofstream stream(stream_file);
      stream << "commit refs/heads/main\ncommitter Bench <bench@example.com> 1700000000 +0000\ndata 5\nbench\n";
      for (int s = 0; s < skill_count; ++s) {
        const std::string root = "skills/group-" + std::to_string(s % 50) + "/skill-" + std::to_string(s);
        const std::string manifest =
            "---\nname: skill-" + std::to_string(s) + "\ndescription: Generated skill " + std::to_string(s) + ".\n---\n# Skill\n";
        stream << "M 100644 inline " << root << "/SKILL.md\ndata " << manifest.size() << "\n" << manifest << "\n";
        stream << "M 100644 inline " << root << "/notes.md\ndata 5\nnotes\n";
      }
    }
    const std::string git = "/usr/bin/git";
    if (!run_command({git, "init", "--quiet", "--bare", "--initial-branch=main", remote.string()}) ||
        !run_command({git, "--git-dir", remote.string(), "fast-import", "--quiet"}, "/dev/null", stream_file)) {
      return "the remote repository";
    }
    fs::remove(stream_file);
    home_.write_tool("git", "exec " + git + " -c 'url.file://" + remotes.string() + "/.insteadOf=git@github.com:' \"$@\"");

    if (!home_.run({"discover", "source", "add", "--provider", "github", "--input", "url=" + remote_address})) {
      return "discover source add";
    }
    if (!home_.run({"discover", "snapshot"})) return "discover snapshot";
    nlohmann::json snapshot = home_.answer_json();
    std::string item;
    if (snapshot.is_object() && snapshot["data"]["sources"].size() == 1) {
      const auto& items = snapshot["data"]["sources"][0]["items"];
      if (items.size() != static_cast<std::size_t>(skill_count)) return "the source lists " + std::to_string(items.size());
      for (const auto& candidate : items)
        if (candidate["name"] == checked_name) item = candidate["id"].get<std::string>();
    }
    if (item.empty()) return checked_name + " is not listed";
    if (!home_.run({"discover", "decide", "--set", item + "=managed"})) return "discover decide";
    if (!home_.run({"skills", "snapshot"})) return "skills snapshot";
    nlohmann::json library = home_.answer_json();
    if (!library.is_object() || library["data"]["skills"].size() != 1) return "skills snapshot lacks the skill";
    skill_id_ = library["data"]["skills"][0]["id"].get<std::string>();
    if (!home_.run({"skills", "check", "--skill", skill_id_})) return "skills check";
    if (!run_command({"git", "clone", "--quiet", "--mirror", remote_address, mirror().string()})) return "git clone";
    return {};
  }

  ProgramHome home_{"orvane-bench-check-"};
  std::string skill_id_;
  std::string failure_;
};

Repository& repository() {
  static Repository made;
  return made;
}

void BM_OrvaneSkillsCheck(benchmark::State& state) {
  if (!repository().ready()) return state.SkipWithError(repository().failure().c_str());
  const auto command = repository().home().with({"skills", "check", "--skill", repository().skill_id()});
  for (auto _ : state)
    if (!run_command(command)) return state.SkipWithError("orvane skills check failed");
}
BENCHMARK(BM_OrvaneSkillsCheck)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5);

void BM_GitFetch(benchmark::State& state) {
  if (!repository().ready()) return state.SkipWithError(repository().failure().c_str());
  const std::vector<std::string> command{"git", "--git-dir", repository().mirror().string(), "fetch", "--quiet"};
  for (auto _ : state)
    if (!run_command(command)) return state.SkipWithError("git fetch failed");
}
BENCHMARK(BM_GitFetch)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5);

}  // namespace

int main(int argc, char** argv) {
  return orvane::bench::run_with_peers(argc, argv, {{"BM_OrvaneSkillsCheck", "BM_GitFetch"}});
}
