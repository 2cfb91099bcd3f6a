// The three-way merge of two libraries of 1,000 skills holding 10,000 files that moved apart
// from one base: each side changed one file in 100 skills of its own. Beside it, decoding the
// three trees alone (the validation the merge starts with), so the merge's own share shows.

#include <benchmark/benchmark.h>

#include "orvane/host-services/snapshot_text_merger.hpp"
#include "orvane/membership-sync/merge.hpp"
#include "orvane/snapshot-format/codec.hpp"
#include "orvane/snapshot-format/paths.hpp"
#include "../support/peer_ratio.hpp"

namespace {

using namespace orvane::snapshot_format;
using orvane::membership_sync::SnapshotMergeOutcome;

// The encoded base tree holds at least 1,000 × 10 = 10,000 member files. `moved` edits one file in
// each of 100 skills per side, so 200 files in all differ from the base.
constexpr int skill_count = 1'000;
constexpr int files_per_skill = 10;
constexpr int changed_per_side = 100;

// A linear congruential generator stretches `seed` into `size` lowercase letters, taking the high
// byte of each state. The unsigned arithmetic wraps, so the same size and seed give the same bytes
// on every run. Every 64th byte is a newline (indices 63, 127 and so on), which gives the content
// lines.
std::vector<std::uint8_t> content(std::size_t size, std::uint32_t seed) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) {
    seed = seed * 1'664'525u + 1'013'904'223u;
    bytes[i] = i % 64 == 63 ? '\n' : static_cast<std::uint8_t>('a' + (seed >> 24) % 26);
  }
  return bytes;
}

// The one spelling of a skill's key: `generated_library` uses it for both the skill and Claude's
// intent, and `moved` finds the skill again by it. A key spelled differently in `moved` would add
// an empty skill through `operator[]` instead of changing one.
std::string key_of(int i) { return "generated skill " + std::to_string(i); }

model::AccountSnapshot generated_library() {
  model::AccountSnapshot snapshot;
  model::SourceObject source_object;
  source_object.provider_id = "local-directory";
  source_object.name = "Generated";
  source_object.configuration_version = 1;
  source_object.locator = orvane::source_contracts::PortableLocator::HomeRelative{"skills"};
  std::string source_key = *paths::source_key(source_object);
  model::PortableSource source{source_object, {}};
  model::PortableAgent claude;
  for (int i = 0; i < skill_count; ++i) {
    // The same relative path goes into the source's candidate and the skill's origin, so the two
    // refer to each other within the snapshot.
    std::string relative = "skills/skill-" + std::to_string(i);
    source.candidates[paths::candidate_key("skill", relative)] = {
        "skill", "Generated Skill " + std::to_string(i), std::nullopt, relative, model::CandidateDisposition::Managed,
        std::nullopt, std::nullopt};
    model::PortableSkill skill;
    skill.object.name = "Generated Skill " + std::to_string(i);
    skill.object.origins.insert({source_key, "skill", relative});
    auto seed = static_cast<std::uint32_t>(i);
    skill.files["SKILL.md"] = {content(2'048, seed), false};
    for (int f = 1; f < files_per_skill; ++f) {
      std::string path = (f % 3 == 0 ? "scripts/" : "references/") + std::string("file-") + std::to_string(f) + ".md";
      // Sizes run from 1,024 to 9,215 bytes: skill 0's file 1 gets 1,024 + 613 = 1,637. Files 3, 6
      // and 9 go under `scripts/` with the flag set, the other six under `references/` without it.
      skill.files[path] = {content(1'024 + (seed * 7 + f * 613) % 8'192, seed + f), f % 3 == 0};
    }
    snapshot.skills[key_of(i)] = std::move(skill);
    claude.skill_intents[key_of(i)] = true;
  }
  snapshot.sources[source_key] = std::move(source);
  snapshot.agents["claude-code"] = std::move(claude);
  return snapshot;
}

// One member file changed in each of `count` skills from `first` on.
model::AccountSnapshot moved(model::AccountSnapshot snapshot, int first, int count) {
  // The snapshot came in by value, so the caller's base stays as it was. `references/file-1.md`
  // exists in each skill because 1 is not a multiple of 3.
  for (int i = first; i < first + count; ++i) {
    auto& file = snapshot.skills[key_of(i)].files["references/file-1.md"];
    file.bytes.insert(file.bytes.end(), {'c', 'h', 'a', 'n', 'g', 'e', 'd', '\n'});
  }
  return snapshot;
}

struct Trees {
  SnapshotFileTree base, local, remote;
};

// Built on the first call and shared by both benchmarks, which call it before their timed loops.
// Local changes skills 0 to 99 and remote 100 to 199, so no file is changed on both sides.
const Trees& trees() {
  static const Trees made = [] {
    auto base = generated_library();
    return Trees{*encode_snapshot(base), *encode_snapshot(moved(base, 0, changed_per_side)),
                 *encode_snapshot(moved(base, changed_per_side, changed_per_side))};
  }();
  return made;
}

void BM_MergeSnapshots(benchmark::State& state) {
  const Trees& sides = trees();
  orvane::host_services::HostProcess process;
  orvane::host_services::GitSnapshotTextMerger merger({"/usr/bin/git", "git version"}, process);
  for (auto _ : state) {
    auto outcome = orvane::membership_sync::merge_snapshots(sides.base, sides.local, sides.remote, merger);
    if (!outcome || !std::holds_alternative<SnapshotMergeOutcome::Merged>(outcome->value)) {
      state.SkipWithError("the merge did not give a merged tree");
      // `SkipWithError` does not leave a range-based loop by itself.
      break;
    }
    benchmark::DoNotOptimize(outcome);
  }
  state.counters["files"] = static_cast<double>(sides.base.size());
}
BENCHMARK(BM_MergeSnapshots)->Unit(benchmark::kMillisecond);

void BM_DecodeThreeTrees(benchmark::State& state) {
  const Trees& sides = trees();
  for (auto _ : state) {
    // The list holds pointers because a list of trees would copy all three inside the timed loop.
    for (const SnapshotFileTree* side : {&sides.base, &sides.local, &sides.remote}) {
      auto decoded = decode_snapshot(*side);
      benchmark::DoNotOptimize(decoded);
    }
  }
}
BENCHMARK(BM_DecodeThreeTrees)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return orvane::bench::run_with_peers(argc, argv, {{"BM_MergeSnapshots", "BM_DecodeThreeTrees"}});
}
