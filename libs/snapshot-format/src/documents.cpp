/*
 * Converts the snapshot's records to JSON and back. Reading goes from text through the strict
 * parser to a from-JSON function, whose field helpers throw on the first misfit; a guard around
 * each turns that into the one JSON error, so callers see a returned error and not an exception.
 * Writing builds a JSON value, leaving out optional members that are not set, and the canonical
 * writer makes the text. The two directions must change together: a key that is written but
 * missing from the reader's list of known keys makes the document unreadable.
 */
#include "orvane/snapshot-format/documents.hpp"

#include <initializer_list>
#include <limits>

#include <nlohmann/json.hpp>

#include "orvane/agent-contracts/agent_invocation.hpp"
#include "orvane/base/json.hpp"
#include "orvane/base/try.hpp"

namespace orvane::snapshot_format {

namespace {

using Json = nlohmann::json;

// Raised by the field helpers below and turned into "invalid_json" at each reader's edge.
struct InvalidDocument {};

// Hands its argument back, so the check can wrap a value where it is used. It has to come before
// keys are looked at, since only an object has them.
const Json& object(const Json& value) {
  if (!value.is_object()) throw InvalidDocument{};
  return value;
}

// An unknown key is refused and not skipped: skipped, its content would be lost without notice
// when the record is written again.
void only_keys(const Json& value, std::initializer_list<std::string_view> known) {
  for (auto it = value.begin(); it != value.end(); ++it) {
    bool listed = false;
    for (auto key : known) listed = listed || it.key() == key;
    if (!listed) throw InvalidDocument{};
  }
}

// The member under `key`, or null when the key is absent.
const Json* member(const Json& value, std::string_view key) {
  auto it = value.find(std::string(key));
  return it == value.end() ? nullptr : &*it;
}

// Only presence is checked. A null counts as present and is refused by the type helper that takes
// the result.
const Json& required(const Json& value, std::string_view key) {
  const Json* found = member(value, key);
  if (!found) throw InvalidDocument{};
  return *found;
}

// Nothing is converted: the number 5 is not read as "5".
std::string text(const Json& value) {
  if (!value.is_string()) throw InvalidDocument{};
  return value.get<std::string>();
}

bool boolean(const Json& value) {
  if (!value.is_boolean()) throw InvalidDocument{};
  return value.get<bool>();
}

// A number may be held as signed or unsigned, depending on how the value was made, so both are
// taken; a fraction, even 3.0, is refused. The maximum is compared at 64 bits, before the caller
// narrows the number: cast to a byte unchecked, 300 would become 44.
std::uint64_t unsigned_integer(const Json& value, std::uint64_t maximum) {
  std::uint64_t number = 0;
  if (value.is_number_unsigned()) {
    number = value.get<std::uint64_t>();
  } else if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
    number = static_cast<std::uint64_t>(value.get<std::int64_t>());
  } else {
    throw InvalidDocument{};
  }
  if (number > maximum) throw InvalidDocument{};
  return number;
}

const Json& array(const Json& value) {
  if (!value.is_array()) throw InvalidDocument{};
  return value;
}

// Absent and null both mean none.
template <typename Read>
auto nullable(const Json& value, std::string_view key, Read read) -> std::optional<decltype(read(value))> {
  const Json* found = member(value, key);
  if (!found || found->is_null()) return std::nullopt;
  return read(*found);
}

// Two handlers are needed because InvalidDocument does not derive from std::exception; the first
// catches what the JSON library and the standard library throw. The reason is lost on purpose of
// the single code: whatever went wrong, the caller gets the same error.
template <typename Read>
auto guarded(Read read) -> std::expected<decltype(read()), SnapshotError> {
  try {
    return read();
  } catch (const std::exception&) {
    return std::unexpected(json_error());
  } catch (const InvalidDocument&) {
    return std::unexpected(json_error());
  }
}

// The braces fill the record by position, and all three members are strings: if their order in the
// record changed, this would still compile and swap them. The same goes for read_origin and
// read_skill_reference. Whether the texts make sense is left to validation.
model::PortableTranslation read_translation(const Json& value) {
  only_keys(object(value), {"text", "targetLanguage", "sourceHash"});
  return {text(required(value, "text")), text(required(value, "targetLanguage")), text(required(value, "sourceHash"))};
}

model::OriginReference read_origin(const Json& value) {
  only_keys(object(value), {"sourceKey", "kind", "relativePath"});
  return {text(required(value, "sourceKey")), text(required(value, "kind")), text(required(value, "relativePath"))};
}

model::SkillReference read_skill_reference(const Json& value) {
  only_keys(object(value), {"kind", "name"});
  return {text(required(value, "kind")), text(required(value, "name"))};
}

// The words are matched exactly, case included, and must stay those that to_text writes.
model::CandidateDisposition read_disposition(const Json& value) {
  auto word = text(value);
  if (word == "pending") return model::CandidateDisposition::Pending;
  if (word == "managed") return model::CandidateDisposition::Managed;
  if (word == "ignored") return model::CandidateDisposition::Ignored;
  throw InvalidDocument{};
}

// The agent contracts' own reader, which ignores keys it does not know.
model::AgentCliArgument read_argument(const Json& value) {
  // The value is copied into ordered JSON, the form in which it is handed to the contracts'
  // reader.
  auto argument = agent_contracts::cli_argument_from_json(nlohmann::ordered_json(value));
  if (!argument) throw InvalidDocument{};
  return std::move(*argument);
}

// A key whose absence means not set; null is refused.
const Json* not_null(const Json& value, std::string_view key) {
  const Json* found = member(value, key);
  if (found && found->is_null()) throw InvalidDocument{};
  return found;
}

// Text that does not parse returns the parser's error and never reaches `from_json`. That function
// is passed by address, so each record's reader must keep this one shape.
template <typename Record>
std::expected<Record, SnapshotError> read_with(std::string_view document,
                                               std::expected<Record, SnapshotError> (*from_json)(const Json&)) {
  ORVANE_TRY(value, strict_document(document));
  return from_json(*value);
}

}  // namespace

std::string_view to_text(model::CandidateDisposition disposition) {
  switch (disposition) {
    case model::CandidateDisposition::Pending: return "pending";
    case model::CandidateDisposition::Managed: return "managed";
    case model::CandidateDisposition::Ignored: return "ignored";
  }
  // Reached only by a value outside the enumeration. The switch has no default, so a compiler can
  // warn when a new disposition is not handled.
  return "pending";
}

// The JSON library takes a braced list as an object when each element is a pair that starts with a
// string; otherwise it would become an array.
Json to_json(const model::PortableTranslation& translation) {
  return {{"text", translation.text},
          {"targetLanguage", translation.target_language},
          {"sourceHash", translation.source_hash}};
}

Json to_json(const model::OriginReference& origin) {
  return {{"sourceKey", origin.source_key}, {"kind", origin.kind}, {"relativePath", origin.relative_path}};
}

// The origins are written even when there are none, as an empty array, while a missing translation
// leaves its key out. The reader takes both forms.
Json to_json(const model::SkillObject& skill) {
  Json value = Json::object();
  value["name"] = skill.name;
  Json origins = Json::array();
  for (const auto& origin : skill.origins) origins.push_back(to_json(origin));
  value["origins"] = std::move(origins);
  if (skill.description_translation) value["descriptionTranslation"] = to_json(*skill.description_translation);
  return value;
}

Json to_json(const model::SkillReference& reference) { return {{"kind", reference.kind}, {"name", reference.name}}; }

Json to_json(const model::SubagentObject& subagent) {
  Json value = Json::object();
  value["name"] = subagent.name;
  value["description"] = subagent.description;
  Json skills = Json::array();
  for (const auto& reference : subagent.skills) skills.push_back(to_json(reference));
  value["skills"] = std::move(skills);
  return value;
}

// The description and the two translations are left out when not set. The reader would take null
// for them as well, but null is not written.
Json to_json(const model::CandidateObject& candidate) {
  Json value = Json::object();
  value["kind"] = candidate.kind;
  value["name"] = candidate.name;
  if (candidate.description) value["description"] = *candidate.description;
  value["relativePath"] = candidate.relative_path;
  value["decision"] = to_text(candidate.decision);
  if (candidate.draft_translation) value["draftTranslation"] = to_json(*candidate.draft_translation);
  if (candidate.confirmed_translation) value["confirmedTranslation"] = to_json(*candidate.confirmed_translation);
  return value;
}

// A preference that is not set leaves its key out, which the reader turns back into not set. The
// concurrency bytes become JSON numbers, not characters.
Json to_json(const model::PortablePreferences& preferences) {
  Json value = Json::object();
  value["agentArgumentsConfigured"] = preferences.agent_arguments_configured;
  if (preferences.theme) value["theme"] = settings_contracts::to_text(*preferences.theme);
  if (preferences.language) value["language"] = settings_contracts::to_text(*preferences.language);
  if (preferences.source_scan_concurrency) value["sourceScanConcurrency"] = *preferences.source_scan_concurrency;
  if (preferences.agent_invocation_concurrency) {
    value["agentInvocationConcurrency"] = *preferences.agent_invocation_concurrency;
  }
  // Three states are kept apart: not set leaves the key out, set to no agent writes null, and set
  // to an agent writes its id.
  if (preferences.default_invocation_agent_id) {
    const auto& agent = *preferences.default_invocation_agent_id;
    value["defaultInvocationAgentId"] = agent ? Json(*agent) : Json(nullptr);
  }
  return value;
}

Json to_json(const RepositoryFormat& format) { return {{"formatVersion", format.format_version}}; }

// The arguments are written in their order, which the reader keeps.
Json to_json(const Invocation& invocation) {
  Json arguments = Json::array();
  for (const auto& argument : invocation.arguments) arguments.push_back(Json(agent_contracts::to_json(argument)));
  return {{"arguments", std::move(arguments)}};
}

Json to_json(const ContentLayout& layout) {
  Json directories = Json::array();
  for (const auto& directory : layout.empty_directories) directories.push_back(directory);
  Json value = Json::object();
  value["emptyDirectories"] = std::move(directories);
  // Without owner-only files the key is absent, not an empty array, so such a layout holds just
  // its empty directories. The reader takes either.
  if (!layout.owner_only_files.empty()) {
    Json owner_only = Json::array();
    for (const auto& path : layout.owner_only_files) owner_only.push_back(path);
    value["ownerOnlyFiles"] = std::move(owner_only);
  }
  return value;
}

Json to_json(const SkillIntents& intents) {
  // Started as an object on purpose: a default JSON value is null, so a map without intents would
  // be written as null, which the reader refuses.
  Json value = Json::object();
  for (const auto& [skill, applied] : intents) value[skill] = applied;
  return value;
}

Json to_json(const model::SourceObject& source) { return base::sort_keys(source_contracts::to_json(source)); }

std::expected<std::string, SnapshotError> canonical_document(const Json& value) {
  // The canonical writer refuses what the strict reader could not read back.
  return base::canonical_json(value);
}

std::expected<Json, SnapshotError> strict_document(std::string_view document) {
  return base::strict_json(document);
}

std::expected<model::PortableTranslation, SnapshotError> translation_from_json(const Json& value) {
  return guarded([&] { return read_translation(value); });
}

std::expected<model::SkillObject, SnapshotError> skill_object_from_json(const Json& value) {
  return guarded([&] {
    only_keys(object(value), {"name", "origins", "descriptionTranslation"});
    model::SkillObject skill;
    skill.name = text(required(value, "name"));
    // Absent origins leave the record's set empty; null is refused here, whereas the translation
    // below may be null.
    if (const Json* origins = not_null(value, "origins")) {
      for (const auto& origin : array(*origins)) skill.origins.insert(read_origin(origin));
    }
    skill.description_translation = nullable(value, "descriptionTranslation", read_translation);
    return skill;
  });
}

// The description must be present but may be empty as far as this reader goes. The skills may be
// absent, which means none.
std::expected<model::SubagentObject, SnapshotError> subagent_object_from_json(const Json& value) {
  return guarded([&] {
    only_keys(object(value), {"name", "description", "skills"});
    model::SubagentObject subagent;
    subagent.name = text(required(value, "name"));
    subagent.description = text(required(value, "description"));
    if (const Json* skills = not_null(value, "skills")) {
      for (const auto& reference : array(*skills)) subagent.skills.insert(read_skill_reference(reference));
    }
    return subagent;
  });
}

// Apart from the decision, which must be one of three words, the members are checked for their
// JSON type only: any string passes as kind or path here.
std::expected<model::CandidateObject, SnapshotError> candidate_object_from_json(const Json& value) {
  return guarded([&] {
    only_keys(object(value), {"kind", "name", "description", "relativePath", "decision", "draftTranslation",
                              "confirmedTranslation"});
    model::CandidateObject candidate;
    candidate.kind = text(required(value, "kind"));
    candidate.name = text(required(value, "name"));
    candidate.description = nullable(value, "description", text);
    candidate.relative_path = text(required(value, "relativePath"));
    candidate.decision = read_disposition(required(value, "decision"));
    candidate.draft_translation = nullable(value, "draftTranslation", read_translation);
    candidate.confirmed_translation = nullable(value, "confirmedTranslation", read_translation);
    return candidate;
  });
}

// No key is required: an empty object is a valid document and leaves the record at its defaults.
std::expected<model::PortablePreferences, SnapshotError> preferences_from_json(const Json& value) {
  return guarded([&] {
    only_keys(object(value), {"agentArgumentsConfigured", "theme", "language", "sourceScanConcurrency",
                              "agentInvocationConcurrency", "defaultInvocationAgentId"});
    model::PortablePreferences preferences;
    if (const Json* configured = not_null(value, "agentArgumentsConfigured")) {
      preferences.agent_arguments_configured = boolean(*configured);
    }
    if (const Json* theme = not_null(value, "theme")) {
      preferences.theme = settings_contracts::theme_from_text(text(*theme));
      // An unknown word yields no theme. Without this check it would pass for a preference that is
      // not set, and the next write would drop it; the language below is treated alike.
      if (!preferences.theme) throw InvalidDocument{};
    }
    if (const Json* language = not_null(value, "language")) {
      preferences.language = settings_contracts::language_from_text(text(*language));
      if (!preferences.language) throw InvalidDocument{};
    }
    // This limit only keeps the casts below from changing a number: 255 passes and 256 is refused.
    // It is not the allowed range of the setting, which validation checks.
    constexpr auto byte_max = std::numeric_limits<std::uint8_t>::max();
    if (const Json* scan = not_null(value, "sourceScanConcurrency")) {
      preferences.source_scan_concurrency = static_cast<std::uint8_t>(unsigned_integer(*scan, byte_max));
    }
    if (const Json* invocation = not_null(value, "agentInvocationConcurrency")) {
      preferences.agent_invocation_concurrency = static_cast<std::uint8_t>(unsigned_integer(*invocation, byte_max));
    }
    // Looked up with `member`, not `not_null`, because null has a meaning here: it stores an empty
    // inner optional in a set outer one. Assigning std::nullopt instead would clear the outer one
    // and turn "no agent" into "not set".
    if (const Json* agent = member(value, "defaultInvocationAgentId")) {
      preferences.default_invocation_agent_id =
          agent->is_null() ? std::optional<std::string>() : std::optional<std::string>(text(*agent));
    }
    return preferences;
  });
}

// Any version that fits 32 bits is read; whether it is the supported one is decided by the
// decoder, which can then report an unsupported format and not broken JSON.
std::expected<RepositoryFormat, SnapshotError> repository_format_from_json(const Json& value) {
  return guarded([&] {
    only_keys(object(value), {"formatVersion"});
    auto version = unsigned_integer(required(value, "formatVersion"), std::numeric_limits<std::uint32_t>::max());
    return RepositoryFormat{static_cast<std::uint32_t>(version)};
  });
}

// The arguments key is required, though its array may be empty. One bad argument refuses the whole
// document.
std::expected<Invocation, SnapshotError> invocation_from_json(const Json& value) {
  return guarded([&] {
    only_keys(object(value), {"arguments"});
    Invocation invocation;
    for (const auto& argument : array(required(value, "arguments"))) {
      invocation.arguments.push_back(read_argument(argument));
    }
    return invocation;
  });
}

std::expected<ContentLayout, SnapshotError> content_layout_from_json(const Json& value) {
  return guarded([&] {
    only_keys(object(value), {"emptyDirectories", "ownerOnlyFiles"});
    ContentLayout layout;
    for (const auto& directory : array(required(value, "emptyDirectories"))) {
      layout.empty_directories.insert(text(directory));
    }
    // Absent means no such files; a null reaches `array` and is refused. The paths are not
    // compared with the skill's files here: the decoder does that and drops those that match none.
    if (const Json* owner_only = member(value, "ownerOnlyFiles"))
      for (const auto& path : array(*owner_only)) layout.owner_only_files.insert(text(path));
    return layout;
  });
}

std::expected<SkillIntents, SnapshotError> skill_intents_from_json(const Json& value) {
  return guarded([&] {
    SkillIntents intents;
    // The keys are data, the skills' names, so there is no list of known ones; each value must be
    // a boolean. The object check runs before the first comparison with the end.
    for (auto it = object(value).begin(); it != value.end(); ++it) intents.emplace(it.key(), boolean(*it));
    return intents;
  });
}

std::expected<model::SourceObject, SnapshotError> source_object_from_json(const Json& value) {
  // Two results are nested here: the outer holds what was thrown, which the macro returns, and the
  // inner holds the contracts' reader's own refusal. Hence the double dereference for the record.
  ORVANE_TRY(source, guarded([&] { return source_contracts::source_object_from_json(value); }));
  // Whatever the record's reader objects to, the document does not fit the record.
  if (!*source) return std::unexpected(json_error());
  return std::move(**source);
}

// These read a record straight from its text. The decoder hands them to its `document` step by
// address, except read_candidate_object, which it calls itself, so their signatures must stay
// alike.
std::expected<model::SkillObject, SnapshotError> read_skill_object(std::string_view document) {
  return read_with(document, &skill_object_from_json);
}
std::expected<model::SubagentObject, SnapshotError> read_subagent_object(std::string_view document) {
  return read_with(document, &subagent_object_from_json);
}
std::expected<model::CandidateObject, SnapshotError> read_candidate_object(std::string_view document) {
  return read_with(document, &candidate_object_from_json);
}
std::expected<model::PortablePreferences, SnapshotError> read_preferences(std::string_view document) {
  return read_with(document, &preferences_from_json);
}
std::expected<RepositoryFormat, SnapshotError> read_repository_format(std::string_view document) {
  return read_with(document, &repository_format_from_json);
}
std::expected<Invocation, SnapshotError> read_invocation(std::string_view document) {
  return read_with(document, &invocation_from_json);
}
std::expected<ContentLayout, SnapshotError> read_content_layout(std::string_view document) {
  return read_with(document, &content_layout_from_json);
}
std::expected<SkillIntents, SnapshotError> read_skill_intents(std::string_view document) {
  return read_with(document, &skill_intents_from_json);
}
std::expected<model::SourceObject, SnapshotError> read_source_object(std::string_view document) {
  return read_with(document, &source_object_from_json);
}

}  // namespace orvane::snapshot_format
