/*
 * Converts subagent records to and from JSON. Most writers hand the record to the shared wire
 * layer, while the mutation and the operation are assembled by hand. Readers first match an object
 * against a list of keys, then convert the fields by position, and larger records reuse the
 * readers of the records they contain. The text entry points at the end parse strictly and then
 * call the matching reader. The first failure ends a conversion and is returned as an error, so no
 * partly filled record comes out.
 */
#include "orvane/subagents/subagent_records.hpp"

#include <limits>

#include <nlohmann/json.hpp>

#include "orvane/agent-contracts/record_codes.hpp"
#include "orvane/base/json.hpp"
#include "orvane/base/utf8.hpp"
#include "orvane/base/wire_json.hpp"
#include "orvane/subagents/subagent_records_wire.hpp"
#include "record_json.hpp"

namespace orvane::subagents {

namespace fs = std::filesystem;
using detail::Json;

namespace detail {

std::expected<Json, base::Error> path_json(const fs::path& path) {
  // A native path may hold arbitrary bytes, and nlohmann's `dump` throws by default on a string
  // that is not UTF-8. Refusing here turns that into an ordinary error before the value enters a
  // document.
  if (!base::is_valid_utf8(path.native())) {
    return std::unexpected(base::Error(std::string(agent_contracts::invalid_path_text_code),
                                       std::string(agent_contracts::invalid_path_text_message)));
  }
  return Json(path.native());
}

}  // namespace detail

namespace {

// Reads a "before" or "after" side: missing (nullptr) and null are none.
template <typename Read>
auto optional_side(const Json* value, Read read)
    -> std::expected<std::optional<typename decltype(read(*value))::value_type>, base::Error> {
  using Record = typename decltype(read(*value))::value_type;
  // The pointer test must stay first, since `is_null` dereferences it. The `decltype` uses in the
  // signature are never evaluated, so they are harmless for a null pointer.
  if (value == nullptr || value->is_null()) return std::optional<Record>{};
  ORVANE_TRY(record, read(*value));
  return std::optional<Record>(std::move(*record));
}

// Wraps the reader of another library so that its errors carry the state-invalid form used here,
// and so that it fits as the element reader for an installation's `files`.
std::expected<NativeConfigFile, base::Error> native_file_from_json(const Json& value) {
  auto file = agent_contracts::native_config_file_from_json(value);
  if (!file) return std::unexpected(detail::as_state_invalid(file.error()));
  return std::move(*file);
}

template <typename Record, typename Read>
std::expected<Record, base::Error> read_text(std::string_view text, Read read) {
  // The limit is the largest `size_t`, so in practice it never cuts a text off. A parse failure is
  // converted to the state-invalid form, while an error from `read` passes through unchanged.
  auto value = base::strict_json_ordered(text, std::numeric_limits<std::size_t>::max());
  if (!value) return std::unexpected(detail::as_state_invalid(value.error()));
  return read(*value);
}

}  // namespace

Json to_json(const SubagentSkillReference& reference) { return base::wire::write(reference); }

Json to_json(const Subagent& subagent) { return base::wire::write(subagent); }

// Can fail, unlike the writers of definitions above. The forms that contain installations (the
// state, the installation change and the mutation) return `expected` for the same reason.
std::expected<Json, base::Error> to_json(const SubagentInstallation& installation) { return base::wire::write(installation); }

std::expected<Json, base::Error> to_json(const SubagentsState& state) { return base::wire::write(state); }

Json to_json(const SubagentChange& change) { return base::wire::write(change); }

std::expected<Json, base::Error> to_json(const SubagentInstallationChange& change) { return base::wire::write(change); }

std::expected<Json, base::Error> to_json(const NativeConfigChange& change) { return base::wire::write(change); }

// The keys here are snake_case, unlike the camelCase of the operation below, and must stay equal
// to the ones `subagent_mutation_from_json` looks for.
std::expected<Json, base::Error> to_json(const SubagentMutation& mutation) {
  ORVANE_TRY(installations, base::wire::write(mutation.installations));
  // Starts as an object, not as a default value, which would be null: a mutation without sets must
  // write `{}`, because the reader refuses anything but an object.
  Json sets = Json::object();
  for (const auto& [id, set] : mutation.installation_sets) {
    ORVANE_TRY(items, base::wire::write(set));
    sets[id] = std::move(*items);
  }
  Json out = Json::object();
  out["subagents"] = base::wire::write(mutation.subagents);
  out["installations"] = std::move(*installations);
  out["observed_subagents"] = base::wire::write(mutation.observed_subagents);
  out["installation_sets"] = std::move(sets);
  return out;
}

Json to_json(const SubagentOperation& operation) {
  Json out = Json::object();
  out["operationId"] = operation.operation_id;
  out["state"] = agent_applications::to_string(operation.state);
  out["cleanupPending"] = operation.cleanup_pending;
  // An empty id list is written as `[]`, so the key is present in any case.
  out["subagentIds"] = operation.subagent_ids;
  out["agentIds"] = operation.agent_ids;
  return out;
}

std::expected<SubagentSkillReference, base::Error> subagent_skill_reference_from_json(const Json& value) {
  constexpr std::array<std::string_view, 1> keys = {"nameKey"};
  // `record_fields` returns pointers in the order of `keys`, so index i in `fields` belongs to
  // `keys[i]`. In this form the keys are required, which is why the pointers are dereferenced
  // without a null test.
  ORVANE_TRY(fields, detail::record_fields(value, keys, "a subagent skill reference"));
  ORVANE_TRY(name_key, detail::text(*(*fields)[0], keys[0]));
  return SubagentSkillReference{std::move(*name_key)};
}

std::expected<Subagent, base::Error> subagent_from_json(const Json& value) {
  // The order of this list fixes the indexes below: "revision" is entry 4, so field 4 is read as
  // an unsigned number and errors name `keys[4]`. Inserting a key in the middle shifts the later
  // indexes.
  constexpr std::array<std::string_view, 6> keys = {"id", "name", "description", "rolePrompt", "revision", "members"};
  ORVANE_TRY(fields, detail::record_fields(value, keys, "a subagent"));
  ORVANE_TRY(id, detail::text(*(*fields)[0], keys[0]));
  ORVANE_TRY(name, detail::text(*(*fields)[1], keys[1]));
  ORVANE_TRY(description, detail::text(*(*fields)[2], keys[2]));
  ORVANE_TRY(role_prompt, detail::text(*(*fields)[3], keys[3]));
  ORVANE_TRY(revision, detail::unsigned_number(*(*fields)[4], keys[4]));
  ORVANE_TRY(members, detail::list(*(*fields)[5], keys[5], subagent_skill_reference_from_json));
  // The values are passed by position. Four of them are strings, so swapping two would still
  // compile and silently mix up the fields.
  return Subagent{std::move(*id), std::move(*name), std::move(*description), std::move(*role_prompt), *revision,
                  std::move(*members)};
}

std::expected<SubagentInstallation, base::Error> subagent_installation_from_json(const Json& value) {
  constexpr std::array<std::string_view, 5> keys = {"subagentId", "agentId", "revision", "homePath", "files"};
  ORVANE_TRY(fields, detail::record_fields(value, keys, "a subagent installation"));
  ORVANE_TRY(subagent_id, detail::text(*(*fields)[0], keys[0]));
  ORVANE_TRY(agent_id, detail::text(*(*fields)[1], keys[1]));
  ORVANE_TRY(revision, detail::unsigned_number(*(*fields)[2], keys[2]));
  ORVANE_TRY(home, detail::text(*(*fields)[3], keys[3]));
  ORVANE_TRY(files, detail::list(*(*fields)[4], keys[4], native_file_from_json));
  // The home path is taken from the text as it stands; whether it exists is not looked at here.
  return SubagentInstallation{std::move(*subagent_id), std::move(*agent_id), *revision, fs::path(std::move(*home)),
                              std::move(*files)};
}

std::expected<SubagentsState, base::Error> subagents_state_from_json(const Json& value) {
  constexpr std::array<std::string_view, 2> keys = {"subagents", "installations"};
  ORVANE_TRY(fields, detail::record_fields(value, keys, "a subagent state"));
  ORVANE_TRY(subagents, detail::list(*(*fields)[0], keys[0], subagent_from_json));
  ORVANE_TRY(installations, detail::list(*(*fields)[1], keys[1], subagent_installation_from_json));
  // The two lists are read independently: an installation whose subagent id is missing from the
  // first list is still accepted here.
  return SubagentsState{std::move(*subagents), std::move(*installations)};
}

std::expected<SubagentChange, base::Error> subagent_change_from_json(const Json& value) {
  constexpr std::array<std::string_view, 2> keys = {"before", "after"};
  // The final 0 lets both keys be missing, so the field pointers may be null and must go through
  // `optional_side`. `{"after": {...}}` reads as a creation, with `before` empty, and `{}` reads
  // as a change with neither side.
  ORVANE_TRY(fields, detail::record_fields(value, keys, "a subagent change", 0));
  ORVANE_TRY(before, optional_side((*fields)[0], subagent_from_json));
  ORVANE_TRY(after, optional_side((*fields)[1], subagent_from_json));
  return SubagentChange{std::move(*before), std::move(*after)};
}

std::expected<SubagentInstallationChange, base::Error> subagent_installation_change_from_json(const Json& value) {
  constexpr std::array<std::string_view, 2> keys = {"before", "after"};
  // As with subagent changes, both sides may be missing. A change without an after side stands for
  // a removal, which `revalidate` in the commands skips.
  ORVANE_TRY(fields, detail::record_fields(value, keys, "a subagent installation change", 0));
  ORVANE_TRY(before, optional_side((*fields)[0], subagent_installation_from_json));
  ORVANE_TRY(after, optional_side((*fields)[1], subagent_installation_from_json));
  return SubagentInstallationChange{std::move(*before), std::move(*after)};
}

std::expected<SubagentMutation, base::Error> subagent_mutation_from_json(const Json& value) {
  constexpr std::array<std::string_view, 4> keys = {"subagents", "installations", "observed_subagents",
                                                    "installation_sets"};
  ORVANE_TRY(fields, detail::record_fields(value, keys, "a subagent mutation"));
  ORVANE_TRY(subagents, detail::list(*(*fields)[0], keys[0], subagent_change_from_json));
  ORVANE_TRY(installations, detail::list(*(*fields)[1], keys[1], subagent_installation_change_from_json));
  ORVANE_TRY(observed, detail::list(*(*fields)[2], keys[2], subagent_from_json));
  const Json& sets_json = *(*fields)[3];
  // Checked by hand because this field is a map from id to a list, which `detail::list` does not
  // cover.
  if (!sets_json.is_object()) return detail::refuse("invalid type for `installation_sets`: expected an object");
  std::map<std::string, std::vector<SubagentInstallation>> sets;
  for (const auto& [id, set] : sets_json.items()) {
    // Errors are reported under "installation_sets" for any of the sets; the id of the failing one
    // is not added here.
    ORVANE_TRY(items, detail::list(set, keys[3], subagent_installation_from_json));
    sets[id] = std::move(*items);
  }
  return SubagentMutation{std::move(*subagents), std::move(*installations), std::move(*observed), std::move(sets)};
}

std::expected<Subagent, base::Error> read_subagent(std::string_view text) {
  // The record type has to be named, since it appears only in the return type of `read_text` and
  // cannot be deduced from the reader.
  return read_text<Subagent>(text, subagent_from_json);
}

std::expected<SubagentInstallation, base::Error> read_subagent_installation(std::string_view text) {
  return read_text<SubagentInstallation>(text, subagent_installation_from_json);
}

std::expected<SubagentsState, base::Error> read_subagents_state(std::string_view text) {
  return read_text<SubagentsState>(text, subagents_state_from_json);
}

std::expected<SubagentMutation, base::Error> read_subagent_mutation(std::string_view text) {
  return read_text<SubagentMutation>(text, subagent_mutation_from_json);
}

}  // namespace orvane::subagents
