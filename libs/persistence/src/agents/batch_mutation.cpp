/*
 * Turns a BatchMutation into the compact JSON text kept in its journal row, and reads such text
 * back. Writing joins two pieces per target: a fixed one, which the caller can keep in a
 * FixedTargetTexts between calls, and a changing one with what staging fills in. Each piece comes
 * from target_text when that can write it directly, else from a JSON value built here. Reading
 * takes strict JSON, then target by target, and last the staged identities, which need the targets
 * in place. The first failure ends either direction and is returned.
 */
#include "agents/batch_mutation.hpp"

#include <nlohmann/json.hpp>

#include "agents/staged_identities.hpp"
#include "agents/target_text.hpp"
#include "orvane/base/json.hpp"
#include "orvane/base/json_fields.hpp"
#include "orvane/base/try.hpp"

namespace orvane::persistence::agents::application_batch {

namespace fields = base::json_fields;
using nlohmann::ordered_json;

namespace {

constexpr std::string_view record_code = "invalid_application_record";

// The agent's original, written or read inside the record: its failure under the record's code.
template <class T, class E>
std::expected<T, base::Error> in_record(std::expected<T, E> result) {
  return failing_as(std::move(result),
                    [](const E& error) { return base::Error(std::string(record_code), error.message()); });
}

template <class T, class Write>
base::Result<ordered_json, AgentsError> optional_value(const std::optional<T>& value, Write write) {
  // An empty optional is written as null, so its key stays in the record; `write` is called on a
  // held value alone.
  if (!value) return ordered_json(nullptr);
  return write(*value);
}

// The fields of a target's record before "replacement", in the record's order.
base::Result<ordered_json, AgentsError> fixed_json(const BatchTarget& target) {
  // ordered_json keeps insertion order, so the order of these assignments is the order of the keys
  // in the stored text.
  ordered_json value;
  value["center"] = content_contracts::to_json(target.center);
  ORVANE_TRY(entry, agent_contracts::to_json(target.entry));
  value["entry"] = std::move(*entry);
  value["plan"] = agent_applications::to_json(target.plan);
  value["adoption"] = target.adoption ? agent_applications::to_json(*target.adoption) : ordered_json(nullptr);
  return value;
}

// The fields from "replacement" on, which staging fills in.
base::Result<ordered_json, AgentsError> changing_json(const BatchTarget& target) {
  ordered_json value;
  ORVANE_TRY(replacement, optional_value(target.replacement, [](const Replacement& r) { return agents::to_json(r); }));
  value["replacement"] = std::move(*replacement);
  ORVANE_TRY(backup, optional_value(target.backup, [](const EntryBackup& b) { return agents::to_json(b); }));
  value["backup"] = std::move(*backup);
  value["created_identity"] =
      target.created_identity ? state::links::to_json(*target.created_identity) : ordered_json(nullptr);
  ORVANE_TRY(creation, optional_value(target.creation, [](const EntryCreation& c) { return agents::to_json(c); }));
  value["creation"] = std::move(*creation);
  // Set before the test so that the key is present without an original too; the later assignment
  // replaces the value and leaves the key in its place.
  value["original"] = nullptr;
  if (target.original) {
    ORVANE_TRY(original, in_record(agents::agent_original::to_json(*target.original)));
    value["original"] = std::move(*original);
  }
  return value;
}

// "{...}" without its closing brace: the changing fields follow.
base::Result<std::string, AgentsError> fixed_text(const BatchTarget& target) {
  // An empty result means the target was not written directly, and the JSON value is built
  // instead. Either way the text must end without its closing brace, as `serialize` goes on with a
  // comma.
  if (auto direct = target_text::fixed_part(target)) return std::move(*direct);
  ORVANE_TRY(value, fixed_json(target));
  ORVANE_TRY(text, base::compact_json(*value));
  text->pop_back();
  return std::move(*text);
}

// The changing fields' "...}" without the opening brace.
base::Result<std::string, AgentsError> changing_text(const BatchTarget& target) {
  if (auto direct = target_text::changing_part(target)) return std::move(*direct);
  ORVANE_TRY(value, changing_json(target));
  ORVANE_TRY(text, base::compact_json(*value));
  // {"replacement":null,...} becomes "replacement":null,...}, whose last brace closes the one that
  // `fixed_text` left open.
  return text->substr(1);
}

using fields::present_field;

base::Result<BatchTarget, AgentsError> target_from_json(const nlohmann::json& value) {
  ORVANE_TRY_VOID(fields::require_object(value, "batch target", record_code));
  BatchTarget target;
  ORVANE_TRY(center, fields::require_field(value, "center", record_code));
  ORVANE_TRY(read_center, content_contracts::center_snapshot_from_json(**center));
  target.center = std::move(*read_center);
  ORVANE_TRY(entry, fields::require_field(value, "entry", record_code));
  ORVANE_TRY(read_entry, agent_contracts::agent_entry_plan_from_json(ordered_json(**entry)));
  target.entry = std::move(*read_entry);
  ORVANE_TRY(plan, fields::require_field(value, "plan", record_code));
  ORVANE_TRY(read_plan, agent_applications::application_plan_from_json(ordered_json(**plan)));
  target.plan = *read_plan;
  // From here on a key may be missing or null; both leave the optional empty.
  if (const auto* adoption = present_field(value, "adoption")) {
    ORVANE_TRY(read, agent_applications::same_content_adoption_from_json(ordered_json(*adoption)));
    target.adoption = std::move(*read);
  }
  if (const auto* replacement = present_field(value, "replacement")) {
    ORVANE_TRY(read, agents::replacement_from_json(*replacement));
    target.replacement = std::move(*read);
  }
  if (const auto* backup = present_field(value, "backup")) {
    ORVANE_TRY(read, agents::entry_backup_from_json(*backup));
    target.backup = std::move(*read);
  }
  if (const auto* identity = present_field(value, "created_identity")) {
    ORVANE_TRY(read, state::links::entry_identity_from_json(*identity));
    target.created_identity = *read;
  }
  if (const auto* creation = present_field(value, "creation")) {
    ORVANE_TRY(read, agents::entry_creation_from_json(*creation));
    target.creation = std::move(*read);
  }
  if (const auto* original = present_field(value, "original")) {
    ORVANE_TRY(read, in_record(agents::agent_original::original_content_from_json(*original)));
    target.original = std::move(*read);
  }
  return target;
}

}  // namespace

base::Result<std::string, AgentsError> serialize(const BatchMutation& mutation) {
  // An empty cache holds no text for any target, so the fixed parts are written anew and dropped
  // on return.
  FixedTargetTexts fixed;
  return serialize(mutation, fixed);
}

// The record is written piece by piece: the compact text of an object is its members' texts
// joined, so the pieces make the same bytes as the whole object would. The usual targets'
// pieces are written straight from the record; the others through their JSON values.
base::Result<std::string, AgentsError> serialize(const BatchMutation& mutation, FixedTargetTexts& fixed) {
  // The kept texts are matched by count alone, not compared with the targets. The caller must
  // therefore pass the same cache only while the targets, their order and their fixed fields stay
  // as they were.
  const bool reuse = fixed.texts.size() == mutation.targets.size();
  std::vector<std::string> texts;
  std::vector<std::string> changing_texts;
  if (!reuse) texts.reserve(mutation.targets.size());
  changing_texts.reserve(mutation.targets.size());
  for (const auto& target : mutation.targets) {
    if (!reuse) {
      ORVANE_TRY(text, fixed_text(target));
      texts.push_back(std::move(*text));
    }
    ORVANE_TRY(text, changing_text(target));
    changing_texts.push_back(std::move(*text));
  }
  ordered_json directories = ordered_json::array();
  for (const auto& directory : mutation.missing_directories) {
    ORVANE_TRY(text, recovery::path_string(directory));
    directories.push_back(std::move(*text));
  }
  ORVANE_TRY(fingerprint, base::compact_json(ordered_json(mutation.fingerprint)));
  const std::vector<std::string>& fixed_texts = reuse ? fixed.texts : texts;
  // The literal pieces below take 52 bytes (15 + 12 + 24 + 1), which 64 covers; each target adds
  // its two texts and up to two commas. The directory list is not counted, so a long one makes the
  // string grow.
  std::size_t size = 64 + fingerprint->size();
  for (std::size_t index = 0; index < changing_texts.size(); ++index)
    size += fixed_texts[index].size() + changing_texts[index].size() + 2;
  std::string out;
  out.reserve(size);
  out += "{\"fingerprint\":" + *fingerprint + ",\"targets\":[";
  for (std::size_t index = 0; index < changing_texts.size(); ++index) {
    if (index > 0) out.push_back(',');
    out += fixed_texts[index];
    out.push_back(',');
    out += changing_texts[index];
  }
  ORVANE_TRY(listed, base::compact_json(directories));
  out += "],\"missing_directories\":" + *listed + "}";
  // Kept only once the whole text is made: after an earlier failure the cache is as the caller
  // passed it.
  if (!reuse) fixed.texts = std::move(texts);
  return out;
}

base::Result<BatchMutation, AgentsError> parse_batch_mutation(std::string_view payload) {
  ORVANE_TRY(value, base::strict_json(payload, std::string_view::npos));
  ORVANE_TRY_VOID(fields::require_object(*value, "batch mutation", record_code));
  BatchMutation mutation;
  ORVANE_TRY(fingerprint, fields::require_string(*value, "fingerprint", record_code));
  mutation.fingerprint = std::move(*fingerprint);
  ORVANE_TRY(targets, fields::require_field(*value, "targets", record_code));
  // An empty array passes here; `operation_status` is where a record without targets is refused.
  if (!(*targets)->is_array()) return fields::refuse(record_code, "invalid type for field `targets`: expected an array");
  for (const auto& target : **targets) {
    ORVANE_TRY(read, target_from_json(target));
    mutation.targets.push_back(std::move(*read));
  }
  ORVANE_TRY(directories, fields::require_field(*value, "missing_directories", record_code));
  if (!(*directories)->is_array())
    return fields::refuse(record_code, "invalid type for field `missing_directories`: expected an array");
  // The stored order is kept, since `rollback` removes the directories in this order and needs the
  // deepest first.
  for (const auto& directory : **directories) {
    if (!directory.is_string())
      return fields::refuse(record_code, "invalid type for field `missing_directories`: expected a string");
    mutation.missing_directories.emplace_back(directory.get<std::string>());
  }
  // Runs last because it puts the listed identities into targets that must have been read already.
  ORVANE_TRY_VOID(staged_identities::take(*value, mutation));
  return mutation;
}

}  // namespace orvane::persistence::agents::application_batch
