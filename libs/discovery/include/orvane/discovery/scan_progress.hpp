#pragma once
// Live previews of running scans. While a provider scans during an add, refresh or discovery it
// reports batches of the members found so far; `DiscoveryProgressReporter` checks each batch,
// folds it into the operation's preview in `SourceOperationPreviewStore` and publishes it as one
// `SourceOperationProgress` event.
//
// The store keeps one accumulated preview per running operation, from `begin` to `remove`
// (both called by the operation's owner). Accepted batches of one operation get the sequence
// numbers 1, 2, 3, ... without gaps, whichever threads report them; a refused batch uses none.
// The store's lock is never held while the event sink runs, so two events may reach the sink
// out of sequence order; the accumulated preview is always whole. Safe from any thread.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/source-contracts/source_provider_capability.hpp"
#include "orvane/source-contracts/source_provider_records.hpp"
#include "orvane/sources/discovery_ports.hpp"
#include "orvane/sources/source_operation_records.hpp"

namespace orvane::discovery::progress {

// Limits on one progress batch.
inline constexpr std::size_t max_batch_members = source_contracts::max_progress_batch_members;
inline constexpr std::size_t max_member_description_bytes = 65'536;

class SourceOperationPreviewStore {
public:
  // Starts an empty preview (sequence 0), replacing an earlier one under the id.
  void begin(std::string_view operation_id, std::string_view provider_id);
  std::optional<sources::SourceOperationPreview> get(std::string_view operation_id) const;
  void remove(std::string_view operation_id);

private:
  friend class DiscoveryProgressReporter;
  mutable std::mutex mutex_;
  std::map<std::string, sources::SourceOperationPreview, std::less<>> previews_;
};

class DiscoveryProgressReporter final : public source_contracts::SourceProviderProgressReporter {
public:
  DiscoveryProgressReporter(std::string operation_id, source_contracts::SourceProviderId provider_id,
                            std::shared_ptr<SourceOperationPreviewStore> previews,
                            std::shared_ptr<sources::SourceOperationEventSink> events);

  // Refusals, each leaving the preview unchanged and publishing nothing:
  //   "invalid_provider_result" "provider returned an invalid source progress batch" (a blank
  //     provider key, name or locator, more than 50 members, a blank member name, a blank or
  //     oversized description), not retryable;
  //   "invalid_provider_result" with the path rule's message (an unsafe member path);
  //   "cancelled" "source operation preview is no longer active" (retryable) once the
  //     operation's preview was removed;
  //   "invalid_provider_result" "source preview sequence overflow".
  // A provider stops scanning when its report is refused.
  std::expected<void, source_contracts::SourceProviderError> report(source_contracts::ProviderProgressBatch batch) override;

private:
  std::string operation_id_;
  source_contracts::SourceProviderId provider_id_;
  std::shared_ptr<SourceOperationPreviewStore> previews_;
  std::shared_ptr<sources::SourceOperationEventSink> events_;
};

}  // namespace orvane::discovery::progress
