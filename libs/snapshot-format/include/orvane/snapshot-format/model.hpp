#pragma once
// The portable account snapshot: everything the library holds (preferences, per-agent
// settings, library skills with their files, subagents, sources with their candidates), keyed
// by names, agent ids, source keys and candidate keys only, so that two devices produce the
// same snapshot for the same library. Plain values in sorted maps: copies are deep, `==` is
// structural (texts and bytes by bytes). A snapshot means nothing beyond its structure until
// `validate` accepts it; encoding and decoding validate on their own.

#include <compare>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "orvane/base/sha256.hpp"
#include "orvane/content-contracts/file_content_bundle.hpp"
#include "orvane/settings-contracts/preferences.hpp"
#include "orvane/snapshot-format/snapshot_error.hpp"
#include "orvane/source-contracts/portable_source_configuration.hpp"

namespace orvane::snapshot_format {

// Bytes left in the file that holds them, read when they are needed: the file, the SHA-256 its
// reader took of them and the file's state while it did (a read checks both again).
struct StoredBytes {
  std::filesystem::path path;
  base::Sha256Digest digest{};
  content_contracts::FileStamp stamp;

  friend bool operator==(const StoredBytes&, const StoredBytes&) = default;
};

// One file of a snapshot file tree or of a skill: its content and whether it is marked
// executable where it is materialised. The content is `bytes`, or, when `stored` is set, the
// bytes of that file (`bytes` then stays empty): a library's member files are named, not held.
// Two files are equal when their flags and contents are (a stored content by its digest).
struct SnapshotFile {
  std::vector<std::uint8_t> bytes;
  bool executable = false;
  std::shared_ptr<const StoredBytes> stored = nullptr;

  std::uint64_t size() const { return stored ? stored->stamp.size : bytes.size(); }
  base::Sha256Digest digest() const;

  friend bool operator==(const SnapshotFile& left, const SnapshotFile& right);
};

// Relative path ("/"-separated, no leading "/") -> file, in byte order of the paths. A tree has
// no directories of its own: a directory is the common prefix of the paths below it.
using SnapshotFileTree = std::map<std::string, SnapshotFile>;

namespace model {

using settings_contracts::AgentCliArgument;
using settings_contracts::Language;
using settings_contracts::Theme;
using source_contracts::SourceObject;

// A translated description. `target_language` is "zh-CN", "en" or "manual" in a valid snapshot;
// `source_hash` is the hash of the text that was translated.
struct PortableTranslation {
  std::string text;
  std::string target_language;
  std::string source_hash;

  friend bool operator==(const PortableTranslation&, const PortableTranslation&) = default;
};

// Which discovered candidate a library skill came from. Ordered by source key, kind, path.
struct OriginReference {
  std::string source_key;
  std::string kind;
  std::string relative_path;

  friend auto operator<=>(const OriginReference&, const OriginReference&) = default;
};

// `object.json` of a skill.
struct SkillObject {
  std::string name;
  std::set<OriginReference> origins;
  std::optional<PortableTranslation> description_translation;

  friend bool operator==(const SkillObject&, const SkillObject&) = default;
};

// A member skill of a subagent, named by kind and name key. Ordered by kind, then name.
struct SkillReference {
  std::string kind;
  std::string name;

  friend auto operator<=>(const SkillReference&, const SkillReference&) = default;
};

// `object.json` of a subagent.
struct SubagentObject {
  std::string name;
  std::string description;
  std::set<SkillReference> skills;

  friend bool operator==(const SubagentObject&, const SubagentObject&) = default;
};

// A candidate's decision: "pending", "managed" or "ignored".
enum class CandidateDisposition { Pending, Managed, Ignored };

// One discovered item of a source.
struct CandidateObject {
  std::string kind;
  std::string name;
  std::optional<std::string> description;
  std::string relative_path;
  CandidateDisposition decision = CandidateDisposition::Pending;
  std::optional<PortableTranslation> draft_translation;
  std::optional<PortableTranslation> confirmed_translation;

  friend bool operator==(const CandidateObject&, const CandidateObject&) = default;
};

// `settings/preferences.json`: what the user has set. Not being set is distinct from every value,
// so applying a snapshot leaves alone what the user never chose.
struct PortablePreferences {
  bool agent_arguments_configured = false;
  std::optional<Theme> theme;
  std::optional<Language> language;
  std::optional<std::uint8_t> source_scan_concurrency;
  std::optional<std::uint8_t> agent_invocation_concurrency;
  // Outer empty: not set. Inner empty: set to no agent. Otherwise the agent id.
  std::optional<std::optional<std::string>> default_invocation_agent_id;

  friend bool operator==(const PortablePreferences&, const PortablePreferences&) = default;
};

// Per-agent settings.
struct PortableAgent {
  // Absent when none are recorded for the agent; present (possibly empty) when they are.
  std::optional<std::vector<AgentCliArgument>> arguments;
  // Skill name key -> whether the user wants the skill applied to this agent.
  std::map<std::string, bool> skill_intents;

  friend bool operator==(const PortableAgent&, const PortableAgent&) = default;
};

// A library skill: its object, member files (paths relative to the skill folder, "SKILL.md"
// among them), the folders that hold nothing, and the member files that neither group nor others
// may read where they are materialised (a path naming no member file is dropped on encoding).
struct PortableSkill {
  SkillObject object;
  std::map<std::string, SnapshotFile> files;
  std::set<std::string> empty_directories;
  std::set<std::string> owner_only_files;

  friend bool operator==(const PortableSkill&, const PortableSkill&) = default;
};

struct PortableSubagent {
  SubagentObject object;
  std::string prompt;

  friend bool operator==(const PortableSubagent&, const PortableSubagent&) = default;
};

// A source with its candidates, by candidate key.
struct PortableSource {
  SourceObject object;
  std::map<std::string, CandidateObject> candidates;

  friend bool operator==(const PortableSource&, const PortableSource&) = default;
};

struct AccountSnapshot {
  PortablePreferences preferences;
  std::map<std::string, PortableAgent> agents;        // by agent id
  std::map<std::string, PortableSkill> skills;        // by name key of the skill's name
  std::map<std::string, PortableSubagent> subagents;  // by name key of the subagent's name
  std::map<std::string, PortableSource> sources;      // by source key

  // Every validation rule, in order; the first failing code.
  std::expected<void, SnapshotError> validate() const;

  friend bool operator==(const AccountSnapshot&, const AccountSnapshot&) = default;
};

}  // namespace model
}  // namespace orvane::snapshot_format
