/*
 * Turns a content mutation into the compact JSON text of its journal payload and back, and works
 * out which keys the change touches. Writing runs from serialize through the nested to_json calls;
 * reading runs from parse_content_mutation through content_mutation_from_json to one reader for
 * each nested record. Both directions stop at the first failure and hand back its text, so a
 * half-read mutation never reaches the caller. The functions share no state beyond constants, but
 * writer and reader must agree on the key names and on the order of the arrays.
 */
#include "lifecycle/content_mutation.hpp"

#include <limits>
#include <nlohmann/json.hpp>
#include <type_traits>

#include "orvane/base/json.hpp"
#include "orvane/base/json_fields.hpp"
#include "orvane/base/try.hpp"
#include "orvane/base/utf8.hpp"
#include "orvane/content-contracts/skill_name.hpp"
#include "agents/entry_steps.hpp"
#include "orvane/persistence/lifecycle/lifecycle_error.hpp"

namespace orvane::persistence::lifecycle::content {

namespace fields = base::json_fields;
using nlohmann::ordered_json;

namespace {

// Handed to the field readers as their error code. The texts built here keep only the reader's
// message, so the code itself is not added to them.
constexpr std::string_view record_code = "invalid_content_mutation";
constexpr std::string_view path_not_utf8 = "path is not valid UTF-8";

// "<record>: <reader's message>", so a failure says which record it was reading.
std::string failure(std::string_view record, const base::Error& error) {
  return std::string(record) + ": " + std::string(error.message());
}

// A Linux path may hold any bytes, while a JSON string must be UTF-8. Such a path is refused
// instead of being altered, because the path read back has to name the same file.
std::expected<std::string, LifecycleError> path_text(const std::filesystem::path& path) {
  if (!base::is_valid_utf8(path.native())) return std::unexpected(std::string(path_not_utf8));
  return path.native();
}

// A reader's result inside `record`, its failure as `failure` words it.
template <class T, class E>
std::expected<T, LifecycleError> in_record(std::expected<T, E> read, std::string_view record) {
  return failing_as(std::move(read), [&](const E& error) { return LifecycleError(failure(record, error)); });
}

using fields::present_field;

// Gives nullopt where present_field finds nothing. A value that is there but cannot be read as a
// string is a failure, not an absent one. Failures carry the outer record's name, so this serves
// only the keys of the mutation itself.
std::expected<std::optional<std::string>, LifecycleError> optional_string(const nlohmann::json& object, std::string_view key) {
  const auto* value = present_field(object, key);
  if (value == nullptr) return std::nullopt;
  ORVANE_TRY(text, in_record(fields::read_string(*value, key, record_code), record_name));
  return std::optional<std::string>(std::move(*text));
}

// Failures name this nested record, and content_mutation_from_json passes them on as they are,
// without putting its own record name in front.
std::expected<PreparedContentVersion, LifecycleError> version_from_json(const nlohmann::json& value) {
  constexpr std::string_view record = "struct PreparedContentVersion with 6 elements";
  ORVANE_TRY_VOID(in_record(fields::require_object(value, record, record_code), record));
  PreparedContentVersion version;
  ORVANE_TRY(id, in_record(fields::require_string(value, "id", record_code), record));
  ORVANE_TRY(center, in_record(fields::require_string(value, "center_id", record_code), record));
  ORVANE_TRY(hash, in_record(fields::require_string(value, "artifact_hash", record_code), record));
  ORVANE_TRY(revision, in_record(fields::require_string(value, "git_revision", record_code), record));
  ORVANE_TRY(reason, in_record(fields::require_string(value, "reason", record_code), record));
  ORVANE_TRY(created, in_record(fields::require_field(value, "created_at", record_code), record));
  // True for signed and unsigned integers alike, but not for floating-point numbers, so 1.0 is
  // refused too.
  if (!(*created)->is_number_integer()) {
    return std::unexpected(std::string(record) + ": invalid type for `created_at`: expected an integer");
  }
  // The JSON library can hold an integer as unsigned 64-bit, and get would convert it without a
  // check: 9223372036854775808, one above the int64 maximum, would come out as a negative time. A
  // signed value needs no such test.
  if ((*created)->is_number_unsigned() &&
      (*created)->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return std::unexpected(std::string(record) + ": invalid value for `created_at`: out of range");
  }
  version.id = std::move(*id);
  version.center_id = std::move(*center);
  version.artifact_hash = std::move(*hash);
  version.git_revision = std::move(*revision);
  version.reason = std::move(*reason);
  version.created_at = (*created)->get<std::int64_t>();
  return version;
}

}  // namespace

// Keys are stored in the order they are set here, since ordered_json keeps insertion order.
std::expected<ordered_json, LifecycleError> to_json(const EntryTransition& transition) {
  ORVANE_TRY(entry, path_text(transition.entry_path));
  ORVANE_TRY(old_target, path_text(transition.old_target));
  ORVANE_TRY(new_target, path_text(transition.new_target));
  ordered_json value = ordered_json::object();
  value["agent_id"] = transition.agent_id;
  value["entry_path"] = *entry;
  value["old_target"] = *old_target;
  value["new_target"] = *new_target;
  value["controlled"] = transition.controlled;
  // Set by save_content_mutation for controlled entries only; the others are written with a null.
  if (transition.replacement) {
    auto replacement = agents::to_json(*transition.replacement);
    if (!replacement) return std::unexpected(StoreError::of(replacement.error()));
    value["replacement"] = std::move(*replacement);
  } else {
    value["replacement"] = nullptr;
  }
  return value;
}

std::expected<EntryTransition, LifecycleError> entry_transition_from_json(const nlohmann::json& value) {
  constexpr std::string_view record = "struct EntryTransition with 6 elements";
  ORVANE_TRY_VOID(in_record(fields::require_object(value, record, record_code), record));
  EntryTransition transition;
  ORVANE_TRY(agent, in_record(fields::require_string(value, "agent_id", record_code), record));
  ORVANE_TRY(entry, in_record(fields::require_string(value, "entry_path", record_code), record));
  ORVANE_TRY(old_target, in_record(fields::require_string(value, "old_target", record_code), record));
  ORVANE_TRY(new_target, in_record(fields::require_string(value, "new_target", record_code), record));
  ORVANE_TRY(controlled, in_record(fields::require_bool(value, "controlled", record_code), record));
  transition.agent_id = std::move(*agent);
  transition.entry_path = std::move(*entry);
  transition.old_target = std::move(*old_target);
  transition.new_target = std::move(*new_target);
  transition.controlled = *controlled;
  // Without a replacement the field stays unset, and finish_content_filesystem then skips the
  // entry.
  if (const auto* replacement = present_field(value, "replacement")) {
    ORVANE_TRY(read, in_record(agents::replacement_from_json(*replacement), record));
    transition.replacement = std::move(*read);
  }
  return transition;
}

std::expected<ordered_json, LifecycleError> to_json(const ContentMutation& mutation) {
  ordered_json value = ordered_json::object();
  value["center"] = content_contracts::to_json(mutation.center);
  value["new_artifact_hash"] = mutation.new_artifact_hash;
  value["reason"] = mutation.reason;
  value["artifact_published"] = mutation.artifact_published;
  ordered_json entries = ordered_json::array();
  // The order is kept, here and in the reader: save_content_mutation prepares each replacement
  // with the entry's index in this list.
  for (const auto& transition : mutation.entries) {
    ORVANE_TRY(entry, to_json(transition));
    entries.push_back(std::move(*entry));
  }
  value["entries"] = std::move(entries);
  if (mutation.git_executable) {
    ORVANE_TRY(git, path_text(*mutation.git_executable));
    value["git_executable"] = *git;
  } else {
    value["git_executable"] = nullptr;
  }
  // Both branches are wrapped in ordered_json because a string and nullptr have no common type for
  // the conditional.
  value["previous_version_ref"] =
      mutation.previous_version_ref ? ordered_json(*mutation.previous_version_ref) : ordered_json(nullptr);
  ordered_json versions = ordered_json::array();
  // Order matters: finish_content_filesystem takes the revision of the last version for the
  // skill's ref. With a baseline A followed by the new version B, that is B.
  for (const auto& version : mutation.versions) versions.push_back(catalog::model::to_json(version));
  value["versions"] = std::move(versions);
  value["source_check"] = mutation.source_check ? catalog::port::to_json(*mutation.source_check) : ordered_json(nullptr);
  value["candidate_item_id"] =
      mutation.candidate_item_id ? ordered_json(*mutation.candidate_item_id) : ordered_json(nullptr);
  return value;
}

std::expected<std::string, LifecycleError> serialize(const ContentMutation& mutation) {
  ORVANE_TRY(value, to_json(mutation));
  ORVANE_TRY(text, base::compact_json(*value));
  return std::move(*text);
}

// The keys "center", "new_artifact_hash", "reason" and "entries" must be there, so a change that
// moves no entries still needs an empty array; the others may be missing.
std::expected<ContentMutation, LifecycleError> content_mutation_from_json(const nlohmann::json& value) {
  ORVANE_TRY_VOID(in_record(fields::require_object(value, record_name, record_code), record_name));
  ContentMutation mutation;
  ORVANE_TRY(center, in_record(fields::require_field(value, "center", record_code), record_name));
  ORVANE_TRY(snapshot, in_record(content_contracts::center_snapshot_from_json(**center), record_name));
  mutation.center = std::move(*snapshot);
  ORVANE_TRY(hash, in_record(fields::require_string(value, "new_artifact_hash", record_code), record_name));
  mutation.new_artifact_hash = std::move(*hash);
  ORVANE_TRY(reason, in_record(fields::require_string(value, "reason", record_code), record_name));
  mutation.reason = std::move(*reason);
  // Without the key the struct's default of true stands, and a rollback then also takes back the
  // artifact. A restore publishes nothing itself and so depends on its false being written out.
  if (const auto* published = present_field(value, "artifact_published")) {
    ORVANE_TRY(flag, in_record(fields::read_bool(*published, "artifact_published", record_code), record_name));
    mutation.artifact_published = *flag;
  }
  ORVANE_TRY(entries, in_record(fields::require_field(value, "entries", record_code), record_name));
  // Checked before the loop because the JSON library also iterates other types: an object would
  // yield its values, and an empty object or a null would pass as no entries.
  if (!(*entries)->is_array()) return std::unexpected(std::string(record_name) + ": invalid type for `entries`: expected an array");
  for (const auto& element : **entries) {
    ORVANE_TRY(transition, entry_transition_from_json(element));
    mutation.entries.push_back(std::move(*transition));
  }
  ORVANE_TRY(git, optional_string(value, "git_executable"));
  // The first star opens the read's result, the second the optional inside it.
  if (*git) mutation.git_executable = std::filesystem::path(**git);
  ORVANE_TRY(previous, optional_string(value, "previous_version_ref"));
  mutation.previous_version_ref = std::move(*previous);
  if (const auto* versions = present_field(value, "versions")) {
    // The same guard as for the entries; only a missing list counts as empty.
    if (!versions->is_array()) return std::unexpected(std::string(record_name) + ": invalid type for `versions`: expected an array");
    for (const auto& element : *versions) {
      ORVANE_TRY(version, version_from_json(element));
      mutation.versions.push_back(std::move(*version));
    }
  }
  if (const auto* check = present_field(value, "source_check")) {
    ORVANE_TRY(read, in_record(catalog::port::content_source_snapshot_from_json(*check), record_name));
    mutation.source_check = std::move(*read);
  }
  ORVANE_TRY(candidate, optional_string(value, "candidate_item_id"));
  mutation.candidate_item_id = std::move(*candidate);
  return mutation;
}

std::expected<ContentMutation, LifecycleError> parse_content_mutation(std::string_view text) {
  // Payloads of many entries exceed the default document bound.
  ORVANE_TRY(value, in_record(base::strict_json(text, std::numeric_limits<std::size_t>::max()), record_name));
  return content_mutation_from_json(*value);
}

// open_change checks this scope before the mutation is saved, so it draws on nothing that is
// filled in later, such as replacements or versions.
state::Scope content_scope(const ContentMutation& mutation) {
  state::Scope scope;
  scope.center_ids.insert(mutation.center.id);
  if (mutation.center.origin_item_id) scope.item_ids.insert(*mutation.center.origin_item_id);
  // The key, not the name as spelled, is what publish_bundle_locked also compares when it matches
  // a bundle to its skill.
  scope.skill_name_keys.insert(content_contracts::name_key(mutation.center.name));
  // Entries that are not controlled count as well, although no replacement is prepared for them.
  for (const auto& entry : mutation.entries) {
    scope.agent_ids.insert(entry.agent_id);
    scope.paths.insert(entry.entry_path);
  }
  return scope;
}

}  // namespace orvane::persistence::lifecycle::content
