// The discovery state as both programs show it, and the provider list.

#include <algorithm>
#include <set>

#include "feature_steps.hpp"
#include "orvane/base/try.hpp"
#include "orvane/discovery/discovery_feature.hpp"

namespace orvane::discovery::feature {

namespace {

// Reasons a candidate's content cannot be read that a retry will not mend.
bool lasting_read_failure(std::string_view code) {
  // The query turns this around into the issue's retry flag: "unsafe_content" gives false, a code
  // not listed here gives true.
  return code == "provider_unavailable" || code == "agent_unavailable" || code == "unsafe_content";
}

}  // namespace

std::vector<std::optional<std::string>> CandidateConflictProjector::layout_refusals(
    std::span<const sources::StoredItem* const> items) {
  // The default reports no refusal for any item. The size still has to match, because the query
  // reads the answer by item index.
  return std::vector<std::optional<std::string>>(items.size());
}

// Registered providers come first in registry order, then saved ids that have no registered
// provider, sorted and without repeats. With b registered and c, b, a, c saved, the result is b,
// a, c.
std::vector<source_contracts::SourceProviderDescriptor> DiscoveryFeature::provider_list(
    std::vector<std::string> saved_provider_ids) const {
  std::vector<source_contracts::SourceProviderDescriptor> descriptors;
  const auto& registry = lifecycle_->registry();
  std::set<std::string, std::less<>> listed;
  for (const auto& id : registry.provider_ids()) {
    descriptors.push_back(registry.provider(id)->descriptor());
    listed.insert(id);
  }
  std::sort(saved_provider_ids.begin(), saved_provider_ids.end());
  for (auto& id : saved_provider_ids) {
    // The set copies the id here, which leaves the original free to be moved in the next line.
    if (!listed.insert(id).second) continue;
    descriptors.push_back(unloaded_provider_descriptor(source_contracts::SourceProviderId::unchecked(std::move(id))));
  }
  return descriptors;
}

std::expected<std::vector<source_contracts::SourceProviderDescriptor>, SourceLifecycleError> DiscoveryFeature::providers() {
  ORVANE_TRY(saved, discovery_state_->provider_ids());
  return provider_list(std::move(*saved));
}

std::expected<DiscoverySnapshot, SourceLifecycleError> DiscoveryFeature::query() {
  ORVANE_TRY(state, lifecycle_->snapshot());

  DiscoverySnapshot snapshot;
  std::vector<std::string> saved_ids;
  for (const auto& source : state->sources) saved_ids.push_back(source.provider_id);
  snapshot.providers = provider_list(std::move(saved_ids));

  ORVANE_TRY(stored, operations_->source_operations());
  for (auto& operation : *stored) {
    // Each stored operation is reconciled against the state loaded above, so this must happen
    // before the sources are moved out at the end. One failure ends the whole query.
    ORVANE_TRY(reconciled, reconcile_with(std::move(operation), &*state));
    snapshot.operations.push_back(std::move(*reconciled));
  }

  // A conflict read the content already; the others' entries are looked at after, all in one call.
  std::vector<sources::StoredItem*> unconflicted;
  for (auto& source : state->sources) {
    for (auto& item : source.items) {
      // These three fields are worked out anew for each query, so whatever the loaded state held
      // is cleared first. Without a projector they stay cleared.
      item.content_read_issue.reset();
      item.conflict.reset();
      item.name_conflict = false;
      if (!conflicts_) continue;
      auto projected = conflicts_->project_conflict(item);
      if (projected) {
        item.conflict = std::move(*projected);
        item.name_conflict = item.conflict.has_value();
        if (!item.conflict) unconflicted.push_back(&item);
        continue;
      }
      const SourceLifecycleError& error = projected.error();
      // An unreadable candidate is shown with its issue and the query goes on. Any other failure,
      // such as one from storage, fails the query.
      if (error.kind() != SourceLifecycleError::Kind::Provider || !content_read::is_candidate_read_error(error.code())) {
        return std::unexpected(error);
      }
      // There is no conflict record, yet the flag is set: the decision service reads content only
      // after finding a library skill of the same name, so a read failure implies the name clash.
      item.name_conflict = true;
      item.content_read_issue = sources::ContentReadIssue{std::string(error.code()), !lasting_read_failure(error.code())};
    }
  }
  if (!unconflicted.empty()) {
    // The pointers lead into the items of state->sources, so those vectors must not grow or shrink
    // until the answers are written back. Answers match by position, and at() throws if there are
    // too few.
    auto codes = conflicts_->layout_refusals(unconflicted);
    for (std::size_t index = 0; index < unconflicted.size(); ++index) {
      if (auto& code = codes.at(index))
        unconflicted[index]->content_read_issue = sources::ContentReadIssue{*code, !lasting_read_failure(*code)};
    }
  }
  snapshot.sources = std::move(state->sources);
  return snapshot;
}

}  // namespace orvane::discovery::feature
