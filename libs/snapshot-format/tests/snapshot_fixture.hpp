/*
 * Builds one account snapshot whose parts refer to each other by key, and turns results and byte
 * vectors into values that tests can compare. The source key is computed from the sample source,
 * then used both as a map key and inside the demo skill's origin. The subagent and the agents name
 * that skill by its map key, so changing a key means changing its references too.
 */
#pragma once
// A small valid snapshot that uses every part of the model, and helpers to build trees.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "orvane/snapshot-format/model.hpp"
#include "orvane/snapshot-format/paths.hpp"
#include "orvane/snapshot-format/snapshot_error.hpp"

namespace orvane::snapshot_format::testing {

inline std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }
inline std::string text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

inline model::SourceObject sample_source() {
  model::SourceObject source;
  source.provider_id = "local-directory";
  source.name = "My skills";
  source.configuration_version = 1;
  source.locator = source_contracts::PortableLocator::HomeRelative{"projects/skills"};
  source.configuration = {{"depth", 3}, {"ratio", 0.5}};
  return source;
}

// Dereferences the result unchecked, so the sample source must stay one that yields a key.
inline std::string sample_source_key() { return *paths::source_key(sample_source()); }

inline model::AccountSnapshot sample_snapshot() {
  model::AccountSnapshot snapshot;
  // Required by the claude-code argument list below: with false, even an empty list is refused.
  snapshot.preferences.agent_arguments_configured = true;
  snapshot.preferences.theme = model::Theme::Dark;
  snapshot.preferences.source_scan_concurrency = 3;
  snapshot.preferences.default_invocation_agent_id = std::optional<std::string>("claude-code");

  std::string source_key = sample_source_key();
  model::PortableSource source{sample_source(), {}};
  // The last two members are the draft and the confirmed translation. This candidate fills the
  // second, the pending one below fills the first.
  model::CandidateObject managed{"skill", "Demo Skill", "Does demos", "demo", model::CandidateDisposition::Managed,
                                 std::nullopt, model::PortableTranslation{"演示", "zh-CN", "hash-1"}};
  source.candidates[paths::candidate_key("skill", "demo")] = managed;
  model::CandidateObject pending{"skill", "Other", std::nullopt, "other/one", model::CandidateDisposition::Pending,
                                 model::PortableTranslation{"Other", "en", "hash-2"}, std::nullopt};
  source.candidates[paths::candidate_key("skill", "other/one")] = pending;
  snapshot.sources[source_key] = source;

  model::PortableSkill skill;
  skill.object.name = "Demo Skill";
  // Must match the managed candidate by source key, kind and path; an origin that points at the
  // pending one is refused.
  skill.object.origins.insert({source_key, "skill", "demo"});
  skill.object.description_translation = model::PortableTranslation{"演示", "zh-CN", "hash-1"};
  skill.files["SKILL.md"] = {bytes("---\ndescription: Does demos\n---\n"), false};
  skill.files["scripts/run.sh"] = {bytes("#!/bin/sh\necho demo\n"), true};
  skill.empty_directories.insert("assets");
  // The key is the name in lower case; filing the skill under the name itself fails validation.
  snapshot.skills["demo skill"] = skill;

  model::PortableSubagent reviewer;
  reviewer.object = {"Reviewer", "Reviews changes", {{"skill", "demo skill"}}};
  reviewer.prompt = "You review changes.\n";
  snapshot.subagents["reviewer"] = reviewer;

  snapshot.agents["claude-code"] = {std::vector<model::AgentCliArgument>{{"--model", "opus"}, {"--verbose", std::nullopt}},
                                    {{"demo skill", true}}};
  snapshot.agents["codex"] = {std::nullopt, {{"demo skill", false}}};
  return snapshot;
}

// "ok", or the failure's code.
template <typename T>
std::string code_of(const std::expected<T, SnapshotError>& result) {
  return result ? "ok" : std::string(result.error().code());
}

}  // namespace orvane::snapshot_format::testing
