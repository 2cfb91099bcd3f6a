// `orvane extensions snapshot` with five user agent extensions installed, each run a fresh process:
// cold, the program opens the registry and loads every enabled extension (the five WebAssembly
// components among them: each package read and checked against its record, its agent made from
// what the first start kept, the component itself built only when a command calls it) before it
// answers. The peer is the same command on a data directory that holds the built-in extensions
// alone.
//
//   OrvaneExtensionsSnapshotFiveUser   one `orvane extensions snapshot` process, five user agents active
//   OrvaneExtensionsSnapshotBuiltIns   the same on a data directory without user extensions
//
// The packages are made once, untimed, from the test guests "demo1" to "demo5" and installed by
// the program itself (preview, then commit with the printed token and revision).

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

namespace {

namespace fs = std::filesystem;
using orvane::bench::ProgramHome;

constexpr int user_extension_count = 5;

class Installed {
public:
  Installed() {
    if (auto failed = make(); !failed.empty()) failure_ = "the extensions could not be installed: " + failed;
  }

  bool ready() const { return failure_.empty(); }
  const std::string& failure() const { return failure_; }
  const ProgramHome& home() const { return home_; }
  fs::path built_ins_only() const { return home_.root() / "built-ins"; }

private:
  std::string make() const {
    for (int number = 1; number <= user_extension_count; ++number) {
      if (auto failed = install(number); !failed.empty()) return failed;
    }
    // Committed packages are active from the next run on.
    if (!home_.run({"extensions", "snapshot"})) return "extensions snapshot failed";
    nlohmann::json snapshot = home_.answer_json();
    for (int number = 1; number <= user_extension_count; ++number) {
      const std::string id = "agent.demo" + std::to_string(number);
      const auto& active = snapshot["data"]["activeIds"];
      if (!active.is_array() || std::find(active.begin(), active.end(), id) == active.end()) return id + " is not active";
    }
    if (!home_.run({"extensions", "snapshot"}, built_ins_only())) return "extensions snapshot of the built-ins failed";
    return {};
  }

  // Packs the guest "demoN" with its manifest and installs it; its tool is on PATH.
  std::string install(int number) const {
    const std::string name = "demo" + std::to_string(number);
    const fs::path folder = home_.root() / "packages" / name;
    fs::create_directories(folder);
    std::ofstream(folder / "extension.toml") << "id = \"agent." << name << "\"\n"
                                             << "name = \"Demo " << number << "\"\n"
                                             << "version = \"1.0.0\"\npublisher = \"Bench\"\napi_major = 1\n"
                                             << "platforms = [\"linux\"]\ncapabilities = [\"agent.v1\"]\n"
                                             << "permissions = [\"file_sources\", \"cli_probe\"]\n"
                                             << "agent_id = \"" << name << "\"\ncli_program = \"" << name << "-cli\"\n"
                                             << "skill_root = \"." << name << "/skills\"\n"
                                             << "file_source_roots = [\"." << name << "\"]\n";
    fs::copy_file(fs::path(ORVANE_TEST_GUESTS) / ("demo_agent_" + std::to_string(number) + ".wasm"),
                  folder / "extension.wasm", fs::copy_options::overwrite_existing);
    const fs::path package = folder / (name + ".orvx");
    if (!orvane::bench::run_command({"zip", "-q", "-0", "-X", "-j", package.string(), (folder / "extension.toml").string(),
                                     (folder / "extension.wasm").string()})) {
      return "zip of " + name + " failed";
    }
    home_.write_tool(name + "-cli", "echo " + name);

    if (!home_.run({"extensions", "preview-install", "--path", package.string()})) return name + " preview failed";
    nlohmann::json preview = home_.answer_json();
    if (!preview.is_object() || !preview["data"]["token"].is_string() ||
        !preview["data"]["registryRevision"].is_number_unsigned()) {
      return name + " preview has no token";
    }
    const std::string token = preview["data"]["token"];
    const std::string revision = std::to_string(preview["data"]["registryRevision"].get<std::uint64_t>());
    if (!home_.run({"extensions", "commit-install", "--path", package.string(), "--token", token, "--revision", revision,
                    "--grant", "cli-probe", "--grant", "file-sources"})) {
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
    if (!orvane::bench::run_command(command)) return state.SkipWithError("orvane extensions snapshot failed");
}

void BM_OrvaneExtensionsSnapshotFiveUser(benchmark::State& state) {
  run_snapshot(state, installed().home().with({"extensions", "snapshot"}));
}
BENCHMARK(BM_OrvaneExtensionsSnapshotFiveUser)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5);

void BM_OrvaneExtensionsSnapshotBuiltIns(benchmark::State& state) {
  run_snapshot(state, installed().home().with({"extensions", "snapshot"}, installed().built_ins_only()));
}
BENCHMARK(BM_OrvaneExtensionsSnapshotBuiltIns)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5);

}  // namespace

int main(int argc, char** argv) {
  return orvane::bench::run_with_peers(argc, argv, {{"BM_OrvaneExtensionsSnapshotFiveUser", "BM_OrvaneExtensionsSnapshotBuiltIns"}});
}
