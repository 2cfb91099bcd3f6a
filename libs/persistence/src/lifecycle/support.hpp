#pragma once
// Small helpers that the journaled library changes share: where an entry's backup lies while
// an operation runs and how that staging goes away, the lifecycle journal rows recovery must
// look at, the shape of an operation's result, and conversions used by row readers.
// Failures are plain texts, passed on unchanged.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "orvane/persistence/lifecycle/lifecycle_error.hpp"
#include "orvane/persistence/state/directory_links.hpp"
#include "orvane/persistence/state/managed_storage.hpp"
#include "orvane/sqlite/connection.hpp"

namespace orvane::persistence::lifecycle::support {

// content/.entries/<operation id>/<index>: pure path arithmetic.
std::filesystem::path entry_backup(const state::ManagedStorage& storage, std::string_view operation_id, std::uint64_t index);
std::filesystem::path entry_staging(const state::ManagedStorage& storage, std::string_view operation_id);

// True when the path can be examined with or without following a final link (a dangling link
// counts as existing).
bool backup_exists(const std::filesystem::path& path,
                   const base::FileSystem& files = state::real_files());

// Deletes the operation's entry staging folder with everything in it; an absent folder is fine.
std::expected<void, LifecycleError> remove_entry_staging(const state::ManagedStorage& storage, std::string_view operation_id);

struct MutationRecord {
  std::string id;
  std::string kind;
  std::string state;
  std::string payload;
  friend bool operator==(const MutationRecord&, const MutationRecord&) = default;
};

// Every unfinished row of the lifecycle kinds ("sync_skill", "restore_skill", "remove_skill",
// "preserve_source_conflict", "resolve_agent_conflict", "restore_agent_original"), and their
// completed rows except those of "remove_skill", in id order.
std::expected<std::vector<MutationRecord>, LifecycleError> mutation_records(const state::ManagedStorage& storage);

template <class T>
struct OperationResult {
  std::string operation_id;
  std::vector<std::string> affected;
  T value;
  friend bool operator==(const OperationResult&, const OperationResult&) = default;
};

// The affected list sorted in byte order without duplicates.
template <class T>
OperationResult<T> operation_result(std::string operation_id, T value, std::vector<std::string> affected);

// Whole seconds since the Unix epoch; 0 before it.
std::int64_t unix_timestamp();

// The path as text, or "path is not valid UTF-8".
std::expected<std::string, LifecycleError> path_string(const std::filesystem::path& path);

// Column 0 of every row of `sql` run with `parameter` bound as ?1; the database's text on failure.
std::expected<std::vector<std::string>, LifecycleError> strings(sqlite::Connection& connection, std::string_view sql,
                                                            std::string_view parameter);

// A request repeated under the id of a journal row: none when no row has the id; the id when the
// row is of `kind`, completed, and its payload's fingerprint (`fingerprint_of`) is the request's;
// otherwise "application_request_conflict", "application_request_rolled_back" or, while the row
// is unfinished, "application_recovery_required".
using PayloadFingerprint = std::function<std::expected<std::string, LifecycleError>(std::string_view payload)>;
std::expected<std::optional<std::string>, LifecycleError> completed_request(const state::ManagedStorage& storage,
                                                                        std::string_view kind,
                                                                        std::string_view request_id,
                                                                        std::string_view fingerprint,
                                                                        const PayloadFingerprint& fingerprint_of);

// A JSON column for row readers; malformed JSON fails with a generic database-layer text.
std::expected<nlohmann::json, LifecycleError> parse_json(std::string_view text);

}  // namespace orvane::persistence::lifecycle::support

#include <algorithm>

namespace orvane::persistence::lifecycle::support {

template <class T>
OperationResult<T> operation_result(std::string operation_id, T value, std::vector<std::string> affected) {
  std::sort(affected.begin(), affected.end());
  affected.erase(std::unique(affected.begin(), affected.end()), affected.end());
  return OperationResult<T>{std::move(operation_id), std::move(affected), std::move(value)};
}

}  // namespace orvane::persistence::lifecycle::support
