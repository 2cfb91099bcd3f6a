#pragma once
// Reading a discovered candidate's files. A candidate is stored only as a description; whoever
// needs its content (taking it into the library, a name conflict, a comparison) asks its source
// provider to read it, under the provider's cross-process guard and in-process lock.

#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "orvane/content-contracts/content_bundle.hpp"
#include "orvane/content-contracts/file_content_bundle.hpp"
#include "orvane/discovery/discovery_error.hpp"
#include "orvane/discovery/source_provider_registry.hpp"
#include "orvane/sources/discovery_records.hpp"

namespace orvane::discovery {

// Why a candidate's content could not be read: a source-provider or lifecycle code and its text.
using CandidateContentError = DiscoveryError;

class CandidateContent {
public:
  virtual ~CandidateContent() = default;
  // Never retries and changes nothing stored.
  virtual std::expected<content_contracts::ContentBundle, CandidateContentError> bundle(
      const sources::StoredItem& item) = 0;
  // The same content named by its files where they lie, read with bounded memory; none when
  // its source hands content only whole (then `bundle`). Default: none.
  virtual std::expected<std::optional<content_contracts::FileContentBundle>, CandidateContentError> files(
      const sources::StoredItem& item);
  // What a read would refuse that each candidate's entries already show, without reading a file
  // (the provider's `inspect`): one answer per item, in their order. Default: nothing known.
  virtual std::vector<std::expected<void, CandidateContentError>> inspect(
      std::span<const sources::StoredItem* const> items);
};

// Reads through the registry's providers; shares its tables (copies of a registry do).
class ProviderContentResolver final : public CandidateContent {
public:
  explicit ProviderContentResolver(SourceProviderRegistry registry) : registry_(std::move(registry)) {}

  // Refusals: "provider_unavailable" "source provider is not available: <id>" (with ": <reason>"
  // when the provider says it is unavailable), the guard's refusal, the lock's error, the
  // provider's own code and message. The guard is released after the lock.
  std::expected<content_contracts::ContentBundle, CandidateContentError> bundle(const sources::StoredItem& item) override;
  // The provider's `read_files`, under the same guard and lock and with the same refusals.
  std::expected<std::optional<content_contracts::FileContentBundle>, CandidateContentError> files(
      const sources::StoredItem& item) override;
  // The provider's `inspect` of each item, with the same refusals; the guard and the lock are
  // taken once for each run of items of one provider, so a listing pays for them once.
  std::vector<std::expected<void, CandidateContentError>> inspect(
      std::span<const sources::StoredItem* const> items) override;

private:
  template <class Use>
  auto with_provider(const std::string& provider_id, const Use& use);
  template <class Read>
  auto read_with(const sources::StoredItem& item, const Read& read);

  SourceProviderRegistry registry_;
};

}  // namespace orvane::discovery
