#pragma once
// The database side of a content change of a library skill: the journal row's steps (save,
// payload rewrites, commit, state), the one transaction that makes the change visible (version
// rows, compare-and-swap of the skill's artifact hash, applications, managed entries, the
// candidate's origin move, the source check), and the checks that guard them.
//
// Each step is one unit of work on the state store (BEGIN IMMEDIATE .. COMMIT, rolled back on
// any failure) and holds the connection only for its statements, never while files change.
// Failures are plain texts: the fixed texts below or the database's message.

#include <expected>
#include <string>
#include <string_view>

#include "orvane/catalog/port_records.hpp"
#include "lifecycle/content_mutation.hpp"
#include "orvane/persistence/lifecycle/lifecycle_error.hpp"
#include "orvane/persistence/state/managed_storage.hpp"
#include "orvane/sqlite/connection.hpp"

namespace orvane::persistence::lifecycle {

namespace content_database {

inline constexpr std::string_view center_changed_text = "center changed while publishing Skill content";
inline constexpr std::string_view no_longer_prepared_text = "content mutation is no longer prepared";
inline constexpr std::string_view no_longer_committed_text = "content mutation is no longer committed";
inline constexpr std::string_view state_stale_text = "application_state_stale";

// "UPDATE mutations SET state = ?2 WHERE id = ?1" (no row count check).
std::expected<void, LifecycleError> set_state(const state::ManagedStorage& storage, std::string_view operation_id,
                                          std::string_view state);

// Inserts the row as "prepared" after checking, in the same transaction, that the skill's row
// still equals `mutation.center` ("application_state_stale") and that the candidate holds.
std::expected<void, LifecycleError> save(const state::ManagedStorage& storage, std::string_view operation_id,
                                     std::string_view kind, const content::ContentMutation& mutation);

// Rewrites the payload while the row is "prepared" (resp. "committed", for recovery).
std::expected<void, LifecycleError> update_prepared(const state::ManagedStorage& storage, std::string_view operation_id,
                                                const content::ContentMutation& mutation);
std::expected<void, LifecycleError> update_committed(const state::ManagedStorage& storage, std::string_view operation_id,
                                                 const content::ContentMutation& mutation);

// `write_content_database`, then the row to "committed", in one transaction.
std::expected<void, LifecycleError> commit(const state::ManagedStorage& storage, std::string_view operation_id,
                                       const content::ContentMutation& mutation);

// The database effect of the change inside the caller's open transaction.
std::expected<void, LifecycleError> write_content_database(const state::ManagedStorage& storage, sqlite::Connection& connection,
                                                       const content::ContentMutation& mutation);

// Whether the skill already has a version row of this artifact.
std::expected<bool, LifecycleError> has_version(const state::ManagedStorage& storage, std::string_view center_id,
                                            std::string_view artifact_hash);

}  // namespace content_database

namespace content_candidate {

inline constexpr std::string_view stale_candidate_text =
    "stale_candidate: selected content changed during conflict resolution";

// With a candidate: it is a present item of a present source whose content hash is empty or the
// new artifact hash.
std::expected<void, LifecycleError> validate(sqlite::Connection& connection, const content::ContentMutation& mutation);
// Validates again, then the skill's other origins go back to pending and the candidate becomes
// its only origin.
std::expected<void, LifecycleError> commit(sqlite::Connection& connection, const content::ContentMutation& mutation);

}  // namespace content_candidate

namespace entry_transitions {

// Inside the commit transaction, after the rows point at the new target: the identity of each
// controlled entry's new link, which must be the one staged ("application_recovery_required").
std::expected<void, LifecycleError> commit_entry_identities(sqlite::Connection& connection,
                                                        const content::ContentMutation& mutation);
std::expected<void, LifecycleError> commit_entry_identity(sqlite::Connection& connection, std::string_view center_id,
                                                      const EntryTransition& transition,
                                                      const state::EntryIdentity& staged);

}  // namespace entry_transitions

namespace source_check_commit {

// Inserts or replaces the skill's `source_checks` row inside the caller's transaction. Only
// completed checks with an artifact hash and a time are stored.
std::expected<void, LifecycleError> save_source_check_transaction(sqlite::Connection& connection, std::string_view center_id,
                                                              const catalog::port::ContentSourceSnapshot& check);

}  // namespace source_check_commit

}  // namespace orvane::persistence::lifecycle
