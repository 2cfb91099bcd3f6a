#pragma once
// Versions of many skills written with a few git processes for the whole batch: `fast-import`
// streams for every small file's blob and every tree and commit (one, or a few side by side for
// a large batch; a `hash-object --stdin-paths` before them for the large files), one
// `for-each-ref` for the refs and one `update-ref --stdin` transaction for their moves. The commits and refs are the ones
// `prepare_version` and `finalize_version_ref` write one by one (same trees, parents, author,
// committer and message); only the number of processes differs.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "lifecycle/version_tree.hpp"
#include "orvane/persistence/lifecycle/lifecycle_error.hpp"
#include "orvane/persistence/state/managed_storage.hpp"
#include "lifecycle/version_ledger.hpp"

namespace orvane::persistence::lifecycle::version_ledger {

// Files up to this size go into the import streams themselves; a larger one is written by
// `hash-object` reading it at its `path` (a file named by a `source` must not be larger).
constexpr std::uintmax_t inline_file_limit = 1024 * 1024;

// `prepare_version` with `create` for each request, in order. The first refused request fails
// the batch (its text as `prepare_version` gives it); commits written stay unreferenced.
std::expected<std::vector<lifecycle::version_ledger::PreparedVersion>, LifecycleError> prepare_versions(
    const state::ManagedStorage& storage, const std::filesystem::path& git, std::span<const lifecycle::version_ledger::VersionRequest> requests);
// The same, with the files of a request's artifact given where the caller holds them (in the
// artifact folder's order or not: a tree is the same whatever order its files are named in);
// a request without them has its artifact folder read.
std::expected<std::vector<lifecycle::version_ledger::PreparedVersion>, LifecycleError> prepare_versions(
    const state::ManagedStorage& storage, const std::filesystem::path& git, std::span<const lifecycle::version_ledger::VersionRequest> requests,
    std::span<const std::optional<std::vector<TreeFile>>> held);

// `finalize_version_ref` for each move, all in one ref transaction: when one ref no longer holds
// its expected value ("version_ref_changed") none moves. Many moves that all create refs write
// them into packed-refs in one go (`update-ref` where that does not fit).
std::expected<void, LifecycleError> finalize_version_refs(const state::ManagedStorage& storage, const std::filesystem::path& git,
                                                      std::span<const lifecycle::version_ledger::VersionRefMove> moves);

}  // namespace orvane::persistence::lifecycle::version_ledger
