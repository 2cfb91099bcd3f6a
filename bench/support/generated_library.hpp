#pragma once
// For benchmarks that need a large library: generated skills (1,000 unless told) of 10 files each as a
// snapshot tree (nine of them about `part_bytes` long), and a runtime event sink that drops every event.

#include <cstdint>
#include <string>
#include <vector>

#include "orvane/snapshot-format/codec.hpp"
#include "orvane/sources/discovery_ports.hpp"

namespace orvane::bench_support {

constexpr int skill_count = 1000;
constexpr int files_per_skill = 10;

class SilentEvents final : public sources::SourceOperationEventSink {
public:
  void publish(const sources::SourceOperation&) override {}
  void publish_preview(const sources::SourceOperationProgress&) override {}
};

inline std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

inline snapshot_format::SnapshotFileTree library(std::size_t part_bytes = 2000, int skills = skill_count) {
  snapshot_format::model::AccountSnapshot snapshot;
  for (int s = 0; s < skills; ++s) {
    snapshot_format::model::PortableSkill skill;
    const std::string name = "skill-" + std::to_string(s);
    skill.object.name = name;
    skill.files["SKILL.md"] = {bytes_of("---\ndescription: generated skill " + std::to_string(s) + "\n---\n# Skill\n"), false};
    for (int f = 1; f < files_per_skill; ++f)
      skill.files["docs/part-" + std::to_string(f) + ".md"] = {
          bytes_of("part " + std::to_string(f) + " of " + name + "\n" + std::string(part_bytes, 'x') + "\n"), false};
    snapshot.skills[name] = std::move(skill);
  }
  return snapshot_format::encode_snapshot(snapshot).value();
}

}  // namespace orvane::bench_support
