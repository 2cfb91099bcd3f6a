#pragma once
// The library's journaled records in the state database, as the library service drives them:
// look-ups of library skills by name and by origin, the association of an origin, the
// two-phase ingest of a discovered candidate (journal kind "ingest") and the two-phase managed
// removal (kind "remove_managed"). "Item" is a discovered candidate id, "center" a library
// skill. Persistence implements it (`LibraryRepositoryStore`).
//
// Every operation is one unit of work of the state database, so a failure leaves the tables
// as they were; the version steps of an ingest also run git on the private version repository.
// Repeating a step on a row that already reached that step's state changes nothing. Failures
// are the library's error: busy ("managed state is busy") or its repository case ("library
// repository failed: " and a message). Implementations tolerate calls from any thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvane/base/error.hpp"
#include "orvane/catalog/model.hpp"
#include "orvane/content-contracts/library_error.hpp"

namespace orvane::catalog::service {

using content_contracts::ContentSourceAssociation;
using content_contracts::LibraryError;
using model::CenterSnapshot;

class LibraryRepository {
public:
  virtual ~LibraryRepository() = default;

  // The skill whose origin is the item.
  virtual base::Result<std::optional<CenterSnapshot>, LibraryError> find_by_origin(std::string_view item_id) const = 0;
  // The skill with the same name key; `originItemId` is its smallest origin item id.
  virtual base::Result<std::optional<CenterSnapshot>, LibraryError> find_by_name(std::string_view name) const = 0;
  // Links the item to the skill: the origin (and the item's confirmed description) only while
  // the skill has none; the item's decision becomes "managed" ("candidate was not found: <id>"
  // when the item is gone).
  virtual base::Result<CenterSnapshot, LibraryError> associate_origin(std::string_view center_id,
                                                                      std::string_view item_id) const = 0;
  virtual base::Result<std::uint64_t, LibraryError> origin_count(std::string_view center_id) const = 0;

  // --- ingest: prepare, prepare_ingest_version, publish_ingest_version, commit | rollback -----
  // Writes the "prepared" row.
  virtual base::Result<void, LibraryError> prepare(const model::PreparedIngest& ingest) const = 0;
  // With a git program and a skill without versions: commits the artifact in the version
  // repository and records the commit and the ref's previous value in the row ("ingest
  // mutation is no longer prepared" when the row moved on meanwhile). Otherwise nothing.
  virtual base::Result<void, LibraryError> prepare_ingest_version(std::string_view operation_id) const = 0;
  // Moves the skill's version ref to the recorded commit, only from its recorded value.
  virtual base::Result<void, LibraryError> publish_ingest_version(std::string_view operation_id) const = 0;
  // The two steps above for a batch of prepared rows, in order; the first failure stops. A
  // store may write the batch's versions with a few git processes and move their refs in one
  // transaction.
  virtual base::Result<void, LibraryError> prepare_ingest_versions(std::span<const std::string> operation_ids) const {
    for (const std::string& id : operation_ids) {
      if (auto prepared = prepare_ingest_version(id); !prepared) return prepared;
    }
    return {};
  }
  virtual base::Result<void, LibraryError> publish_ingest_versions(std::span<const std::string> operation_ids) const {
    for (const std::string& id : operation_ids) {
      if (auto published = publish_ingest_version(id); !published) return published;
    }
    return {};
  }
  // Adds the skill unless it exists, the version row, the origin (while the skill has none)
  // and the managed decision, and marks the row "committed"; a committed row answers its skill.
  virtual base::Result<CenterSnapshot, LibraryError> commit(std::string_view operation_id) const = 0;
  // `prepare` and `commit` for a batch, in order: one result per row up to the first failure,
  // which is the last. A store may write a whole batch in one unit of work (one flush of the
  // database), as long as the rows and the failure are those of the one-row calls.
  virtual std::vector<base::Result<void, LibraryError>> prepare_batch(
      std::span<const model::PreparedIngest> ingests) const {
    std::vector<base::Result<void, LibraryError>> results;
    for (const model::PreparedIngest& ingest : ingests) {
      results.push_back(prepare(ingest));
      if (!results.back()) break;
    }
    return results;
  }
  virtual std::vector<base::Result<CenterSnapshot, LibraryError>> commit_batch(
      std::span<const std::string> operation_ids) const {
    std::vector<base::Result<CenterSnapshot, LibraryError>> results;
    for (const std::string& id : operation_ids) {
      results.push_back(commit(id));
      if (!results.back()) break;
    }
    return results;
  }
  // A prepared row: moves a published version ref back, then marks the row "rolled_back".
  // Any other row is left alone.
  virtual base::Result<void, LibraryError> rollback(std::string_view operation_id) const = 0;
  // Every ingest row still prepared, in id order.
  virtual base::Result<std::vector<model::PreparedIngest>, LibraryError> pending() const = 0;

  // --- removal: removal_artifact, prepare_removal, commit_removal, complete_removal | rollback
  // The hash of the item's skill when the item is its only origin and no other skill has that
  // hash: only then does the artifact directory go.
  virtual base::Result<std::optional<std::string>, LibraryError> removal_artifact(std::string_view item_id) const = 0;
  // Writes the "prepared" row with the skill's agent intents.
  virtual base::Result<void, LibraryError> prepare_removal(const model::PreparedRemoval& removal) const = 0;
  // Removes the origin, the skill when no origin remains, and gives the item its decision;
  // marks the row "committed".
  virtual base::Result<void, LibraryError> commit_removal(std::string_view operation_id) const = 0;
  // Undoes a committed removal and marks a prepared or committed row "rolled_back".
  virtual base::Result<void, LibraryError> rollback_removal(std::string_view operation_id) const = 0;
  // Marks a committed row "completed".
  virtual base::Result<void, LibraryError> complete_removal(std::string_view operation_id) const = 0;
  // Prepared and committed removals in id order.
  virtual base::Result<std::vector<std::pair<model::PreparedRemoval, model::OperationState>>, LibraryError>
  pending_removals() const = 0;

  // For each item in turn, its (center id, item id) link when it has one.
  virtual base::Result<std::vector<ContentSourceAssociation>, LibraryError> source_associations(
      const std::vector<std::string>& item_ids) const = 0;
};

}  // namespace orvane::catalog::service
