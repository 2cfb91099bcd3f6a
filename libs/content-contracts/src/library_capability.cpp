/*
 * Gives LibraryCapability its answers for operations that need more than single-item support. Some
 * refuse with a repository error, while the batch forms loop over ingest and remove_managed and
 * stop at the first failure.
 */
#include "orvane/content-contracts/library_capability.hpp"

namespace orvane::content_contracts {

std::expected<ContentBundle, LibraryError> LibraryCapability::content_bundle(const CenterSnapshot&) {
  return std::unexpected(LibraryError::repository("content comparison is unavailable"));
}

std::expected<std::string, LibraryError> LibraryCapability::measured_content_hash(std::string_view) {
  return std::unexpected(LibraryError::repository("measured center content is unsupported"));
}

std::expected<CenterSnapshot, LibraryError> LibraryCapability::replace_content(std::string_view, ContentBundle) {
  return std::unexpected(LibraryError::repository("content replacement is unsupported"));
}

std::expected<std::uint64_t, LibraryError> LibraryCapability::origin_count(std::string_view) { return 1; }

// The results line up with the front of the input and end with the first failure, so they can be
// shorter than the contents. With three contents and a failing second one, the caller gets two
// results and the third is not attempted.
std::vector<std::expected<CenterSnapshot, LibraryError>> LibraryCapability::ingest_batch(
    std::vector<LibraryContent> contents) {
  std::vector<std::expected<CenterSnapshot, LibraryError>> results;
  for (LibraryContent& content : contents) {
    // get_if yields null when the content holds another alternative, which becomes a refusal in
    // that position and ends the batch.
    auto* held = std::get_if<ContentBundle>(&content);
    results.push_back(held != nullptr
                          ? ingest(std::move(*held))
                          : std::unexpected(LibraryError::repository("content named by files is unsupported")));
    if (!results.back()) break;
  }
  return results;
}

bool LibraryCapability::takes_named_files() const { return false; }

std::expected<CenterSnapshot, LibraryError> LibraryCapability::replace_content_files(std::string_view,
                                                                                 FileContentBundle) {
  return std::unexpected(LibraryError::repository("content replacement is unsupported"));
}

// Removals made before a failure are not undone here; the error sorts the ids instead. For
// requests a, b, c with b failing, removed is [a], the failed id is b and remaining is [c]. An
// empty batch succeeds.
std::expected<void, ManagedRemovalBatchError> LibraryCapability::remove_managed_batch(
    std::span<const ManagedRemovalRequest> requests) {
  std::vector<std::string> removed;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    auto outcome = remove_managed(requests[i].item_id, requests[i].decision);
    if (!outcome) {
      std::vector<std::string> remaining;
      for (std::size_t later = i + 1; later < requests.size(); ++later) remaining.push_back(requests[later].item_id);
      return std::unexpected(ManagedRemovalBatchError{std::move(removed), requests[i].item_id, std::move(remaining),
                                                      std::move(outcome.error())});
    }
    removed.push_back(requests[i].item_id);
  }
  return {};
}

}  // namespace orvane::content_contracts
