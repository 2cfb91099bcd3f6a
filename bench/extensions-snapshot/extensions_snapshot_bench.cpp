// `orvane extensions snapshot` and `orvane skills snapshot` with user agent extensions installed
// beside a library of 100 skills, each run a fresh process: the program opens the registry and
// loads every enabled extension (each user package checked against its record without being
// opened, its agent made from what the first start kept, the component itself built only when a
// command calls it) before it answers; `skills snapshot` then asks every agent to plan a skill,
// which an agent answers from its kept answer of that call when the host answers its requests as
// before (the setup's own `skills snapshot` kept them), without building its component.
// The peer is the same command on a data directory that holds the built-in extensions alone and
// the same library.
//
//   OrvaneExtensionsSnapshotFiveUser   `orvane extensions snapshot`, five healthy user agents active
//   OrvaneExtensionsSnapshotBuiltIns   the same without user extensions
//   OrvaneSkillsSnapshotFiveUser       `orvane skills snapshot`, the same five user agents
//   OrvaneSkillsSnapshotFiveUserUnkept `orvane skills snapshot`, the same five, their kept call answers
//                                      removed before each run (untimed): every agent's component is
//                                      built and run, as before answers were kept
//   OrvaneSkillsSnapshotLoopingUser    `orvane skills snapshot`, one user agent whose `skill-target`
//                                      never ends (its fuel runs out once; later processes answer
//                                      the kept failure without running it)
//   OrvaneSkillsSnapshotBuiltIns       `orvane skills snapshot` without user extensions
//
// The packages are made once, untimed, from the test guests "demo1" to "demo5" and "looping_agent"
// and installed by the program itself (preview, then commit with the printed token and
// revision); the library is added to each data directory from one folder of skills.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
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

constexpr int user_extension_count = 5;
constexpr int skill_count = 100;

class Installed {
public:
  Installed() {
    if (auto failed = make(); !failed.empty()) failure_ = "the extensions could not be installed: " + failed;
  }

  bool ready() const { return failure_.empty(); }
  const std::string& failure() const { return failure_; }
  const ProgramHome& home() const { return home_; }
  fs::path built_ins_only() const { return home_.root() / "built-ins"; }
  fs::path looping() const { return home_.root() / "looping"; }

private:
  std::string make() const {
    for (const fs::path& data : {home_.data(), built_ins_only(), looping()}) {
      if (auto failed = orvane::bench::add_skill_library(home_, skill_count, data); !failed.empty()) return failed;
    }
    for (int number = 1; number <= user_extension_count; ++number) {
      const std::string name = "demo" + std::to_string(number);
      if (auto failed = install(name, "demo_agent_" + std::to_string(number), home_.data()); !failed.empty()) {
        return failed;
      }
    }
    if (auto failed = install("demo", "looping_agent", looping()); !failed.empty()) return failed;
    // Committed packages are active from the next run on.
    if (!home_.run({"extensions", "snapshot"})) return "extensions snapshot failed";
    nlohmann::json snapshot = home_.answer_json();
    for (int number = 1; number <= user_extension_count; ++number) {
      const std::string id = "agent.demo" + std::to_string(number);
      const auto& active = snapshot["data"]["activeIds"];
      if (!active.is_array() || std::find(active.begin(), active.end(), id) == active.end()) return id + " is not active";
    }
    for (const fs::path& data : {home_.data(), built_ins_only(), looping()}) {
      if (!home_.run({"skills", "snapshot"}, data)) return "skills snapshot failed on " + data.string();
      nlohmann::json skills = home_.answer_json();
      if (!skills.is_object() || skills["data"]["skills"].size() != static_cast<std::size_t>(skill_count)) {
        return "skills snapshot of " + data.string() + " lacks the library";
      }
    }
    return {};
  }

  // Packs the guest with the manifest of the agent `name` and installs it into `data`; its tool
  // is on PATH.
  std::string install(const std::string& name, const std::string& guest, const fs::path& data) const {
    const fs::path folder = home_.root() / "packages" / name;
    fs::create_directories(folder);
    std::ofstream(folder / "extension.toml") << "id = \"agent." << name << "\"\n"
                                             << "name = \"Agent " << name << "\"\n"
                                             << "version = \"1.0.0\"\npublisher = \"Bench\"\napi_major = 1\n"
                                             << "platforms = [\"linux\"]\ncapabilities = [\"agent.v1\"]\n"
                                             << "permissions = [\"file_sources\", \"cli_probe\"]\n"
                                             << "agent_id = \"" << name << "\"\ncli_program = \"" << name << "-cli\"\n"
                                             << "skill_root = \"." << name << "/skills\"\n"
                                             << "file_source_roots = [\"." << name << "\"]\n";
    fs::copy_file(fs::path(ORVANE_TEST_GUESTS) / (guest + ".wasm"), folder / "extension.wasm",
                  fs::copy_options::overwrite_existing);
    const fs::path package = folder / (name + ".orvx");
    fs::remove(package);
    if (!orvane::bench::run_command({"zip", "-q", "-0", "-X", "-j", package.string(), (folder / "extension.toml").string(),
                                     (folder / "extension.wasm").string()})) {
      return "zip of " + name + " failed";
    }
    home_.write_tool(name + "-cli", "echo " + name);

    if (!home_.run({"extensions", "preview-install", "--path", package.string()}, data)) return name + " preview failed";
    nlohmann::json preview = home_.answer_json();
    if (!preview.is_object() || !preview["data"]["token"].is_string() ||
        !preview["data"]["registryRevision"].is_number_unsigned()) {
      return name + " preview has no token";
    }
    const std::string token = preview["data"]["token"];
    const std::string revision = std::to_string(preview["data"]["registryRevision"].get<std::uint64_t>());
    if (!home_.run({"extensions", "commit-install", "--path", package.string(), "--token", token, "--revision", revision,
                    "--grant", "cli-probe", "--grant", "file-sources"},
                   data)) {
      return name + " commit failed";
    }
    return {};
  }

  ProgramHome home_{"orvane-bench-extensions-"};
  std::string failure_;
};

Installed& installed() {
  static Installed made;
  return made;
}

void run_snapshot(benchmark::State& state, const std::vector<std::string>& command) {
  if (!installed().ready()) return state.SkipWithError(installed().failure().c_str());
  for (auto _ : state)
    if (!orvane::bench::run_command(command)) return state.SkipWithError("the command failed");
}

void BM_OrvaneExtensionsSnapshotFiveUser(benchmark::State& state) {
  run_snapshot(state, installed().home().with({"extensions", "snapshot"}));
}
BENCHMARK(BM_OrvaneExtensionsSnapshotFiveUser)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5);

void BM_OrvaneExtensionsSnapshotBuiltIns(benchmark::State& state) {
  run_snapshot(state, installed().home().with({"extensions", "snapshot"}, installed().built_ins_only()));
}
BENCHMARK(BM_OrvaneExtensionsSnapshotBuiltIns)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5);

void BM_OrvaneSkillsSnapshotFiveUser(benchmark::State& state) {
  run_snapshot(state, installed().home().with({"skills", "snapshot"}));
}
BENCHMARK(BM_OrvaneSkillsSnapshotFiveUser)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5);

void BM_OrvaneSkillsSnapshotFiveUserUnkept(benchmark::State& state) {
  if (!installed().ready()) return state.SkipWithError(installed().failure().c_str());
  const auto command = installed().home().with({"skills", "snapshot"});
  for (auto _ : state) {
    state.PauseTiming();
    for (const auto& entry : fs::recursive_directory_iterator(installed().home().data())) {
      if (entry.path().extension() == ".answers" && entry.path().parent_path().filename() == "compiled") {
        fs::remove(entry.path());
      }
    }
    state.ResumeTiming();
    if (!orvane::bench::run_command(command)) return state.SkipWithError("the command failed");
  }
}
BENCHMARK(BM_OrvaneSkillsSnapshotFiveUserUnkept)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5);

void BM_OrvaneSkillsSnapshotLoopingUser(benchmark::State& state) {
  run_snapshot(state, installed().home().with({"skills", "snapshot"}, installed().looping()));
}
BENCHMARK(BM_OrvaneSkillsSnapshotLoopingUser)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5);

void BM_OrvaneSkillsSnapshotBuiltIns(benchmark::State& state) {
  run_snapshot(state, installed().home().with({"skills", "snapshot"}, installed().built_ins_only()));
}
BENCHMARK(BM_OrvaneSkillsSnapshotBuiltIns)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5);

}  // namespace

int main(int argc, char** argv) {
  return orvane::bench::run_with_peers(
      argc, argv,
      {{"BM_OrvaneExtensionsSnapshotFiveUser", "BM_OrvaneExtensionsSnapshotBuiltIns"},
       {"BM_OrvaneSkillsSnapshotFiveUser", "BM_OrvaneSkillsSnapshotBuiltIns"},
       {"BM_OrvaneSkillsSnapshotFiveUserUnkept", "BM_OrvaneSkillsSnapshotBuiltIns"},
       {"BM_OrvaneSkillsSnapshotLoopingUser", "BM_OrvaneSkillsSnapshotBuiltIns"}});
}
