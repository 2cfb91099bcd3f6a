/*
 * Implements the parts of the catalog port that are built from its other operations: replacing a
 * skill's content and removing a batch of managed items. Replacement is handed to
 * replacement::replace. A batch runs in two passes: the first checks each request without removing
 * anything, the second removes in request order and stops at the first failure. Removals done
 * before that failure stay done and are listed in the error.
 */
#include "orvane/catalog/port.hpp"

#include "orvane/base/error_cause.hpp"
#include "orvane/base/try.hpp"
#include "orvane/catalog/library_service.hpp"
#include "replacement.hpp"

namespace orvane::catalog::port {

using content_contracts::LibraryError;
using content_contracts::ManagedRemovalBatchError;
using content_contracts::ManagedRemovalRequest;

namespace {

std::vector<std::string> item_ids(std::span<const ManagedRemovalRequest> requests) {
  std::vector<std::string> ids;
  for (const auto& request : requests) ids.push_back(request.item_id);
  return ids;
}

// Whether taking the item out would delete its whole skill, and that deletion is allowed now.
std::expected<void, LibraryError> check_removal(const CatalogPort& catalog, content_contracts::LibraryCapability& library,
                                                const ManagedRemovalRequest& request) {
  // An item that belongs to no skill passes this check; remove_one is the place that reports it as
  // skill_not_found.
  ORVANE_TRY(skill, library.center_by_origin(request.item_id));
  if (!*skill) return {};
  ORVANE_TRY(origins, library.origin_count((*skill)->id));
  // With another origin left the skill itself stays, so the policy on changing it is not asked.
  if (*origins > 1) return {};
  if (auto allowed = catalog.validate_center_mutation_locked((*skill)->id); !allowed) {
    // Frozen agents keep their own error kind with the list of ids; a failure of the other kind is
    // taken to carry a text.
    if (const auto* frozen = allowed.error().frozen()) return std::unexpected(LibraryError::frozen_agents(frozen->agent_ids()));
    return std::unexpected(LibraryError::repository(*allowed.error().text()));
  }
  return {};
}

std::expected<void, LibraryError> remove_one(const CatalogPort& catalog, content_contracts::LibraryCapability& library,
                                             const ManagedRemovalRequest& request) {
  ORVANE_TRY(skill, library.center_by_origin(request.item_id));
  if (!*skill) {
    return std::unexpected(LibraryError::removal("skill_not_found", "managed Skill was not found for " + request.item_id));
  }
  // Counted afresh, because an earlier removal in the same batch may have changed the number. With
  // two origins only this item goes through the library; with one, the whole skill is deleted
  // through the catalog.
  ORVANE_TRY(origins, library.origin_count((*skill)->id));
  if (*origins > 1) return library.remove_managed(request.item_id, request.decision);

  auto impact = catalog.skill_removal_impact((*skill)->id);
  if (!impact) return std::unexpected(base::caused_by(service::managed_removal_error(impact.error().message()), impact.error()));
  std::optional<UnmanagedDecision> decision;
  // The decision goes into the plan only if the skill has a source item to apply it to. This must
  // be read before impact is moved into the plan on the next line.
  if (impact->source_item_id) decision = request.decision;
  auto removed = catalog.commit_skill_removal_locked(ContentRemovalPlan{std::move(*impact), decision});
  if (!removed) return std::unexpected(service::managed_removal_mutation_error(removed.error()));
  return {};
}

}  // namespace

base::Result<CenterSnapshot, CatalogMutationFailure> CatalogPort::replace_content(
    std::string_view center_id, const ContentBundle& bundle,
    const std::optional<std::filesystem::path>& git_executable) const {
  return replacement::replace(*this, center_id, bundle, git_executable, false);
}

// Differs from replace_content only in the last argument, which makes the replacement publish
// through the store's _locked method.
base::Result<CenterSnapshot, CatalogMutationFailure> CatalogPort::replace_content_locked(
    std::string_view center_id, const ContentBundle& bundle,
    const std::optional<std::filesystem::path>& git_executable) const {
  return replacement::replace(*this, center_id, bundle, git_executable, true);
}

base::Result<CenterSnapshot, CatalogMutationFailure> CatalogPort::replace_content(
    std::string_view center_id, const FileContentBundle& bundle,
    const std::optional<std::filesystem::path>& git_executable) const {
  return replacement::replace(*this, center_id, bundle, git_executable, false);
}

base::Result<CenterSnapshot, CatalogMutationFailure> CatalogPort::replace_content_locked(
    std::string_view center_id, const FileContentBundle& bundle,
    const std::optional<std::filesystem::path>& git_executable) const {
  return replacement::replace(*this, center_id, bundle, git_executable, true);
}

std::expected<void, ManagedRemovalBatchError> CatalogPort::remove_managed_batch(
    content_contracts::LibraryCapability& library, std::span<const ManagedRemovalRequest> requests) const {
  for (const auto& request : requests) {
    // Nothing has been removed at this point, so the removed list is empty and the remaining list
    // holds the items on both sides of the refused one. For a, b, c with b refused, it is a, c.
    if (auto checked = check_removal(*this, library, request); !checked) {
      std::vector<std::string> remaining;
      for (const auto& other : requests)
        if (other.item_id != request.item_id) remaining.push_back(other.item_id);
      return std::unexpected(ManagedRemovalBatchError{{}, request.item_id, std::move(remaining), checked.error()});
    }
  }
  std::vector<std::string> removed;
  for (std::size_t index = 0; index < requests.size(); ++index) {
    if (auto done = remove_one(*this, library, requests[index]); !done) {
      // Here only the later requests remain: if b fails in a, b, c, then removed is {a} and
      // remaining is {c}. When the last request fails, the subspan is empty.
      std::vector<std::string> remaining = item_ids(requests.subspan(index + 1));
      return std::unexpected(
          ManagedRemovalBatchError{std::move(removed), requests[index].item_id, std::move(remaining), done.error()});
    }
    removed.push_back(requests[index].item_id);
  }
  return {};
}

}  // namespace orvane::catalog::port
