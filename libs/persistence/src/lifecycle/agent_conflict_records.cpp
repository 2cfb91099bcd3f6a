// The stored form of a resolution and the keys it holds while unfinished.

#include <nlohmann/json.hpp>

#include "orvane/base/json.hpp"
#include "orvane/base/json_fields.hpp"
#include "orvane/base/try.hpp"
#include "orvane/base/utf8.hpp"
#include "orvane/content-contracts/skill_name.hpp"
#include "orvane/persistence/lifecycle/lifecycle_error.hpp"
#include "lifecycle/agent_conflict.hpp"

namespace orvane::persistence::lifecycle::agent_conflict {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

// The record's name in error texts: it is used directly when the value is not a JSON object, and
// passed to the field texts below.
constexpr std::string_view record_name = "struct Mutation";

constexpr base::json_fields::FieldTexts texts{record_name};

std::string missing(std::string_view key) { return texts.missing(key); }

// Brings a result with another error type to LifecycleError by way of pass_on. The overload below
// is the more specialised one, so overload resolution picks it when the error already is a
// LifecycleError and the result goes through unconverted.
template <class T, class E>
std::expected<T, LifecycleError> as_text_result(std::expected<T, E> value) {
  return pass_on<LifecycleError>(std::move(value));
}

template <class T>
std::expected<T, LifecycleError> as_text_result(std::expected<T, LifecycleError> value) {
  return value;
}

using base::json_fields::present_field;

// Reads a text field that must be there. A failure carries the code and the texts of this record,
// converted so that ORVANE_TRY in mutation_from_json can hand it on.
std::expected<std::string, LifecycleError> required_text(const nlohmann::json& object, std::string_view key) {
  return as_text_result(base::json_fields::require_string(object, key, "invalid_record", texts));
}

std::expected<std::optional<std::string>, LifecycleError> optional_text(const nlohmann::json& object, std::string_view key) {
  return as_text_result(base::json_fields::optional_string(object, key, "invalid_record", texts));
}

// Turns an empty optional into JSON null, so the key is still written. An empty string stays a
// string and is not mixed up with an absent value.
ordered_json optional_value(const std::optional<std::string>& text) {
  return text ? ordered_json(*text) : ordered_json(nullptr);
}

}  // namespace

// Builds the stored object in a fixed key order, which ordered_json keeps. Each optional part is
// first written as null and then replaced under the same key, so the set and order of keys do not
// depend on what the mutation holds. The first part that cannot be converted ends the call with
// its error and no partial object gets out.
std::expected<ordered_json, LifecycleError> to_json(const Mutation& mutation) {
  ORVANE_TRY(entry, as_text_result(agent_contracts::to_json(mutation.entry)));
  ordered_json value = ordered_json::object();
  value["center"] = content_contracts::to_json(mutation.center);
  value["entry"] = std::move(*entry);
  value["new_hash"] = mutation.new_hash;
  value["expected_center_hash"] = optional_value(mutation.expected_center_hash);
  value["expected_entry_hash"] = mutation.expected_entry_hash;
  value["expected_entry_identity"] = mutation.expected_entry_identity;
  value["fingerprint"] = mutation.fingerprint;
  value["candidate_item_id"] = optional_value(mutation.candidate_item_id);
  value["candidate_revision"] = optional_value(mutation.candidate_revision);
  value["content"] = nullptr;
  if (mutation.content) {
    ORVANE_TRY(content, content::to_json(*mutation.content));
    value["content"] = std::move(*content);
  }
  value["replacement"] = nullptr;
  if (mutation.replacement) {
    ORVANE_TRY(replacement, as_text_result(agents::to_json(*mutation.replacement)));
    value["replacement"] = std::move(*replacement);
  }
  value["backup"] = nullptr;
  if (mutation.backup) {
    ORVANE_TRY(backup, as_text_result(agents::to_json(*mutation.backup)));
    value["backup"] = std::move(*backup);
  }
  value["creation"] = nullptr;
  if (mutation.creation) {
    ORVANE_TRY(creation, as_text_result(agents::to_json(*mutation.creation)));
    value["creation"] = std::move(*creation);
  }
  value["rename_path"] = nullptr;
  if (mutation.rename_path) {
    // A native path may hold arbitrary bytes, while a JSON string must be UTF-8. Such a path is
    // refused here, before anything is built from it, so a rename path that is stored reads back
    // as the same bytes.
    if (!base::is_valid_utf8(mutation.rename_path->native()))
      return std::unexpected(std::string(state::invalid_utf8_path_text));
    value["rename_path"] = mutation.rename_path->string();
  }
  value["original_content"] = nullptr;
  if (mutation.original_content) {
    ORVANE_TRY(original, agents::agent_original::to_json(*mutation.original_content));
    value["original_content"] = std::move(*original);
  }
  return value;
}

std::expected<std::string, LifecycleError> serialize(const Mutation& mutation) {
  ORVANE_TRY(value, to_json(mutation));
  return as_text_result(base::compact_json(*value));
}

// Reads the form to_json writes. The center, the entry and the four texts of the first loop must
// be there; the other parts stay empty unless the object has a value for them. Fields are read one
// after another, and the first failure is returned without a partly filled mutation.
std::expected<Mutation, LifecycleError> mutation_from_json(const nlohmann::json& value) {
  if (!value.is_object()) return std::unexpected("invalid type: expected " + std::string(record_name));
  Mutation mutation;
  auto center = value.find("center");
  if (center == value.end()) return std::unexpected(missing("center"));
  ORVANE_TRY(skill, as_text_result(content_contracts::center_snapshot_from_json(*center)));
  mutation.center = std::move(*skill);
  auto entry = value.find("entry");
  if (entry == value.end()) return std::unexpected(missing("entry"));
  ORVANE_TRY(plan, as_text_result(agent_contracts::agent_entry_plan_from_json(base::json_fields::ordered_copy(*entry))));
  mutation.entry = std::move(*plan);
  // Each pair ties a key to the member it fills, so key and target must be changed together. The
  // order decides which error is reported: with both new_hash and fingerprint missing, the error
  // is about new_hash. Optional texts need the second loop because an initializer list holds a
  // single pair type.
  for (auto [key, field] : {std::pair{"new_hash", &mutation.new_hash},
                            std::pair{"expected_entry_hash", &mutation.expected_entry_hash},
                            std::pair{"expected_entry_identity", &mutation.expected_entry_identity},
                            std::pair{"fingerprint", &mutation.fingerprint}}) {
    ORVANE_TRY(text, required_text(value, key));
    *field = std::move(*text);
  }
  for (auto [key, field] : {std::pair{"expected_center_hash", &mutation.expected_center_hash},
                            std::pair{"candidate_item_id", &mutation.candidate_item_id},
                            std::pair{"candidate_revision", &mutation.candidate_revision}}) {
    ORVANE_TRY(text, optional_text(value, key));
    *field = std::move(*text);
  }
  if (const auto* content = present_field(value, "content")) {
    ORVANE_TRY(parsed, content::content_mutation_from_json(*content));
    mutation.content = std::move(*parsed);
  }
  if (const auto* replacement = present_field(value, "replacement")) {
    ORVANE_TRY(parsed, as_text_result(agents::replacement_from_json(*replacement)));
    mutation.replacement = std::move(*parsed);
  }
  if (const auto* backup = present_field(value, "backup")) {
    ORVANE_TRY(parsed, as_text_result(agents::entry_backup_from_json(*backup)));
    mutation.backup = std::move(*parsed);
  }
  if (const auto* creation = present_field(value, "creation")) {
    ORVANE_TRY(parsed, as_text_result(agents::entry_creation_from_json(*creation)));
    mutation.creation = std::move(*parsed);
  }
  // The text is dereferenced twice below: once for the result, which ORVANE_TRY has checked, and
  // once for the optional inside it. A null in the record thus leaves rename_path empty instead of
  // making an empty path.
  ORVANE_TRY(rename_path, optional_text(value, "rename_path"));
  if (*rename_path) mutation.rename_path = fs::path(**rename_path);
  if (const auto* original = present_field(value, "original_content")) {
    ORVANE_TRY(parsed, agents::agent_original::original_content_from_json(*original));
    mutation.original_content = std::move(*parsed);
  }
  return mutation;
}

std::expected<Mutation, LifecycleError> parse_mutation(std::string_view text) {
  ORVANE_TRY(value, as_text_result(base::strict_json(text)));
  return mutation_from_json(*value);
}

// Collects the centers, agents, paths, skill names and items that an unfinished resolution holds.
// It is worked out from the mutation alone, so a mutation read back from its record gives the same
// keys.
state::Scope scope(const Mutation& mutation) {
  state::Scope keys;
  // This assigns the whole scope, so it has to come before the inserts; placed after them it would
  // drop the keys already gathered.
  if (mutation.content) keys = content::content_scope(*mutation.content);
  keys.center_ids.insert(mutation.center.id);
  keys.agent_ids.insert(mutation.entry.agent_id);
  keys.paths.insert(mutation.entry.entry_path);
  // A rename holds both ends of the move: the entry path from above and the new path here. For a
  // rename to /home/u/skills/notes-2 it also holds the name key of "notes-2". A name that is empty
  // or not valid UTF-8 gives no name key, but its path is still held.
  if (mutation.rename_path) {
    keys.paths.insert(*mutation.rename_path);
    const std::string name = mutation.rename_path->filename().string();
    if (!name.empty() && base::is_valid_utf8(name)) keys.skill_name_keys.insert(content_contracts::name_key(name));
  }
  keys.skill_name_keys.insert(content_contracts::name_key(mutation.center.name));
  if (mutation.candidate_item_id) keys.item_ids.insert(*mutation.candidate_item_id);
  return keys;
}

}  // namespace orvane::persistence::lifecycle::agent_conflict
