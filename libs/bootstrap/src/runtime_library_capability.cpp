/*
 * Forwards library calls to the library service or the catalog and turns the catalog's answers
 * into `LibraryError`. Reads of stored content pass through `stored`, which makes an absent value
 * an error, and replacements pass through `library_answer`, which keeps a refusal over frozen
 * agents apart from other failures. Ingest and replacement ask for the git path at the time of the
 * call and hand on an empty optional when git is not ready.
 */
#include "runtime_library_capability.hpp"

#include "orvane/base/error_cause.hpp"
#include "orvane/base/try.hpp"

namespace orvane::bootstrap {

using content_contracts::CenterSnapshot;
using content_contracts::ContentBundle;

namespace {

constexpr std::string_view content_missing = "center_content_missing";

// Flattens a read with three outcomes into two: a catalog failure becomes a repository error that
// keeps the original as its cause, a successful read that found nothing becomes the
// missing-content error, and a found value is moved out.
template <class T>
std::expected<T, content_contracts::LibraryError> stored(base::Result<std::optional<T>, catalog::CatalogError> read) {
  if (!read) {
    return std::unexpected(
        base::caused_by(content_contracts::LibraryError::repository(read.error().message()), read.error()));
  }
  if (!*read) return std::unexpected(content_contracts::LibraryError::repository(std::string(content_missing)));
  // The first dereference opens the result, the second the optional; both were checked above.
  return std::move(**read);
}

}  // namespace

// Asks for the status on every call and caches nothing, so a change in git's readiness counts from
// the next ingest or replacement. The status stays in a local while `ready`, a pointer obtained
// from it, is read.
std::optional<std::filesystem::path> RuntimeLibraryCapability::git_executable() const {
  const auto status = git_->status();
  if (const auto* ready = git_contracts::ready_git(status)) return ready->path;
  return std::nullopt;
}

auto RuntimeLibraryCapability::content_bundle(const CenterSnapshot& center) -> Result<ContentBundle> {
  return stored(catalog_->artifact_content_bundle(center));
}

auto RuntimeLibraryCapability::center_by_origin(std::string_view item_id) -> Result<std::optional<CenterSnapshot>> {
  return library_->center_by_origin(item_id);
}

auto RuntimeLibraryCapability::preflight(content_contracts::LibraryContentView content) -> Result<void> {
  return library_->preflight(content);
}

auto RuntimeLibraryCapability::center_by_name(std::string_view name) -> Result<std::optional<CenterSnapshot>> {
  return library_->center_by_name(name);
}

auto RuntimeLibraryCapability::measured_content_hash(std::string_view artifact_hash) -> Result<std::string> {
  return stored(catalog_->artifact_content_hash(artifact_hash));
}

auto RuntimeLibraryCapability::ingest(ContentBundle bundle) -> Result<CenterSnapshot> {
  return library_->ingest_with_git(std::move(bundle), git_executable());
}

// The git path is looked up once for the whole batch, so its items share one answer about git.
auto RuntimeLibraryCapability::ingest_batch(std::vector<content_contracts::LibraryContent> contents)
    -> std::vector<Result<CenterSnapshot>> {
  return library_->ingest_batch_with_git(std::move(contents), git_executable());
}

auto RuntimeLibraryCapability::associate_origin(std::string_view center_id, std::string_view item_id) -> Result<void> {
  return library_->associate_origin(center_id, item_id);
}

namespace {

// Sorts a failed replacement into frozen agents, with their ids, or a repository error with the
// failure's text. The order matters: the text is dereferenced without a check, which relies on a
// failure that is not frozen carrying one.
std::expected<CenterSnapshot, content_contracts::LibraryError> library_answer(
    base::Result<CenterSnapshot, catalog::port::CatalogMutationFailure> replaced) {
  if (replaced) return std::move(*replaced);
  if (const auto* frozen = replaced.error().frozen())
    return std::unexpected(content_contracts::LibraryError::frozen_agents(frozen->agent_ids()));
  return std::unexpected(content_contracts::LibraryError::repository(*replaced.error().text()));
}

}  // namespace

auto RuntimeLibraryCapability::replace_content(std::string_view center_id, ContentBundle bundle)
    -> Result<CenterSnapshot> {
  return library_answer(catalog_->replace_content_locked(center_id, bundle, git_executable()));
}

auto RuntimeLibraryCapability::replace_content_files(std::string_view center_id,
                                                     content_contracts::FileContentBundle bundle)
    -> Result<CenterSnapshot> {
  return library_answer(catalog_->replace_content_locked(center_id, bundle, git_executable()));
}

auto RuntimeLibraryCapability::remove_managed(std::string_view item_id, content_contracts::UnmanagedDecision decision)
    -> Result<void> {
  ORVANE_TRY_VOID(library_->center_by_origin(item_id));
  // The request owns a copy of the item id, and the span below points at this local, so it has to
  // live until the batch call returns.
  const content_contracts::ManagedRemovalRequest request{std::string(item_id), decision};
  auto removed = catalog_->remove_managed_batch(*library_, std::span(&request, 1));
  // A batch failure wraps the library error; only that inner error fits this method's result, so
  // the rest of the wrapper is dropped.
  if (!removed) return std::unexpected(std::move(removed).error().error);
  return {};
}

auto RuntimeLibraryCapability::remove_managed_batch(std::span<const content_contracts::ManagedRemovalRequest> requests)
    -> std::expected<void, content_contracts::ManagedRemovalBatchError> {
  return catalog_->remove_managed_batch(*library_, requests);
}

auto RuntimeLibraryCapability::plan_source_detach(std::span<const std::string> item_ids)
    -> Result<content_contracts::SourceDetachPlan> {
  return library_->plan_source_detach(item_ids);
}

}  // namespace orvane::bootstrap
