#pragma once
// The library's journaled records in the state database: the look-ups of library skills by
// name and by origin, the association of an origin, the two-phase ingest of a discovered
// candidate (journal kind "ingest") and the two-phase managed removal (kind "remove_managed").
//
// The catalog's library service drives these steps in a fixed order (see each group below) and
// undoes the earlier ones when a later one fails. Every write is one unit of work
// (BEGIN IMMEDIATE .. COMMIT), so a failure leaves the tables as they were; the version
// repository steps run outside the database, without the connection lock held, and only
// `rollback` undoes them. Repeating a step on a row that already reached that step's state
// changes nothing.
//
// Failures are the library's error: busy ("managed state is busy") or the repository case
// ("library repository failed: " and a message). Thread-safe: calls serialise on the storage's
// connection lock.

#include <concepts>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvane/base/error_cause.hpp"
#include "orvane/catalog/library_repository.hpp"
#include "orvane/content-contracts/library_records.hpp"
#include "orvane/persistence/state/library_failure.hpp"
#include "orvane/catalog/model.hpp"
#include "orvane/persistence/state/managed_storage.hpp"
#include "orvane/sqlite/connection.hpp"

namespace orvane::persistence::lifecycle::version_ledger {
// The version history the store drives (`lifecycle/version_ledger.hpp`, private to persistence).
class VersionLedger;
}  // namespace orvane::persistence::lifecycle::version_ledger

namespace orvane::persistence::lifecycle::library {

using content_contracts::ContentSourceAssociation;
// The state wing's storage, failures and version ledger, and the catalog's records, under the
// names the store uses.
using state::LibraryFailure;
using state::ManagedStorage;
using catalog::model::CenterSnapshot;
using catalog::model::OperationState;
using catalog::model::PreparedIngest;
using catalog::model::PreparedRemoval;
using lifecycle::version_ledger::VersionLedger;

// The catalog's port; the store's own helpers fail with its `LibraryError` (`LibraryFailure`).
using catalog::service::LibraryRepository;
using content_contracts::LibraryError;

// The state database's implementation, over a copy of the storage and the version ledger.
class LibraryRepositoryStore final : public LibraryRepository {
public:
  // Versions go to the storage's version repository through git.
  explicit LibraryRepositoryStore(ManagedStorage storage);
  LibraryRepositoryStore(ManagedStorage storage, std::shared_ptr<VersionLedger> ledger)
      : storage_(std::move(storage)), ledger_(std::move(ledger)) {}

  // --- look-ups (connection lock only) -------------------------------------------------------
  // By name key: case and compatibility forms of the name find the same skill.
  base::Result<std::optional<CenterSnapshot>, LibraryError> find_by_origin(std::string_view item_id) const override;
  base::Result<std::optional<CenterSnapshot>, LibraryError> find_by_name(std::string_view name) const override;
  base::Result<std::uint64_t, LibraryError> origin_count(std::string_view center_id) const override;
  // One association per item that is an origin, in input order.
  base::Result<std::vector<ContentSourceAssociation>, LibraryError> source_associations(
      const std::vector<std::string>& item_ids) const override;

  // Links the item to the skill: the origin (and the item's confirmed translation) only while
  // the skill has none; the item's decision becomes "managed" in every case.
  base::Result<CenterSnapshot, LibraryError> associate_origin(std::string_view center_id,
                                                              std::string_view item_id) const override;

  // --- ingest: prepare, prepare_ingest_version, publish_ingest_version, commit | rollback -----
  base::Result<void, LibraryError> prepare(const PreparedIngest& ingest) const override;
  base::Result<void, LibraryError> prepare_ingest_version(std::string_view operation_id) const override;
  base::Result<void, LibraryError> publish_ingest_version(std::string_view operation_id) const override;
  // The batch's versions with one ledger call (one git transaction for the refs).
  base::Result<void, LibraryError> prepare_ingest_versions(std::span<const std::string> operation_ids) const override;
  base::Result<void, LibraryError> publish_ingest_versions(std::span<const std::string> operation_ids) const override;
  base::Result<CenterSnapshot, LibraryError> commit(std::string_view operation_id) const override;
  // The batch's rows in one unit of work each; when a row fails it, row by row as the one-row
  // calls (so the rows before the failing one are still written).
  std::vector<base::Result<void, LibraryError>> prepare_batch(std::span<const PreparedIngest> ingests) const override;
  std::vector<base::Result<CenterSnapshot, LibraryError>> commit_batch(
      std::span<const std::string> operation_ids) const override;
  base::Result<void, LibraryError> rollback(std::string_view operation_id) const override;
  // Prepared ingests in operation id order.
  base::Result<std::vector<PreparedIngest>, LibraryError> pending() const override;

  // --- removal: removal_artifact, prepare_removal, commit_removal, complete_removal | rollback
  base::Result<std::optional<std::string>, LibraryError> removal_artifact(std::string_view item_id) const override;
  base::Result<void, LibraryError> prepare_removal(const PreparedRemoval& removal) const override;
  // Deletes the item's origin and, when none remains, the skill with every row that refers to
  // it; the journal row records all of those rows so that `rollback_removal` puts them back.
  base::Result<void, LibraryError> commit_removal(std::string_view operation_id) const override;
  // Undoes a committed removal exactly: the skill, its translation, skill intents,
  // applications, managed entries, source check and versions, the origin and the decision.
  base::Result<void, LibraryError> rollback_removal(std::string_view operation_id) const override;
  base::Result<void, LibraryError> complete_removal(std::string_view operation_id) const override;
  // Prepared and committed removals in operation id order.
  base::Result<std::vector<std::pair<PreparedRemoval, OperationState>>, LibraryError> pending_removals() const override;

private:
  ManagedStorage storage_;
  std::shared_ptr<VersionLedger> ledger_;
};

// The association inside the caller's transaction (the caller commits); also used when the
// lifecycle store commits a content candidate.
base::Result<CenterSnapshot, LibraryError> associate_origin_transaction(sqlite::Connection& connection,
                                                                        std::string_view center_id,
                                                                        std::string_view item_id);

// A database failure as the library sees it: busy when SQLite reports busy or locked, else the
// repository case with SQLite's text.
LibraryFailure repository_error(const sqlite::SqliteFailure& failure);
// A step's failure as the library sees it: busy when it is busy, else the repository case (the
// one the library has for every other code) with the step's text.
template <class E>
  requires requires(const E& failure) {
    { failure.code() } -> std::convertible_to<std::string_view>;
    { failure.message() } -> std::convertible_to<std::string_view>;
  }
LibraryFailure repository_error(const E& failure) {
  if (std::string_view(failure.code()) == "busy") return LibraryFailure::busy();
  return base::caused_by(LibraryFailure::repository(std::string(std::string_view(failure.message()))), failure);
}
// A step inside the repository, its failure as `repository_error` words it.
template <class T, class E>
std::expected<T, LibraryFailure> in_repository(std::expected<T, E> result) {
  return failing_as(std::move(result), [](const E& failure) { return repository_error(failure); });
}

}  // namespace orvane::persistence::lifecycle::library

namespace orvane::persistence::lifecycle::library::removal_journal {

// The journal text of a removal: the five keys of the record, then "skill_intents" (agent id
// to enabled flag, ascending) read from the skill's agent skill intents.
base::Result<std::string, LibraryError> encode(sqlite::Connection& connection, const PreparedRemoval& removal);

// Writes the journal's skill intents back for the skill (insert or update).
base::Result<void, LibraryError> restore_intents(sqlite::Connection& connection, std::string_view payload,
                                                 std::string_view center_id);

}  // namespace orvane::persistence::lifecycle::library::removal_journal
