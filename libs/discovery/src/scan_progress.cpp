/*
 * Keeps a live preview for each running operation in memory and folds the batches a provider
 * reports into it. begin opens an empty preview at sequence 0; each accepted batch raises the
 * sequence by one, updates one source and is then published as an event; remove ends the preview.
 * The reporter works directly on the store's map under the store's mutex, and a batch reported
 * before begin or after remove is refused as cancelled. Batches are checked and their ids derived
 * before the lock is taken, so a refused batch leaves the preview as it was.
 */
#include "orvane/discovery/scan_progress.hpp"

#include <algorithm>
#include <limits>

#include "orvane/base/try.hpp"
#include "orvane/base/utf8.hpp"
#include "orvane/source-contracts/stable_ids.hpp"
#include "projection_checks.hpp"

namespace orvane::discovery::progress {

using source_contracts::ProviderProgressBatch;
using source_contracts::SourceProviderError;
using sources::SourceOperationPreviewItem;
using sources::SourcePreviewPhase;

namespace {

SourceProviderError invalid_result(std::string_view message) {
  return SourceProviderError("invalid_provider_result", message, false);
}
// A member path the identifier helpers refuse, under the helpers' own code.
SourceProviderError refused_path(const source_contracts::SourceContractsError& refusal) {
  return SourceProviderError(refusal.code(), refusal.message(), false);
}

// One bad member refuses the whole batch. The key and locator are only tested for being empty, the
// name for being blank, and a batch of exactly max_batch_members is still accepted.
bool well_formed(const ProviderProgressBatch& batch) {
  if (batch.provider_key.empty() || base::is_blank(batch.name) || batch.locator.empty()) return false;
  if (batch.members.size() > max_batch_members) return false;
  return std::all_of(batch.members.begin(), batch.members.end(), [](const auto& member) {
    return !base::is_blank(member.name) &&
           (!member.description ||
            (member.description->size() <= max_member_description_bytes && !base::is_blank(*member.description)));
  });
}

SourcePreviewPhase preview_phase(source_contracts::ProviderProgressPhase phase) {
  switch (phase) {
    case source_contracts::ProviderProgressPhase::Scanning: return SourcePreviewPhase::Scanning;
    case source_contracts::ProviderProgressPhase::Completed: return SourcePreviewPhase::Completed;
    case source_contracts::ProviderProgressPhase::Failed: return SourcePreviewPhase::Failed;
    case source_contracts::ProviderProgressPhase::Cancelled: return SourcePreviewPhase::Cancelled;
  }
  // Reached only by a value outside the named phases, which is then shown as still scanning.
  // Leaving out a default label lets the compiler warn when a new phase has no case.
  return SourcePreviewPhase::Scanning;
}

// Puts each new item in place of the one with the same id, or at the end.
void merge_items(std::vector<SourceOperationPreviewItem>& items, const std::vector<SourceOperationPreviewItem>& added) {
  for (const auto& item : added) {
    // Matching by id keeps one entry per member, with the latest name and description. With a and
    // c held, adding b and a newer c gives a, c, b here, and the sort below makes it a, b, c,
    // whatever order the batches came in.
    const auto same = std::find_if(items.begin(), items.end(), [&](const auto& held) { return held.id == item.id; });
    if (same != items.end()) {
      *same = item;
    } else {
      items.push_back(item);
    }
  }
  std::stable_sort(items.begin(), items.end(),
                   [](const auto& a, const auto& b) { return a.relative_path < b.relative_path; });
}

}  // namespace

void SourceOperationPreviewStore::begin(std::string_view operation_id, std::string_view provider_id) {
  std::lock_guard lock(mutex_);
  // A preview left under the same id is replaced, and counting restarts, so the first event of the
  // new run carries sequence 1.
  previews_.insert_or_assign(std::string(operation_id),
                             sources::SourceOperationPreview{std::string(operation_id), 0, std::string(provider_id), {}});
}

std::optional<sources::SourceOperationPreview> SourceOperationPreviewStore::get(std::string_view operation_id) const {
  std::lock_guard lock(mutex_);
  const auto found = previews_.find(operation_id);
  if (found == previews_.end()) return std::nullopt;
  // The caller gets a copy made under the lock and can read it while later batches change the
  // stored one.
  return found->second;
}

// An unknown id is ignored. A batch that arrives after this finds no entry and is refused, so it
// cannot bring the preview back.
void SourceOperationPreviewStore::remove(std::string_view operation_id) {
  std::lock_guard lock(mutex_);
  if (const auto found = previews_.find(operation_id); found != previews_.end()) previews_.erase(found);
}

DiscoveryProgressReporter::DiscoveryProgressReporter(std::string operation_id,
                                                     source_contracts::SourceProviderId provider_id,
                                                     std::shared_ptr<SourceOperationPreviewStore> previews,
                                                     std::shared_ptr<sources::SourceOperationEventSink> events)
    : operation_id_(std::move(operation_id)),
      provider_id_(std::move(provider_id)),
      previews_(std::move(previews)),
      events_(std::move(events)) {}

std::expected<void, SourceProviderError> DiscoveryProgressReporter::report(ProviderProgressBatch batch) {
  if (!well_formed(batch)) return std::unexpected(invalid_result("provider returned an invalid source progress batch"));
  const std::string source_id = source_contracts::stable_source_id(provider_id_, batch.provider_key);
  std::vector<SourceOperationPreviewItem> items;
  items.reserve(batch.members.size());
  for (auto& member : batch.members) {
    // A refused path ends the report before the preview has been touched. The batch was taken by
    // value, so moving texts out of its members does not affect the caller.
    ORVANE_TRY(identity, base::failure_as(validation::member_identity(source_id, member.relative_path), refused_path));
    items.push_back({std::move(identity->item_id), std::move(member.name), content_contracts::ContentKind::Skill,
                     std::move(identity->relative_path), std::move(member.description)});
  }
  const SourcePreviewPhase phase = preview_phase(batch.phase);

  sources::SourceOperationProgress event;
  {
    // One lock covers the lookup, the sequence step and the merge, so numbers follow the order in
    // which batches are applied.
    std::lock_guard lock(previews_->mutex_);
    const auto found = previews_->previews_.find(operation_id_);
    if (found == previews_->previews_.end()) {
      return std::unexpected(SourceProviderError("cancelled", "source operation preview is no longer active", true));
    }
    auto& preview = found->second;
    // Tested before the increment, because an unsigned counter would wrap to 0 and make the newest
    // event look like the oldest.
    if (preview.sequence == std::numeric_limits<std::uint64_t>::max()) {
      return std::unexpected(invalid_result("source preview sequence overflow"));
    }
    ++preview.sequence;
    auto source = std::find_if(preview.sources.begin(), preview.sources.end(),
                               [&](const auto& held) { return held.source_id == source_id; });
    if (source == preview.sources.end()) {
      sources::SourceOperationPreviewSource added;
      added.source_id = source_id;
      added.provider_key = batch.provider_key;
      source = preview.sources.insert(preview.sources.end(), std::move(added));
    }
    source->name = batch.name;
    source->locator = batch.locator;
    source->phase = phase;
    source->discovered = batch.discovered;
    source->diagnostics = batch.diagnostics;
    // Failing or being cancelled drops the items gathered from earlier batches, while a completed
    // phase merges its batch into them like any other.
    if (phase == SourcePreviewPhase::Failed || phase == SourcePreviewPhase::Cancelled) {
      source->items.clear();
    } else {
      merge_items(source->items, items);
    }
    // After this sort the iterator may point to a different source, so it must not be used again;
    // the event is filled from the batch instead.
    std::stable_sort(preview.sources.begin(), preview.sources.end(),
                     [](const auto& a, const auto& b) { return a.provider_key < b.provider_key; });

    event.operation_id = operation_id_;
    event.sequence = preview.sequence;
    event.provider_id = provider_id_.text();
    // Carries this batch's items and not the merged list, which stays in the store. The batch's
    // texts can be moved now because the preview took copies above.
    event.source = {source_id,      batch.provider_key,      std::move(batch.name),        std::move(batch.locator), phase,
                    batch.discovered, std::move(items), std::move(batch.diagnostics)};
  }
  // Called after the lock is released, so a sink that reads the store from here does not wait on a
  // lock its own thread holds.
  events_->publish_preview(event);
  return {};
}

}  // namespace orvane::discovery::progress
