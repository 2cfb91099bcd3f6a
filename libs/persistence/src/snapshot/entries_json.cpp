/*
 * Turns an entries plan into JSON for the journal and reads it back. Writing goes from each target
 * through its change to a record, and the records are then joined with the directories, forgotten
 * relations and problems. There are two writers: to_json builds one tree, and to_text builds the
 * same members in the same order as text, without holding every target's tree at once.
 * entries_from_json goes the other way and stops at the first value that breaks the expected
 * shape. Key names and case names are shared by writers and readers, so a change to one side needs
 * the same change on the other.
 */
#include <nlohmann/json.hpp>

#include <vector>

#include "orvane/base/error_cause.hpp"
#include "orvane/base/json.hpp"
#include "orvane/base/json_fields.hpp"
#include "orvane/base/thread_start.hpp"
#include "orvane/base/try.hpp"
#include "snapshot/snapshot_error.hpp"
#include "snapshot/entries.hpp"
#include "snapshot/parallel_steps.hpp"
#include "snapshot/journal_json.hpp"

namespace orvane::persistence::snapshot::snapshot_import::entries {
namespace {

namespace fs = std::filesystem;
namespace em = agents;
using nlohmann::ordered_json;
using journal_json::code;
using journal_json::in_record;
using journal_json::invalid;
using journal_json::texts;
namespace fields = base::json_fields;

// Writes a change as an object with one key that names its case, such as {"Keep": ...};
// change_from_json tells the cases apart by that key alone. The last branch takes whatever is left
// with std::get, which throws for a case other than Remove, so a new kind of change needs its own
// branch here and in the reader.
std::expected<ordered_json, SnapshotError> change_json(const EntryChange& change) {
  ordered_json object = ordered_json::object();
  if (const auto* keep = std::get_if<EntryChange::Keep>(&change.value)) {
    object["Keep"] = state::links::to_json(keep->identity);
  } else if (const auto* create = std::get_if<EntryChange::Create>(&change.value)) {
    ORVANE_TRY(value, em::to_json(create->creation));
    object["Create"] = std::move(*value);
  } else if (const auto* replace = std::get_if<EntryChange::Replace>(&change.value)) {
    ORVANE_TRY(value, em::to_json(replace->replacement));
    object["Replace"] = std::move(*value);
  } else {
    const auto& remove = std::get<EntryChange::Remove>(change.value);
    // Null stands for a removal without a backup, which is what planning records when the stored
    // entry was not on disk. With a backup, the null is overwritten by the backup's record.
    object["Remove"] = nullptr;
    if (remove.backup) {
      ORVANE_TRY(value, em::to_json(*remove.backup));
      object["Remove"] = std::move(*value);
    }
  }
  return object;
}

// Runs a record reader that takes the plain json type on a value of the ordered type. The
// conversion copies the value and gives up its key order, so this suits readers that look fields
// up by name. The reader's error type E is deduced from the function passed in.
template <class T, class E>
std::expected<T, SnapshotError> step_record(const ordered_json& value, std::expected<T, E> (*read)(const nlohmann::json&)) {
  ORVANE_TRY(record, in_record(read(nlohmann::json(value))));
  return std::move(*record);
}

std::expected<EntryChange, SnapshotError> change_from_json(const ordered_json& value) {
  // Exactly one key is allowed: {} and {"Keep": ..., "Create": ...} are both refused, as neither
  // says which single change was planned. The check also makes begin() below valid to read.
  if (!value.is_object() || value.size() != 1) return std::unexpected(invalid("an entry change needs one case"));
  const auto only = value.begin();
  const std::string& name = only.key();
  const ordered_json& body = only.value();
  if (name == "Keep") {
    ORVANE_TRY(identity, step_record<state::EntryIdentity>(body, state::links::entry_identity_from_json));
    return EntryChange{EntryChange::Keep{*identity}};
  }
  if (name == "Create") {
    ORVANE_TRY(creation, step_record<EntryCreation>(body, em::entry_creation_from_json));
    return EntryChange{EntryChange::Create{std::move(*creation)}};
  }
  if (name == "Replace") {
    ORVANE_TRY(replacement, step_record<Replacement>(body, em::replacement_from_json));
    return EntryChange{EntryChange::Replace{std::move(*replacement)}};
  }
  if (name == "Remove") {
    // Null has to be caught before the backup reader runs, since it means a removal with nothing
    // backed up and not a damaged backup.
    if (body.is_null()) return EntryChange{EntryChange::Remove{std::nullopt}};
    ORVANE_TRY(backup, step_record<EntryBackup>(body, em::entry_backup_from_json));
    return EntryChange{EntryChange::Remove{std::move(*backup)}};
  }
  return std::unexpected(invalid("unknown entry change " + name));
}

// Reads the fields one after another, and the first one that is missing or malformed ends the
// whole read with its error. The partly filled target is then dropped, so a caller gets a complete
// target or none.
std::expected<EntryTarget, SnapshotError> target_from_json(const ordered_json& value) {
  if (!value.is_object()) return std::unexpected(invalid("an entry target must be an object"));
  EntryTarget target;
  ORVANE_TRY(key, fields::require_string(value, "skill_key", code, texts));
  target.skill_key = std::move(*key);
  ORVANE_TRY(entry, fields::require_field(value, "entry", code));
  ORVANE_TRY(plan, in_record(agent_contracts::agent_entry_plan_from_json(**entry)));
  target.entry = std::move(*plan);
  ORVANE_TRY(hash, fields::require_string(value, "hash", code, texts));
  target.hash = std::move(*hash);
  ORVANE_TRY(change_value, fields::require_field(value, "change", code));
  ORVANE_TRY(change, change_from_json(**change_value));
  target.change = std::move(*change);
  // The path stays unset when no present value is found. Planning leaves it unset for a link that
  // had no stored entry before, and sets it to the old target for one that had.
  if (const auto* before = fields::present_field(value, "before_target")) {
    ORVANE_TRY(text, fields::read_string(*before, "before_target", code, texts));
    target.before_target = fs::path(std::move(*text));
  }
  return target;
}

// Handed to sharing_threads with the number of targets when each_target picks its thread count. It
// affects how the work is shared out and not the records or their order.
constexpr std::size_t parallel_floor = 256;

// Builds the tree for one target from that target alone. each_target runs this on several threads
// at once, so it must go on using no shared state that it changes.
std::expected<ordered_json, SnapshotError> target_json(const EntryTarget& target) {
  ORVANE_TRY(entry, agent_contracts::to_json(target.entry));
  ORVANE_TRY(change, change_json(target.change));
  ordered_json object = ordered_json::object();
  object["skill_key"] = target.skill_key;
  object["entry"] = std::move(*entry);
  object["hash"] = target.hash;
  object["change"] = std::move(*change);
  // The key is written even without a path, so a target's record has the same five keys in the
  // same order whichever way it was planned.
  object["before_target"] = nullptr;
  if (target.before_target) object["before_target"] = target.before_target->native();
  return object;
}

// Each target's record, built on a few threads for a large library (the journal is written
// whole after each step, and a record is a tree of a few dozen values), kept in the targets' order.
template <class Record>
std::expected<std::vector<Record>, SnapshotError> each_target(const std::vector<EntryTarget>& targets,
                                                              std::expected<Record, SnapshotError> (*build)(const EntryTarget&)) {
  // The vector gets its full size before the threads start and is not resized while they run. Each
  // step assigns only its own slot, so the steps need no lock, and record 7 lands in slot 7
  // however the threads are timed.
  std::vector<Record> records(targets.size());
  const unsigned threads = base::sharing_threads(targets.size(), parallel_floor, parallel::most_threads);
  ORVANE_TRY_VOID(parallel::each_index(targets.size(), threads,
                                       [&](std::size_t index) -> std::expected<void, SnapshotError> {
                                         ORVANE_TRY(record, build(targets[index]));
                                         records[index] = std::move(*record);
                                         return {};
                                       }));
  return records;
}

// Makes the tree and its text within one step, so the tree is freed as soon as the text exists and
// the printing is shared among the threads too.
std::expected<std::string, SnapshotError> target_text(const EntryTarget& target) {
  ORVANE_TRY(value, target_json(target));
  return base::compact_json(*value);
}

// The record of everything but the targets.
std::expected<ordered_json, SnapshotError> rest_json(const Entries& entries) {
  ordered_json directories = ordered_json::array();
  for (const auto& directory : entries.directories) {
    ORVANE_TRY(value, em::to_json(directory));
    directories.push_back(std::move(*value));
  }
  ordered_json relations = ordered_json::array();
  // Each relation becomes a pair in the fixed order agent id, then skill key. entries_from_json
  // relies on the position, as the pair carries no names.
  for (const auto& [agent_id, key] : entries.forgotten_relations) relations.push_back(ordered_json::array({agent_id, key}));
  ordered_json problems = ordered_json::array();
  for (const auto& problem : entries.problems) problems.push_back(sync_contracts::to_json(problem));

  // These three members are set even when their arrays are empty. to_text depends on that: it puts
  // a comma before them, which would be invalid JSON if nothing followed.
  ordered_json object = ordered_json::object();
  object["directories"] = std::move(directories);
  object["forgotten_relations"] = std::move(relations);
  object["problems"] = std::move(problems);
  return object;
}

}  // namespace

std::expected<ordered_json, SnapshotError> to_json(const Entries& entries) {
  ORVANE_TRY(targets, each_target<ordered_json>(entries.targets, target_json));
  ORVANE_TRY(rest, rest_json(entries));
  ordered_json object = ordered_json::object();
  object["targets"] = ordered_json::array();
  // Moves the finished vector in as the array's storage instead of appending record by record.
  // get_ref throws unless the value already holds an array, so the empty array must be assigned
  // first.
  object["targets"].get_ref<ordered_json::array_t&>() = std::move(*targets);
  for (auto& [key, value] : rest->items()) object[key] = std::move(value);
  return object;
}

std::expected<std::string, SnapshotError> to_text(const Entries& entries) {
  ORVANE_TRY(targets, each_target<std::string>(entries.targets, target_text));
  ORVANE_TRY(rest, rest_json(entries));
  ORVANE_TRY(rest_text, base::compact_json(*rest));
  // Room for the fixed characters: 12 for the opening {"targets":[ and 2 for the closing bracket
  // and comma, less the brace dropped from the rest. Together with one comma per target in the
  // loop below, the text fits without growing again.
  std::size_t size = rest_text->size() + 16;
  for (const auto& target : *targets) size += target.size() + 1;
  std::string text;
  text.reserve(size);
  text += "{\"targets\":[";
  // Commas go between records only. Two targets A and B give {"targets":[A,B], and no targets give
  // {"targets":[], before the other members follow.
  for (std::size_t index = 0; index < targets->size(); ++index) {
    if (index != 0) text += ',';
    text += (*targets)[index];
  }
  text += "],";
  text.append(*rest_text, 1);  // the rest's members, after its opening brace
  return text;
}

// Rebuilds the plan from what to_json or to_text wrote. Targets keep their array order, which
// matters because planning passes each target's position to the preparation of its change.
std::expected<Entries, SnapshotError> entries_from_json(const ordered_json& value) {
  if (!value.is_object()) return std::unexpected(invalid("`entries` must be an object"));
  Entries entries;
  ORVANE_TRY(targets, fields::require_array(value, "targets", code, texts));
  for (const auto& item : **targets) {
    ORVANE_TRY(target, target_from_json(item));
    entries.targets.push_back(std::move(*target));
  }
  ORVANE_TRY(directories, fields::require_array(value, "directories", code, texts));
  for (const auto& item : **directories) {
    ORVANE_TRY(directory, step_record<OwnedDirectory>(item, em::owned_directory_from_json));
    entries.directories.push_back(std::move(*directory));
  }
  // Unlike the targets and directories, this list is looked up first, and when it is not found the
  // relations simply stay empty.
  if (const auto* found = fields::find_field(value, "forgotten_relations")) {
    ORVANE_TRY(relations, fields::read_array(*found, "forgotten_relations", code, texts));
    for (const auto& pair : **relations) {
      // The size and both types are checked before the strings are taken, so ["agent"], ["agent",
      // 1] and a pair with a third element all give an error rather than an exception from get.
      if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
        return std::unexpected(invalid("a forgotten relation is an agent id and a skill key"));
      entries.forgotten_relations.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
    }
  }
  ORVANE_TRY(problems, journal_json::problems_field(value));
  entries.problems = std::move(*problems);
  return entries;
}

}  // namespace orvane::persistence::snapshot::snapshot_import::entries
