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

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "../support/program_home.hpp"
#include "../support/peer_ratio.hpp"
#include "../support/skill_library.hpp"

namespace {

namespace fs = std::filesystem;
using orvane::bench::ProgramHome;

constexpr int skill_count = 1000;

class Library {
public:
  Library() {
    if (auto failed = make(); !failed.empty()) failure_ = "the library could not be made: " + failed;
  }

  bool ready() const { return failure_.empty(); }
  const std::string& failure() const { return failure_; }
  const ProgramHome& home() const { return home_; }

private:
  // Makes the library through the program itself; answers what failed, or nothing.
  std::string make() const {
    if (auto failed = orvane::bench::add_skill_library(home_, skill_count); !failed.empty()) return failed;
    if (!home_.run({"skills", "snapshot"})) return "skills snapshot failed";
    nlohmann::json library = home_.answer_json();
    if (!library.is_object() || library["data"]["skills"].size() != static_cast<std::size_t>(skill_count)) {
      return "skills snapshot lacks skills";
    }
    return {};
  }

  ProgramHome home_{"orvane-bench-"};
  std::string failure_;
};

Library& library() {
  static Library made;
  return made;
}

void BM_OrvaneSkillsSnapshot(benchmark::State& state) {
  if (!library().ready()) return state.SkipWithError(library().failure().c_str());
  const auto command = library().home().with({"skills", "snapshot"});
  for (auto _ : state)
    if (!orvane::bench::run_command(command)) state.SkipWithError("orvane skills snapshot failed");
}
BENCHMARK(BM_OrvaneSkillsSnapshot)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5);

void BM_GitForEachRef(benchmark::State& state) {
  if (!library().ready()) return state.SkipWithError(library().failure().c_str());
  const std::vector<std::string> command{"git", "--git-dir", (library().home().data() / "versions.git").string(),
                                         "for-each-ref"};
  for (auto _ : state)
    if (!orvane::bench::run_command(command)) state.SkipWithError("git for-each-ref failed");
}
BENCHMARK(BM_GitForEachRef)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

}  // namespace

int main(int argc, char** argv) {
  return orvane::bench::run_with_peers(argc, argv, {{"BM_OrvaneSkillsSnapshot", "BM_GitForEachRef"}});
}
