#pragma once
// New refs written straight into a repository's `packed-refs`, as `git pack-refs` leaves them:
// under git's own `packed-refs.lock`, the whole file written, flushed and renamed into place, so
// every reader sees all of the refs or none. A thousand refs are one small file, where
// `update-ref` makes, writes and renames a loose file for each (a fifth of a second for an
// import's thousand skills).

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "orvane/base/file_system.hpp"
#include "orvane/persistence/lifecycle/lifecycle_error.hpp"
#include "orvane/persistence/store_error.hpp"

namespace orvane::persistence::lifecycle::version_ledger {

// The largest `packed-refs` file this library reads; a larger one is left to git.
inline constexpr std::size_t most_packed_refs_bytes = 256u * 1024u * 1024u;

// (ref name, object id) of each ref to create, none of which exists: the caller read the refs
// under the mutation lock. Answers false, having written nothing, where this way does not fit
// and `update-ref` must make them: the lock is held, the file has another header than git's
// own, a ref or a loose name is in the way of one of them, an object id is not SHA-1 hex.
std::expected<bool, LifecycleError> create_packed_refs(const base::FileSystem& files, const std::filesystem::path& repository,
                                                   std::vector<std::pair<std::string, std::string>> refs);

}  // namespace orvane::persistence::lifecycle::version_ledger
