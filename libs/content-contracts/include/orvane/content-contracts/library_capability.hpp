#pragma once
// The library operations that discovery and the runtime need, without the library feature
// itself. Held as std::shared_ptr and called from any thread: implementors must tolerate
// concurrent calls and serialise their own changes (contention is `Busy`).
// Operations with a body here are defaults that an implementor may keep; they change nothing
// except `remove_managed_batch`, which calls `remove_managed` once per request.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/content-contracts/content_bundle.hpp"
#include "orvane/content-contracts/file_content_bundle.hpp"
#include "orvane/content-contracts/library_content.hpp"
#include "orvane/content-contracts/library_error.hpp"
#include "orvane/content-contracts/library_records.hpp"

namespace orvane::content_contracts {

class LibraryCapability {
public:
  virtual ~LibraryCapability() = default;

  // The content of the library copy of the entry. Default: `Repository`
  // "content comparison is unavailable".
  virtual std::expected<ContentBundle, LibraryError> content_bundle(const CenterSnapshot& center);

  // The entry taken from that source item, if any.
  virtual std::expected<std::optional<CenterSnapshot>, LibraryError> center_by_origin(std::string_view item_id) = 0;

  // Succeeds exactly when an ingest of the same content would be accepted now.
  virtual std::expected<void, LibraryError> preflight(LibraryContentView content) = 0;

  // The entry of kind Skill whose name has the same `name_key` as `name`.
  virtual std::expected<std::optional<CenterSnapshot>, LibraryError> center_by_name(std::string_view name) = 0;

  // The content hash recomputed from what the content store holds under `artifact_hash`.
  // Default: `Repository` "measured center content is unsupported".
  virtual std::expected<std::string, LibraryError> measured_content_hash(std::string_view artifact_hash);

  // Takes the content in as a new entry linked to the bundle's origin; refuses what
  // `preflight` refuses, with the same errors.
  virtual std::expected<CenterSnapshot, LibraryError> ingest(ContentBundle bundle) = 0;
  // Each content taken in, in order, stopping at the first failure: one result per content
  // taken in, then that failure. An implementor may write them as one batch with the same
  // records. Default: `ingest` one by one; content named by files is refused with
  // `Repository` "content named by files is unsupported".
  virtual std::vector<std::expected<CenterSnapshot, LibraryError>> ingest_batch(std::vector<LibraryContent> contents);
  // True when the implementor takes content named by files in, answering as for the same
  // content held in memory. Default: false.
  virtual bool takes_named_files() const;
  // `replace_content` of the same content named by files. Default: the refusal of
  // `replace_content`'s default.
  virtual std::expected<CenterSnapshot, LibraryError> replace_content_files(std::string_view center_id,
                                                                            FileContentBundle bundle);

  // Records that the entry also comes from that source item.
  virtual std::expected<void, LibraryError> associate_origin(std::string_view center_id,
                                                             std::string_view item_id) = 0;

  // Replaces the entry's content. Default: drops the bundle, `Repository`
  // "content replacement is unsupported".
  virtual std::expected<CenterSnapshot, LibraryError> replace_content(std::string_view center_id,
                                                                      ContentBundle bundle);

  // How many source items the entry is linked to. Default: 1.
  virtual std::expected<std::uint64_t, LibraryError> origin_count(std::string_view center_id);

  // Removes the entry taken from that source item and gives the item the decision.
  virtual std::expected<void, LibraryError> remove_managed(std::string_view item_id,
                                                           UnmanagedDecision decision) = 0;

  // Default: `remove_managed` for each request in order, stopping at the first failure
  // (no roll back, no retry). An empty list succeeds at once.
  virtual std::expected<void, ManagedRemovalBatchError> remove_managed_batch(
      std::span<const ManagedRemovalRequest> requests);

  // The links between library entries and the given source items. Changes nothing.
  virtual std::expected<SourceDetachPlan, LibraryError> plan_source_detach(
      std::span<const std::string> item_ids) = 0;
};

}  // namespace orvane::content_contracts
