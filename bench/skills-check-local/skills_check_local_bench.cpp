// `orvane skills check` of the skills that changed in a local folder source, beside `git status` of
// that folder: a library of N skills (10 files each) all taken from one folder, 1% of them then
// edited in the folder. The command checks one skill a call, so one iteration is a loop of one
// `orvane skills check --skill ID` process per changed skill; the peer is one `git status` of the
// folder, which is a git repository with everything committed.
//
//   OrvaneChecksOfTheChanged/N   the loop of checks, from the first spawn to the last exit
//   GitStatus/N                  one `git status --porcelain` of the source folder

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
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

constexpr int files_per_skill = 10;
// Items decided in one `discover decide`: the command line stays short.
constexpr std::size_t decide_batch = 1000;

class Library {
public:
  explicit Library(int skills) {
    if (auto failed = make(skills); !failed.empty()) failure_ = "the library could not be made: " + failed;
  }

  bool ready() const { return failure_.empty(); }
  const std::string& failure() const { return failure_; }
  const ProgramHome& home() const { return home_; }
  fs::path source() const { return home_.root() / "source"; }
  const std::vector<std::string>& changed() const { return changed_; }

private:
  static fs::path skill_folder(const fs::path& source, int s) {
    return source / ("group-" + std::to_string(s % 50)) / ("skill-" + std::to_string(s));
  }

  std::string make(int skills) {
    const std::string body(2000, 'x');
    for (int s = 0; s < skills; ++s) {
      const fs::path folder = skill_folder(source(), s);
      fs::create_directories(folder / "docs");
      std::ofstream(folder / "SKILL.md") << "---\nname: skill-" << s << "\ndescription: generated skill " << s
                                         << "\n---\n# Skill\n";
      for (int f = 1; f < files_per_skill; ++f)
        std::ofstream(folder / (f % 2 ? "docs" : ".") / ("part-" + std::to_string(f) + ".md"))
            << "part " << f << " of skill-" << s << "\n" << body << "\n";
    }
    const std::string git = "/usr/bin/git", at = source().string();
    if (!run_command({git, "-C", at, "init", "--quiet"}) || !run_command({git, "-C", at, "add", "-A"}) ||
        !run_command({git, "-C", at, "-c", "user.name=Bench", "-c", "user.email=bench@example.com", "commit",
                      "--quiet", "-m", "skills"}))
      return "the source's git repository";
    if (!home_.run({"discover", "source", "add", "--provider", "local-directory", "--input", "path=" + at}))
      return "discover source add";
    if (!home_.run({"discover", "snapshot"})) return "discover snapshot";
    std::vector<std::string> items;
    {
      const nlohmann::json snapshot = home_.answer_json();
      if (!snapshot.is_object() || snapshot["data"]["sources"].size() != 1) return "the source is not listed";
      for (const auto& item : snapshot["data"]["sources"][0]["items"]) items.push_back(item["id"].get<std::string>());
    }
    if (items.size() != static_cast<std::size_t>(skills)) return "the source lists " + std::to_string(items.size());
    for (std::size_t first = 0; first < items.size(); first += decide_batch) {
      std::vector<std::string> decide{"discover", "decide"};
      for (std::size_t i = first; i < std::min(items.size(), first + decide_batch); ++i) {
        decide.push_back("--set");
        decide.push_back(items[i] + "=managed");
      }
      if (!home_.run(decide)) return "discover decide";
    }
    if (!home_.run({"skills", "snapshot"})) return "skills snapshot";
    std::map<std::string, std::string> ids;
    {
      const nlohmann::json library = home_.answer_json();
      if (!library.is_object()) return "skills snapshot";
      for (const auto& skill : library["data"]["skills"])
        ids[skill["name"].get<std::string>()] = skill["id"].get<std::string>();
    }
    if (ids.size() != static_cast<std::size_t>(skills)) return "the library holds " + std::to_string(ids.size());
    for (int s = 0; s < skills; s += 100) {
      std::ofstream(skill_folder(source(), s) / "docs" / "part-1.md", std::ios::app) << "changed\n";
      changed_.push_back(ids["skill-" + std::to_string(s)]);
    }
    // Each check is then the same work: the first one after the set-up reads no more than later ones.
    for (const auto& id : changed_)
      if (!home_.run({"skills", "check", "--skill", id})) return "skills check";
    return {};
  }

  ProgramHome home_{"orvane-bench-check-local-"};
  std::vector<std::string> changed_;
  std::string failure_;
};

// One library at a time: the 10,000-skill one is made only once the 1,000-skill cases are done.
Library& library(int skills) {
  static std::unique_ptr<Library> made;
  static int made_for = 0;
  if (made_for != skills) {
    made.reset();
    made = std::make_unique<Library>(skills);
    made_for = skills;
  }
  return *made;
}

void BM_OrvaneChecksOfTheChanged(benchmark::State& state) {
  Library& made = library(static_cast<int>(state.range(0)));
  if (!made.ready()) return state.SkipWithError(made.failure().c_str());
  std::vector<std::vector<std::string>> commands;
  for (const auto& id : made.changed()) commands.push_back(made.home().with({"skills", "check", "--skill", id}));
  for (auto _ : state)
    for (const auto& command : commands)
      if (!run_command(command)) return state.SkipWithError("orvane skills check failed");
  state.counters["checks"] = static_cast<double>(commands.size());
}

void BM_GitStatus(benchmark::State& state) {
  Library& made = library(static_cast<int>(state.range(0)));
  if (!made.ready()) return state.SkipWithError(made.failure().c_str());
  const std::vector<std::string> command{"git", "-C", made.source().string(), "status", "--porcelain"};
  for (auto _ : state)
    if (!run_command(command)) return state.SkipWithError("git status failed");
}

BENCHMARK(BM_OrvaneChecksOfTheChanged)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_GitStatus)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_OrvaneChecksOfTheChanged)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_GitStatus)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

}  // namespace

int main(int argc, char** argv) {
  return orvane::bench::run_with_peers(argc, argv,
                                       {{"BM_OrvaneChecksOfTheChanged/1000", "BM_GitStatus/1000"},
                                        {"BM_OrvaneChecksOfTheChanged/10000", "BM_GitStatus/10000"}});
}
