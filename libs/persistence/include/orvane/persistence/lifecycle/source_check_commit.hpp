#pragma once
// The storage side of a library skill's source check: the reads of the skill's origin and of its
// stored check, the commit session that stores a finished check together with its "check_content"
// operation, and the direct store that replaces an expected check by a new one.
//
// A stored check is one row of `source_checks`; its `sourceId` and `sourceName` are never stored
// but read from the skill's current origin (empty when it has none). The origin is the first
// `origins` row of the skill joined with its item and source, whatever their `present` flags.
//
// Locking: the session and the direct store take the mutation lock for the origin item as a
// discovery candidate (so unfinished journal rows that touch the item also block them), and keep
// it while they compare the facts and write. A session holds the lock from
// `begin_source_check_commit` until it is destroyed. Reads take only the connection lock.
//
// Failures: the reads answer texts (the connection's or the database's); the session and the
// direct store the catalog's `SourceCheckCommitError` (busy, facts changed, recovery required,
// unsupported state, or a storage failure with its text).

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/catalog/source_check.hpp"
#include "orvane/persistence/lifecycle/lifecycle_error.hpp"
#include "orvane/persistence/state/state_error.hpp"
#include "orvane/persistence/state/managed_storage.hpp"
#include "orvane/sqlite/connection.hpp"

namespace orvane::persistence::lifecycle::source_check_commit {

using catalog::port::ContentSourceSnapshot;
using catalog::port::StoredContentOrigin;
using catalog::source_check::SourceCheckBaseline;
using catalog::source_check::SourceCheckCommitError;

inline constexpr std::string_view operation_mismatch_text = "source check terminal does not match its running operation";

std::expected<std::optional<StoredContentOrigin>, LifecycleError> skill_origin(const state::ManagedStorage& storage,
                                                                           std::string_view center_id);
std::expected<std::optional<ContentSourceSnapshot>, LifecycleError> source_check(const state::ManagedStorage& storage,
                                                                             std::string_view center_id);
// The same two reads on a connection the caller holds.
std::expected<std::optional<StoredContentOrigin>, LifecycleError> skill_origin_connection(sqlite::Connection& connection,
                                                                                      std::string_view center_id);
std::expected<std::optional<ContentSourceSnapshot>, LifecycleError> source_check_connection(
    sqlite::Connection& connection, std::string_view center_id);

// The stale failure unless the skill row (id, name, artifact hash, origin item), its origin and
// its stored check all still equal the baseline's.
std::expected<void, SourceCheckCommitError> validate_baseline(sqlite::Connection& connection,
                                                              const SourceCheckBaseline& baseline);
// The storage failure `operation_mismatch_text` unless the database holds the operation as a
// running "check_content" row of the same provider, source and targets, and the operation itself
// has ended and names the baseline's skill, item, provider and source.
std::expected<void, SourceCheckCommitError> validate_operation(sqlite::Connection& connection,
                                                               const SourceCheckBaseline& baseline,
                                                               const sources::SourceOperation& operation);

// Replaces the stored check the caller expects with `check` (which must name the skill's current
// artifact and its origin's source); the stale failure when anything differs or the skill has no
// origin.
std::expected<void, SourceCheckCommitError> save_source_check(const state::ManagedStorage& storage, std::string_view center_id,
                                                              const std::optional<ContentSourceSnapshot>& expected,
                                                              const ContentSourceSnapshot& check);

// The mapping of a storage failure: busy lock or database, unfinished journal rows, unsupported
// schema, anything else as a storage failure with its text.
SourceCheckCommitError commit_error(const state::StateError& error);

// The commit port of the library feature over a copy of the storage. Shared between threads.
class SourceCheckCommitStore final : public catalog::source_check::SourceCheckCommitPort {
public:
  explicit SourceCheckCommitStore(state::ManagedStorage storage) : storage_(std::move(storage)) {}

  std::expected<std::unique_ptr<catalog::source_check::SourceCheckCommitSession>, SourceCheckCommitError>
  begin_source_check_commit(const SourceCheckBaseline& baseline) override;

private:
  state::ManagedStorage storage_;
};

}  // namespace orvane::persistence::lifecycle::source_check_commit

namespace orvane::persistence::lifecycle {

// Units of work of the stores above fail with the catalog's commit error.
}  // namespace orvane::persistence::lifecycle

namespace orvane::persistence::state {

template <>
struct StateErrorConversion<catalog::source_check::SourceCheckCommitError> {
  static catalog::source_check::SourceCheckCommitError convert(state::StateError error) {
    return lifecycle::source_check_commit::commit_error(error);
  }
};

}  // namespace orvane::persistence::state
