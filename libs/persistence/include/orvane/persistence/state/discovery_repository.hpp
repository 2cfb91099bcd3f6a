#pragma once
// The saved discovery state: sources, the skill candidates (items) found in them and the
// user's decision on each candidate.
//
// Nothing here deletes a row. A source or item that vanishes from its provider is marked
// absent (`present` = 0) and keeps its decision, translations and links; it comes back with
// them when a later projection names it again. Sources leave the database only through the
// source removal commit.
//
// Every failure is a text: the database layer's message, "candidate was not found: <id>",
// "invalid source provider id: <id>", "invalid source status: <text>", a JSON reader's
// message, or a snapshot format error ("invalid_snapshot: <code>") for portable
// configurations. Writes are one unit of work each and leave the database unchanged on
// failure; reads take the connection lock only.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/persistence/state/state_error.hpp"
#include "orvane/persistence/state/managed_storage.hpp"
#include "orvane/sqlite/connection.hpp"
#include "orvane/source-contracts/portable_source_configuration.hpp"
#include "orvane/sources/discovery_ports.hpp"
#include "orvane/sources/discovery_records.hpp"

namespace orvane::persistence::state::discovery_repository {

class DiscoveryStore final : public sources::DiscoveryStateRepository, public sources::DiscoveryRepository {
public:
  explicit DiscoveryStore(ManagedStorage storage) : storage_(std::move(storage)) {}

  // Present sources ordered by provider id, name and id, each with its present items ordered by
  // relative path, then kind.
  std::expected<sources::DiscoveryStateSnapshot, sources::StorageError> snapshot() override;
  std::expected<sources::DiscoveryStateSnapshot, sources::StorageError> provider_snapshot(
      std::string_view provider_id) override;
  // One query of the revision column; the rows are not otherwise read.
  std::expected<std::vector<std::string>, sources::StorageError> provider_revisions(
      std::string_view provider_id) override;
  // Two short queries of those columns: a catalog of the built-in skills is read with every snapshot.
  std::expected<std::vector<sources::SourceCatalog>, sources::StorageError> provider_catalogs(
      std::string_view provider_id) override;
  // Every item of the source, present or not, ascending; the source need not be present.
  std::expected<std::vector<std::string>, sources::StorageError> source_item_ids(std::string_view source_id) override;
  std::expected<std::vector<std::string>, sources::StorageError> provider_ids() override;
  std::expected<void, sources::StorageError> replace_sources(
      const std::vector<sources::SourceProjection>& projections,
      const std::vector<source_contracts::SourceProviderError>& failures) override;
  std::expected<void, sources::StorageError> reconcile_provider(
      const source_contracts::SourceProviderId& provider, const std::vector<sources::SourceProjection>& projections,
      const std::vector<std::string>& retained_source_ids,
      const std::vector<source_contracts::SourceProviderError>& failures) override;

  // A present item of a present source, or nothing.
  std::expected<std::optional<sources::StoredItem>, sources::StorageError> item(std::string_view item_id) override;
  std::expected<void, sources::StorageError> set_decision(std::string_view item_id,
                                                            sources::CandidateDecision decision) override;

private:
  ManagedStorage storage_;
};

// Writes one projection into `sources`, `items` and `decisions` inside the caller's
// transaction: the source and its listed items become present, its other items absent; a new
// item starts "pending", a returning one keeps its decision.
std::expected<void, StateError> upsert_source(sqlite::Connection& connection,
                                               const sources::SourceProjection& projection);

// Marks each failure's source (its `field`) "failed" with the failure's code and message,
// skipping warnings, failures without a field and sources that are not present.
std::expected<void, StateError> apply_failures(sqlite::Connection& connection,
                                                const std::vector<source_contracts::SourceProviderError>& failures);

}  // namespace orvane::persistence::state::discovery_repository

namespace orvane::persistence::state::discovery_repository::portable {

// The text to store for the projection's portable configuration: NULL without one; otherwise its
// canonical JSON, keeping the locator already stored for the source and checked as a snapshot
// source object.
std::expected<std::optional<std::string>, StateError> for_projection(sqlite::Connection& connection,
                                                                      const sources::SourceProjection& projection);

// Stored text back to a configuration (strictly read); nothing for NULL.
std::expected<std::optional<source_contracts::PortableSourceConfiguration>, StateError> decode(
    const std::optional<std::string>& stored);

}  // namespace orvane::persistence::state::discovery_repository::portable
