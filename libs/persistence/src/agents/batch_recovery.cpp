// Undoing, answering again and recovering application requests from their journal rows.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "agents/application_rows.hpp"
#include "agents/batch_steps.hpp"
#include "orvane/base/try.hpp"
#include "orvane/content-contracts/skill_name.hpp"
#include "agents/agent_root.hpp"
#include "agents/application_batch_steps.hpp"
#include "orvane/persistence/agents/agents_error.hpp"
#include "orvane/persistence/state/directory_links.hpp"
#include "orvane/persistence/state/state_error.hpp"
#include "orvane/persistence/state/working_folders.hpp"
#include "state/database/journal_handlers.hpp"
#include "state/database/repeated_request.hpp"

namespace orvane::persistence::agents::application_batch {

namespace fs = std::filesystem;
using agent_applications::application_recovery_required_code;
using agent_applications::application_state_invalid_code;
using agent_applications::set_skill_applications_kind;
using Kind = ApplicationPlan::Kind;

namespace {

// The answer when the disk or a row is not what the record says: the step stops there instead of
// changing an entry it cannot account for.
std::unexpected<AgentsError> recovery_required() {
  return std::unexpected(application_code(application_recovery_required_code));
}

// Where a target without a step record put the entry it moved aside.
fs::path staged_entry(const fs::path& content, std::string_view request_id, std::size_t position) {
  // With content "/lib", request "r1" and position 2 this is "/lib/.entries/r1/2/entry". The
  // position is the target's index in the record, so the order of the targets must not change
  // between staging and recovery.
  return content / ".entries" / std::string(request_id) / std::to_string(position) / "entry";
}

// Names the entry a failing step was about, so that a recovery report points at it.
base::Result<void, AgentsError> at_entry(base::Result<void, AgentsError> result, const fs::path& entry) {
  // The code stays as it was, so callers that test it are not affected; the message "denied"
  // becomes "denied: /path/of/entry".
  if (result) return result;
  return std::unexpected(base::Error(std::string(result.error().code()),
                                     std::string(result.error().message()) + ": " + entry.string()));
}

// With flags 0 the rename replaces an existing file or link at `to`, so the caller has to deal
// with a taken destination first.
base::Result<void, AgentsError> plain_rename(const fs::path& from, const fs::path& to, const base::FileSystem& files) {
  return state::system_result(files.renameat2(AT_FDCWD, from, AT_FDCWD, to, 0));
}

// Undoes a target that has no creation, replacement or backup record. What was done is worked out
// from the disk: whether the entry moved aside is still in staging, and whether something stands
// at the entry's path.
base::Result<void, AgentsError> rollback_unrecorded(const fs::path& content, std::string_view request_id,
                                                    const BatchTarget& target, std::size_t position,
                                                    const base::FileSystem& files) {
  const fs::path& entry = target.entry.entry_path;
  const fs::path saved = staged_entry(content, request_id, position);
  ORVANE_TRY(saved_exists, state::links::exists(saved, files));
  ORVANE_TRY(entry_taken, state::links::exists(entry, files));
  if (*saved_exists) {
    if (*entry_taken) {
      // A taken entry beside a saved one is accepted for RetargetManaged alone, as the new link in
      // the old one's place. It must still lead to the planned target before it is removed;
      // otherwise the saved entry stays in staging and recovery is required.
      if (target.plan.kind != Kind::RetargetManaged) return recovery_required();
      ORVANE_TRY_VOID(remove_expected_link(entry, target.entry.target_path, files));
    }
    return plain_rename(saved, entry, files);
  }
  // With nothing saved, these two kinds are the ones that may have left a new link to take away;
  // for the others there is nothing to undo.
  if (target.plan.kind != Kind::Enable && target.plan.kind != Kind::RepairMissing) return {};
  if (!*entry_taken) return {};
  // Without a recorded identity the link cannot be told from one that somebody else put there, so
  // it is left alone.
  if (!target.created_identity) return recovery_required();
  ORVANE_TRY(identity, state::links::identity(entry, files));
  // An entry at the same path with another identity is not the one this request recorded, even if
  // it leads to the same target.
  if (*identity != *target.created_identity) return recovery_required();
  return remove_expected_link(entry, target.entry.target_path, files);
}

base::Result<void, AgentsError> remove_empty_directory(const fs::path& directory, const base::FileSystem& files) {
  auto removed = files.unlinkat(AT_FDCWD, directory, AT_REMOVEDIR);
  if (removed) return {};
  const int error = removed.error().value();
  // ENOENT means the directory is gone already, as when a rollback runs a second time. ENOTEMPTY
  // and EEXIST both report a directory that still holds something; it stays, and that is no
  // failure.
  if (error == ENOENT || error == ENOTEMPTY || error == EEXIST) return {};
  return std::unexpected(state::system_failure(error));
}

base::Result<std::optional<state::JournalRow>, AgentsError> read_row(const state::ManagedStorage& storage,
                                                                     std::string_view id) {
  ORVANE_TRY(held, rows_connection(storage));
  ORVANE_TRY(statement, Sql::prepare(held->connection(), "SELECT kind, state, payload FROM mutations WHERE id = ?1"));
  statement->bind(1, id);
  ORVANE_TRY(row, Sql::step(*statement));
  // An unknown id is an empty result, not an error; the callers decide what it means.
  if (!*row) return std::optional<state::JournalRow>();
  return std::optional<state::JournalRow>(state::JournalRow{std::string(id), statement->column_text(0),
                                                            statement->column_text(1), statement->column_text(2)});
}

// Carries a committed request forward instead of undoing it. The links come first, then the
// staging is finished, then the state is written and the anchors are removed. A failure before the
// state is written leaves the row "committed", so the next recovery goes through the same steps
// again.
base::Result<void, AgentsError> recover_committed(const state::ManagedStorage& storage, const state::JournalRow& row,
                                                  BatchMutation& mutation) {
  const auto& files = storage.file_system();
  for (std::size_t position = 0; position < mutation.targets.size(); ++position) {
    const auto& target = mutation.targets[position];
    // A plan that places no link has nothing to redo in this loop.
    if (!places_link(target.plan)) continue;
    // The working folder the links lead to (a row of an earlier layout leads into the store).
    if (target.entry.target_path.lexically_normal() ==
        storage.working_path(target.center.id, target.center.artifact_hash).lexically_normal())
      ORVANE_TRY_VOID(state::working_folders::seed(storage, target.center.id, target.center.artifact_hash));
    // The root is checked before anything under it is touched. A step record knows how to finish
    // its own work; a target with neither creation nor replacement goes to `creation::recover`,
    // which may change `mutation` and store it. The lambda gathers the failures of these steps so
    // that `at_entry` can add the path to them.
    auto redone = [&]() -> base::Result<void, AgentsError> {
      ORVANE_TRY_VOID(agent_root::validate_agent_root(target.entry.home_path, target.entry.root_path, files));
      if (target.creation) return target.creation->recover_committed(files);
      if (target.replacement) return target.replacement->recover_committed(files);
      return creation::recover(storage, row.id, mutation, position);
    }();
    ORVANE_TRY_VOID(at_entry(std::move(redone), target.entry.entry_path));
  }
  ORVANE_TRY_VOID(finish(storage.content_root(), row.id, mutation.targets, files));
  ORVANE_TRY_VOID(steps::write_state(storage, row.id, "completed"));
  // Comes after "completed": if it is cut short, `recover_row` runs it again for a completed row.
  return cleanup_anchors(mutation.targets, files);
}

}  // namespace

base::Result<void, AgentsError> remove_expected_link(const fs::path& entry, const fs::path& target,
                                                     const base::FileSystem& files) {
  ORVANE_TRY(present, state::links::exists(entry, files));
  // A missing entry counts as removed, so an undo that was interrupted can be repeated.
  if (!*present) return {};
  ORVANE_TRY(points, state::redirect_points_to(entry, target, files));
  if (!*points) return recovery_required();
  return state::links::remove_entity(entry, files);
}

base::Result<void, AgentsError> rollback(const fs::path& content, std::string_view request_id,
                                         const BatchMutation& mutation, const base::FileSystem& files) {
  // The test compares before it decrements, so three targets are visited as 2, 1, 0 and an empty
  // list not at all, without the unsigned index wrapping inside the loop. Going backwards undoes
  // the last target first.
  for (std::size_t position = mutation.targets.size(); position-- > 0;) {
    const auto& target = mutation.targets[position];
    auto undone = [&]() -> base::Result<void, AgentsError> {
      ORVANE_TRY_VOID(agent_root::validate_agent_root(target.entry.home_path, target.entry.root_path, files));
      // The first record present decides, in this order; `rollback_unrecorded` serves a target
      // that has none of the three.
      if (target.creation) return target.creation->rollback(files);
      if (target.replacement) return target.replacement->rollback(files);
      if (target.backup) return target.backup->rollback(files);
      return rollback_unrecorded(content, request_id, target, position, files);
    }();
    // The first failure ends the rollback: targets of lower position, the directories and the
    // staging are left for a later run.
    ORVANE_TRY_VOID(at_entry(std::move(undone), target.entry.entry_path));
  }
  // Follows the entries, because a directory that still holds one is not empty and would stay. The
  // list is deepest first, so a parent is tried after its children are gone.
  for (const auto& directory : mutation.missing_directories) ORVANE_TRY_VOID(remove_empty_directory(directory, files));
  return finish_staging(content, request_id, files);
}

base::Result<std::optional<std::string>, AgentsError> completed_request_kind(const state::ManagedStorage& storage,
                                                                             std::string_view request_id,
                                                                             std::string_view fingerprint,
                                                                             std::string_view kind) {
  // The row may be empty; it is handed on as it is, together with a reader that takes the
  // fingerprint out of the stored payload for the comparison.
  ORVANE_TRY(row, read_row(storage, request_id));
  return state::completed_request<base::Error>(*row, kind, fingerprint,
                                               [](std::string_view payload) -> base::Result<std::string, AgentsError> {
                                                 ORVANE_TRY(mutation, parse_batch_mutation(payload));
                                                 return std::move(mutation->fingerprint);
                                               });
}

base::Result<std::optional<ApplicationOperation>, AgentsError> operation_status(const state::ManagedStorage& storage,
                                                                                std::string_view request_id) {
  ORVANE_TRY(row, read_row(storage, request_id));
  // A request of another kind is answered like an unknown id, before its payload is read as a
  // batch.
  if (!*row || (*row)->kind != set_skill_applications_kind) return std::optional<ApplicationOperation>();
  ORVANE_TRY(mutation, parse_batch_mutation((*row)->payload));
  // `front()` below needs at least one target.
  if (mutation->targets.empty()) return std::unexpected(application_code(application_state_invalid_code));
  const auto state = agent_applications::parse_application_operation_state((*row)->state);
  if (!state)
    return std::unexpected(base::Error("invalid_application_record", "unknown variant `" + (*row)->state +
                                                                         "`, expected one of `prepared`, `committed`, "
                                                                         "`completed`, `rolled_back`"));
  // The operation's center is taken from the first target, while the agents are listed from each
  // target in the record's order.
  ApplicationOperation operation{std::string(request_id), mutation->targets.front().center.id, {}, *state};
  for (const auto& target : mutation->targets) operation.agent_ids.push_back(target.entry.agent_id);
  return std::optional<ApplicationOperation>(std::move(operation));
}

// Picks the direction from the row's state: "prepared" is undone, "committed" is finished,
// "completed" has its anchors cleaned up, and other states need no work.
base::Result<void, AgentsError> recover_row(const state::ManagedStorage& storage, const state::JournalRow& row) {
  ORVANE_TRY(mutation, parse_batch_mutation(row.payload));
  if (row.state == "prepared") {
    ORVANE_TRY_VOID(rollback(storage.content_root(), row.id, *mutation, storage.file_system()));
    ORVANE_TRY_VOID(rollback_originals(storage, *mutation));
    // Written after both rollbacks have succeeded; until then the row stays "prepared" and is
    // undone again by the next recovery.
    return steps::write_state(storage, row.id, "rolled_back");
  }
  if (row.state == "completed") return cleanup_anchors(mutation->targets, storage.file_system());
  if (row.state == "committed") return recover_committed(storage, row, *mutation);
  return {};
}

namespace creation {

// Makes sure that a committed target's link exists, for a target without a step record. A link
// that is there already must be the recorded one; a missing one is made again, and its new
// identity is stored in both the managed entry and the journal payload.
base::Result<void, AgentsError> recover(const state::ManagedStorage& storage, std::string_view request_id,
                                        BatchMutation& mutation, std::size_t position) {
  const auto& files = storage.file_system();
  auto& target = mutation.targets.at(position);
  const fs::path& entry = target.entry.entry_path;
  const fs::path& link_target = target.entry.target_path;
  ORVANE_TRY(taken, state::links::exists(entry, files));
  if (*taken) {
    ORVANE_TRY(identity, state::links::identity(entry, files));
    ORVANE_TRY(points, state::redirect_points_to(entry, link_target, files));
    // Both the identity and the target must match. An entry without a recorded identity is not
    // adopted, even when it leads to the right place.
    if (target.created_identity && *identity == *target.created_identity && *points) return {};
    return recovery_required();
  }
  if (target.entry.create_root)
    ORVANE_TRY_VOID(agent_root::ensure_agent_root(target.entry.home_path, target.entry.root_path, files));
  ORVANE_TRY_VOID(state::create_directory_link(link_target, entry, files));
  ORVANE_TRY(created, state::links::identity(entry, files));
  // The old value is kept because the update below uses it to find the managed entry as it was
  // before this recovery.
  const auto previous = target.created_identity;
  target.created_identity = *created;

  // Collected in a lambda so that a failure to serialize or to convert a path, like a failing
  // statement, reaches the removal of the new link below.
  auto stored = [&]() -> base::Result<void, AgentsError> {
    ORVANE_TRY(payload, serialize(mutation));
    ORVANE_TRY(entry_text, recovery::path_string(entry));
    ORVANE_TRY(target_text, recovery::path_string(link_target));
    // One transaction holds both updates, so the managed entry and the payload cannot end up with
    // different identities.
    return steps::unit_of_work(storage, [&](sqlite::Connection& connection) -> base::Result<void, AgentsError> {
      // IS matches NULL with NULL, where = would not: without an earlier identity ?4 is bound as
      // NULL and finds the row that has none. The paths in the condition keep an entry that has
      // since been changed from being overwritten.
      ORVANE_TRY(identity, Sql::prepare(connection,
          "UPDATE managed_entries SET entry_identity_json = ?3 WHERE center_id = ?1 AND agent_id = ?2"
          " AND entry_identity_json IS ?4 AND entry_path = ?5 AND expected_target_path = ?6"));
      identity->bind(1, target.center.id).bind(2, target.entry.agent_id).bind(3, state::links::to_json_text(*created));
      identity->bind(4, previous ? std::optional<std::string>(state::links::to_json_text(*previous)) : std::nullopt);
      identity->bind(5, *entry_text).bind(6, *target_text);
      ORVANE_TRY_VOID(Sql::run(*identity));
      if (connection.changes() != 1) return recovery_required();
      // The payload goes in without a leading space, which belongs to prepared rows alone; the
      // condition on the state holds the row to "committed".
      ORVANE_TRY(payload_step, Sql::prepare(connection,
          "UPDATE mutations SET payload = ?2 WHERE id = ?1 AND state = 'committed'"));
      payload_step->bind(1, request_id).bind(2, *payload);
      ORVANE_TRY_VOID(Sql::run(*payload_step));
      if (connection.changes() != 1) return recovery_required();
      return {};
    });
  }();
  if (stored) return {};
  // The new link was never recorded: take it away again.
  ORVANE_TRY(now, state::links::identity(entry, files));
  // Compared again so that something else put at this path in the meantime is not removed. The
  // caller gets the failure to store, unless this clean-up fails itself.
  if (*now == *created) ORVANE_TRY_VOID(state::links::remove_entity(entry, files));
  return std::unexpected(stored.error());
}

}  // namespace creation

// Looks for names left on the disk, a creation's staging or a replacement's anchor, and stops at
// the first one found. Nothing is changed; each root is validated before paths recorded for its
// target are looked up.
base::Result<bool, AgentsError> pending_cleanup(std::string_view payload, const base::FileSystem& files) {
  ORVANE_TRY(mutation, parse_batch_mutation(payload));
  for (const auto& target : mutation->targets) {
    if (target.creation) {
      ORVANE_TRY_VOID(agent_root::validate_agent_root(target.entry.home_path, target.entry.root_path, files));
      ORVANE_TRY(staged, state::links::exists(target.creation->staging, files));
      if (*staged) return true;
    }
    if (target.replacement) {
      ORVANE_TRY_VOID(agent_root::validate_agent_root(target.entry.home_path, target.entry.root_path, files));
      // A replacement may have no anchor, and then leaves nothing to look for.
      if (target.replacement->anchor) {
        ORVANE_TRY(anchored, state::links::exists(*target.replacement->anchor, files));
        if (*anchored) return true;
      }
    }
  }
  return false;
}

// Collects what a request touches from its payload alone, without looking at the disk.
base::Result<state::Scope, AgentsError> pending_scope(std::string_view payload) {
  ORVANE_TRY(mutation, parse_batch_mutation(payload));
  state::Scope result;
  for (const auto& target : mutation->targets) {
    result.center_ids.insert(target.center.id);
    if (target.center.origin_item_id) result.item_ids.insert(*target.center.origin_item_id);
    // The key of the name goes in, not the name itself, so lookups must use `name_key` too.
    result.skill_name_keys.insert(content_contracts::name_key(target.center.name));
    result.agent_ids.insert(target.entry.agent_id);
    // The agent's root stands for the entries below it; the entry's own path is not listed.
    result.paths.insert(target.entry.root_path);
  }
  for (const auto& directory : mutation->missing_directories) result.paths.insert(directory);
  return result;
}

}  // namespace orvane::persistence::agents::application_batch

namespace orvane::persistence::agents {
namespace {

// The error's code is dropped here, so what must be known later has to be in the message.
std::string failure_text(const base::Error& error) { return std::string(error.message()); }

// A step of the batch, its failure passed to recovery as its text alone.
template <class T, class E>
std::expected<T, StoreError> as_text(std::expected<T, E> result) {
  return failing_as(std::move(result), [](const E& error) { return StoreError(failure_text(error)); });
}

// Joins the batch functions to the journal's handler interface. It has no fields and takes what it
// needs from the row and the storage, so one registered instance can serve row after row.
class ApplicationBatchRecovery final : public state::JournalKindHandler {
public:
  std::expected<std::optional<state::JournalState>, StoreError> recover(const state::ManagedStorage& storage,
                                                                 const state::JournalRow& row) override {
    ORVANE_TRY_VOID(as_text(agents::application_batch::recover_row(storage, row)));
    // `recover_row` writes the row's new state itself where it changes, so no state is returned.
    return std::nullopt;
  }

  std::expected<bool, StoreError> pending_cleanup(const state::ManagedStorage& storage, const state::JournalRow& row) override {
    ORVANE_TRY(pending, as_text(agents::application_batch::pending_cleanup(row.payload, storage.file_system())));
    return *pending;
  }

  std::expected<state::Scope, StoreError> pending_scope(const state::ManagedStorage&, const state::JournalRow& row) override {
    ORVANE_TRY(scope, as_text(agents::application_batch::pending_scope(row.payload)));
    return std::move(*scope);
  }
};

}  // namespace

void register_earlier_application_recovery(state::ManagedStorage& storage);

// Registers the handler for this request kind and then those of the earlier application requests,
// so a caller needs this one call for both.
void register_application_recovery(state::ManagedStorage& storage) {
  storage.journal_handlers().register_handler(state::journal_kind::set_skill_applications,
                                              std::make_shared<ApplicationBatchRecovery>());
  register_earlier_application_recovery(storage);
}

}  // namespace orvane::persistence::agents
