// The library commands of a 1,000-skill / 10,000-file library, each one a whole `orvane` process,
// against the tools a user compares them with on the same data in the same run:
//
//   OrvaneDecide        `discover decide` taking all 1,000 candidates into the library at once
//   CopyAndCommit       `cp -r` of the same folder and `git add -A && git commit` of the copy
//   OrvaneSnapshot      `skills snapshot` over the 1,000 skills
//   GitForEachRef       `git for-each-ref` of the library's versions
//   OrvaneEnable        `skills enable --all-agents` of one skill (two agents detected)
//   LinkOne             `ln -s` of one folder
//
// Each decide starts (untimed) from a copy of a data directory that has the folder as its
// source and has listed its candidates; each enable is taken back (untimed) by a disable, and
// each link by `rm`.

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "../support/peer_ratio.hpp"
#include "../support/program_home.hpp"

namespace {

namespace fs = std::filesystem;
using orvane::bench::ProgramHome;
using orvane::bench::run_command;

constexpr int skill_count = 1000;
// SKILL.md counts as one of the ten, so a skill gets nine files under docs, and 1,000 skills make
// 10,000 files.
constexpr int files_per_skill = 10;

// The fixture all six benchmarks share: a generated skills folder, a data directory that has only
// listed it (listed()), and the home's own data directory, where every candidate has been taken
// in. A step that fails leaves its text in failure_, and the benchmarks check ready() before using
// anything else.
class Library {
public:
  Library() {
    // make() returns an empty string on success, so failure_ stays empty exactly when every step
    // passed.
    if (auto failed = make(); !failed.empty()) failure_ = "the library could not be made: " + failed;
  }

  bool ready() const { return failure_.empty(); }
  const std::string& failure() const { return failure_; }
  const ProgramHome& home() const { return home_; }
  fs::path skills() const { return home_.root() / "skills"; }
  // The data directory with the source listed and nothing taken in yet.
  fs::path listed() const { return home_.root() / "listed"; }
  // Working space for the two benchmarks that write a whole library. Each empties it before an
  // iteration and removes it at the end, so nothing may be kept here between benchmarks.
  fs::path scratch() const { return home_.root() / "scratch"; }
  const std::vector<std::string>& decide() const { return decide_; }
  const std::string& enabled_skill() const { return enabled_skill_; }

private:
  // Builds everything in a fixed order: skill files, source and candidates in listed(), a copy of
  // that into the home's data directory, then the decide there. The first failing step ends it,
  // and later steps rely on the earlier ones.
  std::string make() {
    for (int s = 0; s < skill_count; ++s) {
      const std::string name = "skill-" + std::to_string(s);
      const fs::path folder = skills() / name;
      fs::create_directories(folder / "docs");
      // The stream is a temporary, closed at the end of the statement, so the text is on disk
      // before any orvane process looks for it.
      std::ofstream(folder / "SKILL.md") << "---\nname: " << name << "\ndescription: Benchmark skill " << s
                                         << ".\n---\n# Skill\n";
      // Starts at 1 because SKILL.md is already written: part-1.md to part-9.md.
      for (int f = 1; f < files_per_skill; ++f)
        std::ofstream(folder / "docs" / ("part-" + std::to_string(f) + ".md"))
            << "part " << f << " of " << name << "\n" << std::string(2000, 'x') << "\n";
    }
    if (!home_.run({"discover", "source", "add", "--provider", "local-directory", "--input", "path=" + skills().string()},
                   listed()))
      return "discover source add failed";
    if (!home_.run({"discover", "snapshot"}, listed())) return "discover snapshot failed";
    const nlohmann::json snapshot = home_.answer_json();
    decide_ = {"discover", "decide"};
    // With any other number of sources decide_ keeps only its two command words, and the size
    // check below reports the failure.
    if (snapshot.is_object() && snapshot["data"]["sources"].size() == 1) {
      // Each candidate adds two arguments, "--set" and "<id>=managed", so one process decides them
      // all.
      for (const auto& item : snapshot["data"]["sources"][0]["items"]) {
        decide_.push_back("--set");
        decide_.push_back(item["id"].get<std::string>() + "=managed");
      }
    }
    // Two command words plus a pair for each skill: 2 + 2 * 1000 = 2002 arguments. A missing or
    // extra candidate would change the amount of work measured, so it counts as a failure.
    if (decide_.size() != 2 + 2 * static_cast<std::size_t>(skill_count)) return "discover snapshot lacks candidates";
    // Copied before the decide, so listed() keeps its untaken candidates and BM_OrvaneDecide can
    // start from it again and again.
    fs::copy(listed(), home_.data(), fs::copy_options::recursive);
    // Runs on the copy and leaves the full library that the snapshot, for-each-ref and enable
    // benchmarks work on.
    if (!home_.run(decide_)) return "discover decide failed";
    if (!home_.run({"skills", "snapshot"})) return "skills snapshot failed";
    const nlohmann::json library = home_.answer_json();
    if (!library.is_object() || library["data"]["skills"].size() != static_cast<std::size_t>(skill_count))
      return "skills snapshot lacks skills";
    // The skill at index 500 of the snapshot's list, from the middle rather than either end.
    enabled_skill_ = library["data"]["skills"][skill_count / 2]["id"].get<std::string>();
    return {};
  }

  ProgramHome home_{"orvane-bench-cli-library-"};
  std::vector<std::string> decide_;
  std::string enabled_skill_;
  std::string failure_;
};

// Built on the first call, which each benchmark makes before its timing loop, so the setup is in
// no measurement. Later calls return the same object.
Library& library() {
  static Library made;
  return made;
}

// Times one decide process per iteration. The command is put together once, since the data
// directory is recreated at the same path each time.
void BM_OrvaneDecide(benchmark::State& state) {
  if (!library().ready()) return state.SkipWithError(library().failure().c_str());
  const fs::path data = library().scratch() / "data";
  const auto command = library().home().with(library().decide(), data);
  for (auto _ : state) {
    state.PauseTiming();
    // The last iteration's directory has its candidates already decided, and fs::copy without an
    // overwrite option fails on files that exist, so the old tree has to go first.
    fs::remove_all(library().scratch());
    fs::create_directories(library().scratch());
    fs::copy(library().listed(), data, fs::copy_options::recursive);
    state.ResumeTiming();
    if (!run_command(command)) state.SkipWithError("orvane discover decide failed");
  }
  fs::remove_all(library().scratch());
}
// One iteration per repetition, three repetitions. Real time is used because the work happens in a
// child process, whose CPU time is not this thread's.
BENCHMARK(BM_OrvaneDecide)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);

void BM_CopyAndCommit(benchmark::State& state) {
  if (!library().ready()) return state.SkipWithError(library().failure().c_str());
  // This path must not exist when cp runs: then the copy becomes this folder itself. Otherwise cp
  // would put a "skills" folder inside it.
  const fs::path copy = library().scratch() / "copy";
  const std::vector<std::string> cp{"cp", "-r", library().skills().string(), copy.string()};
  const std::vector<std::string> init{"git", "-C", copy.string(), "init", "-q"};
  // No automatic gc, as in the store's own git commands.
  const std::vector<std::string> add{"git", "-C", copy.string(), "-c", "gc.auto=0", "add", "-A"};
  // The identity is given on the command line, so the commit does not depend on the user's git
  // configuration.
  const std::vector<std::string> commit{"git", "-C", copy.string(), "-c", "gc.auto=0", "-c", "user.name=bench", "-c",
                                        "user.email=bench@example.invalid", "commit", "-q", "-m", "library"};
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(library().scratch());
    fs::create_directories(library().scratch());
    state.ResumeTiming();
    // The order matters, as init, add and commit work inside the folder cp makes. The first
    // failure stops the rest. All four processes are timed, git init included.
    if (!run_command(cp) || !run_command(init) || !run_command(add) || !run_command(commit))
      state.SkipWithError("cp -r and git commit failed");
  }
  fs::remove_all(library().scratch());
}
BENCHMARK(BM_CopyAndCommit)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);

// Nothing is reset between iterations: each one lists the same library that make() left.
void BM_OrvaneSnapshot(benchmark::State& state) {
  if (!library().ready()) return state.SkipWithError(library().failure().c_str());
  const auto command = library().home().with({"skills", "snapshot"});
  for (auto _ : state)
    if (!run_command(command)) state.SkipWithError("orvane skills snapshot failed");
}
BENCHMARK(BM_OrvaneSnapshot)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

void BM_GitForEachRef(benchmark::State& state) {
  if (!library().ready()) return state.SkipWithError(library().failure().c_str());
  // Points git straight at the repository inside the data directory, so no working tree is needed.
  const std::vector<std::string> command{"git", "--git-dir", (library().home().data() / "versions.git").string(),
                                         "for-each-ref"};
  for (auto _ : state)
    if (!run_command(command)) state.SkipWithError("git for-each-ref failed");
}
BENCHMARK(BM_GitForEachRef)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

// Each timed enable is followed by an untimed disable of the same skill, so the next iteration has
// the links to make again.
void BM_OrvaneEnable(benchmark::State& state) {
  if (!library().ready()) return state.SkipWithError(library().failure().c_str());
  const auto enable = library().home().with({"skills", "enable", "--skill", library().enabled_skill(), "--all-agents"});
  const auto disable = library().home().with({"skills", "disable", "--skill", library().enabled_skill(), "--all-agents"});
  for (auto _ : state) {
    if (!run_command(enable)) state.SkipWithError("orvane skills enable failed");
    state.PauseTiming();
    if (!run_command(disable)) state.SkipWithError("orvane skills disable failed");
    state.ResumeTiming();
  }
}
BENCHMARK(BM_OrvaneEnable)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

void BM_LinkOne(benchmark::State& state) {
  if (!library().ready()) return state.SkipWithError(library().failure().c_str());
  // One fixed name for every iteration: ln -s fails if it is already there, so the untimed rm must
  // succeed before the next round.
  const fs::path link = library().home().root() / "link";
  const std::vector<std::string> ln{"ln", "-s", (library().skills() / "skill-0").string(), link.string()};
  const std::vector<std::string> rm{"rm", link.string()};
  for (auto _ : state) {
    if (!run_command(ln)) state.SkipWithError("ln -s failed");
    state.PauseTiming();
    if (!run_command(rm)) state.SkipWithError("rm failed");
    state.ResumeTiming();
  }
}
BENCHMARK(BM_LinkOne)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1);

}  // namespace

// Each pair names an orvane benchmark and then its peer. The strings are the registered function
// names, so renaming a function means changing it here too.
int main(int argc, char** argv) {
  return orvane::bench::run_with_peers(argc, argv,
                                       {{"BM_OrvaneDecide", "BM_CopyAndCommit"},
                                        {"BM_OrvaneSnapshot", "BM_GitForEachRef"},
                                        {"BM_OrvaneEnable", "BM_LinkOne"}});
}
