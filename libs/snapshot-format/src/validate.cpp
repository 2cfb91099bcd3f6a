/*
 * Checks a whole account snapshot before it is encoded and stops at the first refusal.
 * validate::snapshot goes through preferences, sources, skills, subagents and agents, and the
 * later steps look things up in the source and skill maps. Keys are recomputed from the content
 * they name, references must resolve, and writable tries out the serialising of records. The name,
 * translation and source checks in the validate namespace serve these steps and can also be called
 * alone.
 */
#include "orvane/snapshot-format/validate.hpp"

#include <map>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "orvane/agent-contracts/agent_invocation.hpp"
#include "orvane/base/try.hpp"
#include "orvane/content-contracts/skill_name.hpp"
#include "orvane/snapshot-format/documents.hpp"
#include "orvane/snapshot-format/paths.hpp"
#include "orvane/source-contracts/source_provider_id.hpp"
#include "refusal.hpp"
#include "text.hpp"

namespace orvane::snapshot_format {

namespace {

constexpr std::string_view skill_kind = "skill";
constexpr std::string_view skill_manifest = "SKILL.md";

using detail::refuse;

// Encoding writes this document; refuse here what it would refuse there.
template <typename Record>
base::Result<void, SnapshotError> writable(const Record& record) {
  // The document is built in full and thrown away; only its success matters.
  ORVANE_TRY_VOID(write_document(record));
  return {};
}

// An absent value passes; a present one must lie from 1 to 5.
base::Result<void, SnapshotError> in_concurrency_range(const std::optional<std::uint8_t>& value) {
  if (value && (*value < 1 || *value > 5)) return refuse(codes::invalid_concurrency);
  return {};
}

base::Result<void, SnapshotError> preferences(const model::PortablePreferences& preferences) {
  ORVANE_TRY_VOID(in_concurrency_range(preferences.source_scan_concurrency));
  ORVANE_TRY_VOID(in_concurrency_range(preferences.agent_invocation_concurrency));
  // Two optionals are nested. The identifier is checked only when both hold a value, so an outer
  // one that holds an empty inner one is accepted.
  if (preferences.default_invocation_agent_id && *preferences.default_invocation_agent_id) {
    if (!paths::agent_identifier(**preferences.default_invocation_agent_id)) {
      return refuse(codes::invalid_agent_identifier);
    }
  }
  return writable(preferences);
}

base::Result<void, SnapshotError> candidate(const std::string& key, const model::CandidateObject& candidate) {
  if (detail::is_blank(candidate.name)) return refuse(codes::empty_candidate_name);
  if (!paths::source_relative_path(candidate.relative_path)) return refuse(codes::invalid_source_path);
  // The key must be the hash of kind and path, so a candidate moved to another path needs a new
  // key.
  if (candidate.kind != skill_kind || paths::candidate_key(skill_kind, candidate.relative_path) != key) {
    return refuse(codes::invalid_candidate_key);
  }
  if (candidate.draft_translation) {
    ORVANE_TRY_VOID(validate::translation(*candidate.draft_translation));
  }
  if (candidate.confirmed_translation) {
    ORVANE_TRY_VOID(validate::translation(*candidate.confirmed_translation));
  }
  // translation accepts manual as a language, so a draft needs this extra test; a confirmed
  // translation may have it.
  if (candidate.draft_translation && candidate.draft_translation->target_language == "manual") {
    return refuse(codes::invalid_draft_translation_language);
  }
  return writable(candidate);
}

base::Result<void, SnapshotError> sources(const std::map<std::string, model::PortableSource>& sources) {
  for (const auto& [key, source] : sources) {
    // Comes before the key is computed, so only a locator that passed its rules is hashed.
    ORVANE_TRY_VOID(validate::source_object(source.object));
    ORVANE_TRY(computed, paths::source_key(source.object));
    if (*computed != key) return refuse(codes::invalid_source_key);
    // A binding named candidate would hide the function that the loop calls.
    for (const auto& [candidate_key, object] : source.candidates) {
      ORVANE_TRY_VOID(candidate(candidate_key, object));
    }
  }
  return {};
}

// Content paths of one skill: safe, distinct by name key, folders named one way, no file used
// as a folder, empty directories empty.
base::Result<void, SnapshotError> content_paths(const model::PortableSkill& skill) {
  // The views point into the skill's own paths, so this map must not outlive the skill.
  std::map<std::string, std::string_view> folder_texts;  // name key of a folder -> its first text
  std::set<std::string> path_keys;
  std::set<std::string> file_keys;

  auto record = [&](std::string_view path) -> base::Result<void, SnapshotError> {
    ORVANE_TRY_VOID(paths::path(path));
    // Visits each parent folder: for a/b/c these are a and a/b. A folder may recur under several
    // files, but only with the same text as the first time.
    for (auto slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1)) {
      auto prefix = path.substr(0, slash);
      auto [it, inserted] = folder_texts.emplace(content_contracts::name_key(prefix), prefix);
      if (!inserted && it->second != prefix) return refuse(codes::content_directory_case_collision);
    }
    // Files and empty directories share this set, so a directory cannot have the key of a file
    // either.
    if (!path_keys.insert(content_contracts::name_key(path)).second) return refuse(codes::content_path_collision);
    return {};
  };
  for (const auto& [path, file] : skill.files) {
    ORVANE_TRY_VOID(record(path));
    file_keys.insert(content_contracts::name_key(path));
  }
  for (const auto& directory : skill.empty_directories) {
    ORVANE_TRY_VOID(record(directory));
  }

  // Needs both loops above to be finished, since a file may be recorded after the paths that use
  // it as a folder. With files a and a/b, the prefix a of the second is found in file_keys.
  for (const auto& key : path_keys) {
    for (auto slash = key.find('/'); slash != std::string::npos; slash = key.find('/', slash + 1)) {
      if (file_keys.contains(key.substr(0, slash))) return refuse(codes::content_file_is_directory);
    }
  }
  for (const auto& directory : skill.empty_directories) {
    // The slash keeps a sibling such as docs-old from passing for a child of docs. In the sorted
    // set, any child of docs would stand at the first key not less than docs/, so one lookup is
    // enough. An empty directory inside another one counts as content and is refused.
    std::string below = content_contracts::name_key(directory) + "/";
    auto next = path_keys.lower_bound(below);
    if (next != path_keys.end() && next->starts_with(below)) return refuse(codes::directory_is_not_empty);
  }
  return {};
}

base::Result<void, SnapshotError> origin(const model::OriginReference& origin, const model::AccountSnapshot& snapshot,
                                         std::set<model::OriginReference>& claimed) {
  // The set is shared by all skills of the snapshot, so one origin can belong to one skill only.
  if (!claimed.insert(origin).second) return refuse(codes::origin_has_multiple_owners);
  if (!paths::source_relative_path(origin.relative_path)) return refuse(codes::invalid_source_path);
  auto source = snapshot.sources.find(origin.source_key);
  if (source == snapshot.sources.end()) return refuse(codes::missing_origin_source);
  // Looks up by a recomputed key, which works because sources has already checked that each
  // candidate is stored under its own.
  auto candidate = source->second.candidates.find(paths::candidate_key(origin.kind, origin.relative_path));
  if (candidate == source->second.candidates.end()) return refuse(codes::missing_origin_candidate);
  // The candidate must also be marked Managed; a reference to one with another decision is
  // refused.
  if (candidate->second.decision != model::CandidateDisposition::Managed) return refuse(codes::invalid_origin);
  return {};
}

base::Result<void, SnapshotError> skills(const model::AccountSnapshot& snapshot) {
  std::set<model::OriginReference> claimed;
  for (const auto& [key, skill] : snapshot.skills) {
    ORVANE_TRY_VOID(validate::object_name(key, skill.object.name));
    // The origins are a collection, but none or one is all that is accepted.
    if (skill.object.origins.size() > 1) return refuse(codes::multiple_selected_origins);
    // An exact lookup: the manifest must stand at the top of the content under this very spelling.
    if (!skill.files.contains(std::string(skill_manifest))) return refuse(codes::missing_skill_manifest);
    ORVANE_TRY_VOID(content_paths(skill));
    if (skill.object.description_translation) {
      ORVANE_TRY_VOID(validate::translation(*skill.object.description_translation));
    }
    for (const auto& reference : skill.object.origins) {
      ORVANE_TRY_VOID(origin(reference, snapshot, claimed));
    }
    ORVANE_TRY_VOID(writable(skill.object));
    // Tries the full owner-only set, whereas the encoder writes only those paths that have a file.
    ORVANE_TRY_VOID(writable(ContentLayout{skill.empty_directories, skill.owner_only_files}));
  }
  return {};
}

base::Result<void, SnapshotError> subagents(const model::AccountSnapshot& snapshot) {
  for (const auto& [key, subagent] : snapshot.subagents) {
    ORVANE_TRY_VOID(validate::object_name(key, subagent.object.name));
    if (detail::is_blank(subagent.object.description)) return refuse(codes::empty_subagent_description);
    for (const auto& member : subagent.object.skills) {
      // The member must be given by its name key, since the skills map is looked up with that text
      // as it is.
      if (member.kind != skill_kind || content_contracts::name_key(member.name) != member.name ||
          !snapshot.skills.contains(member.name)) {
        return refuse(codes::missing_skill_reference);
      }
    }
    ORVANE_TRY_VOID(writable(subagent.object));
    // Decoding reads the prompt back as UTF-8 text.
    if (!detail::is_valid_utf8(subagent.prompt)) return refuse(codes::invalid_prompt_encoding);
  }
  return {};
}

base::Result<void, SnapshotError> agents(const model::AccountSnapshot& snapshot) {
  // Arguments are accepted only while this preference is set. An agent without arguments passes
  // either way.
  bool configured = snapshot.preferences.agent_arguments_configured;
  for (const auto& [agent_id, agent] : snapshot.agents) {
    // The segment, not only the identifier: an id of many one-letter labels grows past the
    // segment limit once its dots are escaped.
    ORVANE_TRY_VOID(paths::agent_segment(agent_id));
    if (configured) {
      if (agent.arguments && !agent_contracts::validate_agent_arguments(*agent.arguments, {})) {
        return refuse(codes::invalid_agent_arguments);
      }
    } else if (agent.arguments) {
      return refuse(codes::arguments_without_override);
    }
    for (const auto& [skill, applied] : agent.skill_intents) {
      // Intents name skills by map key, so a display name that differs from its key is not found.
      if (!snapshot.skills.contains(skill)) return refuse(codes::missing_intent_skill);
    }
    if (agent.arguments) {
      ORVANE_TRY_VOID(writable(Invocation{*agent.arguments}));
    }
    ORVANE_TRY_VOID(writable(agent.skill_intents));
  }
  return {};
}

}  // namespace

std::expected<void, SnapshotError> validate_source_object(const model::SourceObject& source) {
  return validate::source_object(source);
}

namespace validate {

// Sources must come before skills, because origin lookups rely on checked candidate keys. The
// order also decides which code is reported when several rules are broken.
std::expected<void, SnapshotError> snapshot(const model::AccountSnapshot& snapshot) {
  ORVANE_TRY_VOID(preferences(snapshot.preferences));
  ORVANE_TRY_VOID(sources(snapshot.sources));
  ORVANE_TRY_VOID(skills(snapshot));
  ORVANE_TRY_VOID(subagents(snapshot));
  return agents(snapshot);
}

// name_segment runs for its checks alone and its result is dropped. The key must then be exactly
// the name key.
std::expected<void, SnapshotError> object_name(std::string_view key, std::string_view name) {
  ORVANE_TRY_VOID(paths::name_segment(name));
  if (content_contracts::name_key(name) != key) return refuse(codes::invalid_object_key);
  return {};
}

std::expected<void, SnapshotError> translation(const model::PortableTranslation& translation) {
  const auto& language = translation.target_language;
  // The language must match one of the three texts exactly, including case. The source hash only
  // has to be non-empty; it is not compared with anything here.
  if (detail::is_blank(translation.text) || (language != "en" && language != "manual" && language != "zh-CN") ||
      translation.source_hash.empty()) {
    return refuse(codes::invalid_translation);
  }
  return {};
}

std::expected<void, SnapshotError> source_object(const model::SourceObject& source) {
  if (!source_contracts::SourceProviderId::is_valid(source.provider_id)) return refuse(codes::invalid_source_provider);
  ORVANE_TRY_VOID(paths::locator(source.locator));
  if (detail::is_blank(source.name)) return refuse(codes::empty_source_name);
  // Versions start at 1, and zero is reported under the source key code.
  if (source.configuration_version == 0) return refuse(codes::invalid_source_key);
  // The reader takes only an object here, so anything else could be written but never read.
  if (!source.configuration->is_object()) return std::unexpected(json_error());
  return writable(source);
}

}  // namespace validate

// The member shares its name with the namespace, but lookup before :: passes over functions, so
// this reaches the namespace function and does not call itself.
std::expected<void, SnapshotError> model::AccountSnapshot::validate() const { return validate::snapshot(*this); }

}  // namespace orvane::snapshot_format
