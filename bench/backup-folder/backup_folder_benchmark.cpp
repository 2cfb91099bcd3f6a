// Writing and reading a backup folder of a 1,000-skill library (11,002 files: ten a skill and the
// library's own), timed as whole processes by farm-bench against `cp -r` and `sha256sum` of the
// same tree:
//
//   orvane_bench_backup_folder seed WORK    writes WORK/seed once (the peer's source, the reader's input)
//   orvane_bench_backup_folder write WORK   builds the library, writes WORK/out (staged, every file and
//                                           folder flushed, read back, published), removes it
//   orvane_bench_backup_folder read WORK    reads WORK/seed back against its manifest
//   orvane_bench_backup_folder both WORK    write, then read WORK/out back, then remove it
//
// Peers (same run, through farm-bench --vs):
//   write: sh -c 'cp -r WORK/seed WORK/copy && rm -rf WORK/copy'
//   read:  sh -c 'find WORK/seed -type f -exec sha256sum {} + >/dev/null'
//   both:  sh -c 'cp -r WORK/seed WORK/copy && find WORK/copy -type f -exec sha256sum {} + >/dev/null && rm -rf WORK/copy'

#include <filesystem>
#include <iostream>
#include <string>

#include "orvane/host-services/snapshot_directory_store.hpp"
#include "orvane/snapshot-format/codec.hpp"

namespace {

namespace fs = std::filesystem;
using namespace orvane;

constexpr int skill_count = 1000;
constexpr int files_per_skill = 10;

std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

// The manifest, eight more members and the skill's object: ten files a skill.
snapshot_format::SnapshotFileTree library() {
  snapshot_format::model::AccountSnapshot snapshot;
  for (int s = 0; s < skill_count; ++s) {
    snapshot_format::model::PortableSkill skill;
    const std::string name = "skill-" + std::to_string(s);
    skill.object.name = name;
    skill.files["SKILL.md"] = {bytes_of("---\ndescription: generated skill " + std::to_string(s) + "\n---\n# Skill\n"), false};
    for (int f = 1; f < files_per_skill - 1; ++f)
      skill.files["docs/part-" + std::to_string(f) + ".md"] = {
          bytes_of("part " + std::to_string(f) + " of " + name + "\n" + std::string(2000, 'x') + "\n"), false};
    snapshot.skills[name] = std::move(skill);
  }
  return snapshot_format::encode_snapshot(snapshot).value();
}

int fail(std::string_view what, const sync_contracts::SnapshotDirectoryError& error) {
  std::cerr << what << ": " << error.code() << " " << error.detail() << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: orvane_bench_backup_folder seed|write|read|both WORK\n";
    return 2;
  }
  const std::string mode = argv[1];
  const fs::path work = argv[2];
  host_services::FileSnapshotDirectoryStore store;
  if (mode == "read") {
    auto tree = store.read_export(work / "seed");
    if (!tree) return fail("read", tree.error());
    return tree->empty() ? 1 : 0;
  }
  const fs::path target = work / (mode == "seed" ? "seed" : "out");
  const auto tree = library();
  auto receipt = store.write_export(target, tree, {});
  if (!receipt) return fail("write", receipt.error());
  if (mode == "seed") return 0;
  if (mode == "both") {
    auto read = store.read_export(target);
    if (!read) return fail("read", read.error());
    if (*read != tree) return 1;
  }
  fs::remove_all(target);
  return 0;
}
