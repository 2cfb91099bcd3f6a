/*
 * Saves the outcome of a source check for a skill, provided the skill, its origin and its stored
 * check are still what the check started from. A check that runs under an operation starts with
 * begin_source_check_commit, which takes the mutation guard for the origin's item and compares the
 * baseline. The session it returns keeps that guard until it is destroyed and compares again
 * before it writes a snapshot. save_source_check does similar work in one call, without an
 * operation. The row readers report plain texts, which the committing functions turn into
 * SourceCheckCommitError, with facts_changed for a fact that moved.
 */
#include "orvane/persistence/lifecycle/source_check_commit.hpp"

#include <nlohmann/json.hpp>
#include <type_traits>

#include "orvane/base/error_cause.hpp"
#include "orvane/base/try.hpp"
#include "lifecycle/bound_statements.hpp"
#include "lifecycle/content_database.hpp"
#include "lifecycle/origin_rows.hpp"
#include "orvane/persistence/lifecycle/lifecycle_error.hpp"
#include "orvane/persistence/state/source_operations.hpp"
#include "orvane/persistence/state/state_error.hpp"
#include "state/records/source_check_commit_error.hpp"
#include "orvane/source-contracts/source_provider_id.hpp"
#include "orvane/sqlite/steps.hpp"

namespace orvane::persistence::lifecycle::source_check_commit {
namespace {

namespace port = catalog::port;

// The bare text "busy" is how a busy database arrives from the text-based layer, so the exact word
// has to be matched to keep that case apart. Other texts become a failure that carries the
// original error as its cause.
state::SourceCheckCommitError text_failure(const StoreError& error) {
  if (error.message() == "busy") return state::SourceCheckCommitError::busy();
  return base::caused_by(state::SourceCheckCommitError::failed(error.message()), error);
}

// A step under the storage's locks, its failure as `commit_error` words it.
template <class T, class E>
std::expected<T, state::SourceCheckCommitError> locked(std::expected<T, E> result) {
  return failing_as(std::move(result), [](const E& error) { return commit_error(error); });
}

// The statements of the commit's own checks.
using CommitSql = sqlite::Steps<&state::source_check_commit_error_from_sqlite>;

template <class T>
std::expected<T, state::SourceCheckCommitError> as_commit_error(std::expected<T, LifecycleError> result) {
  if (!result) return std::unexpected(text_failure(std::move(result.error())));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

// The skill as the baseline holds it, read on the caller's connection.
std::expected<std::optional<port::CenterSnapshot>, LifecycleError> skill_row(sqlite::Connection& connection,
                                                                         std::string_view center_id) {
  // The subselect takes the lowest item id, the same order skill_origin_connection uses. A skill
  // with origins i1 and i2 therefore reports i1 from both readers, and the snapshot and the origin
  // can be compared as one set of facts.
  ORVANE_TRY(statement, bound_statements::Sql::prepare(connection,
      "SELECT id, name, artifact_hash, (SELECT item_id FROM origins WHERE center_id = centers.id ORDER BY item_id"
      " LIMIT 1), kind FROM centers WHERE id = ?1"));
  statement->bind(1, center_id);
  ORVANE_TRY(row, bound_statements::Sql::step(*statement));
  if (!*row) return std::nullopt;
  // A center of another kind is an error here, while a missing row is an ordinary empty answer
  // that same_facts later treats as a changed fact.
  if (statement->column_text(4) != "skill") return std::unexpected(std::string("stored center kind could not be converted"));
  return port::CenterSnapshot{statement->column_text(0), content_contracts::ContentKind::Skill,
                              statement->column_text(1), statement->column_text(2),
                              statement->column_optional_text(3)};
}

std::expected<std::optional<std::string>, LifecycleError> artifact_hash(sqlite::Connection& connection,
                                                                    std::string_view center_id) {
  ORVANE_TRY(statement, bound_statements::Sql::prepare(connection, "SELECT artifact_hash FROM centers WHERE id = ?1"));
  statement->bind(1, center_id);
  ORVANE_TRY(row, bound_statements::Sql::step(*statement));
  if (!*row) return std::nullopt;
  return statement->column_text(0);
}

// A missing skill or origin is a mismatch, but a missing check is a fact like any other: none
// stored equals none in the baseline. A check that appeared or vanished since the baseline was
// read makes the two differ.
bool same_facts(const std::optional<port::CenterSnapshot>& center, const std::optional<StoredContentOrigin>& origin,
                const std::optional<ContentSourceSnapshot>& check, const SourceCheckBaseline& baseline) {
  return center && *center == baseline.center && origin && *origin == baseline.origin && check == baseline.source_check;
}

}  // namespace

// Busy is tested before the kind, so an error that counts as busy is reported that way whatever
// its kind. Of the remaining kinds, two have their own commit error and the rest keep their
// message and cause.
state::SourceCheckCommitError commit_error(const state::StateError& error) {
  if (error.counts_as_busy()) return state::SourceCheckCommitError::busy();
  switch (error.kind()) {
    case state::StateError::Kind::IncompleteMutations: return state::SourceCheckCommitError::recovery_required();
    case state::StateError::Kind::UnsupportedSchema: return state::SourceCheckCommitError::unsupported_version();
    default: break;
  }
  return base::caused_by(state::SourceCheckCommitError::failed(std::string(error.message())), error);
}

// Reads the source and the item in one joined row, with the source in columns 0 to 7 and the item
// from column 8 on. The row helpers receive nothing but the statement, so a change to the column
// order has to be made in them as well. The answer is empty when the skill has no origin, and the
// lowest item id wins when it has several.
std::expected<std::optional<StoredContentOrigin>, LifecycleError> skill_origin_connection(sqlite::Connection& connection,
                                                                                      std::string_view center_id) {
  ORVANE_TRY(statement, bound_statements::Sql::prepare(connection,
      "SELECT s.id, s.provider_id, s.provider_key, s.name, s.locator, s.revision, s.provider_state_json,"
      " s.metadata_json, i.id, i.name, i.kind, i.relative_path, i.description, i.content_hash, i.read_token_json"
      " FROM origins o JOIN items i ON i.id = o.item_id JOIN sources s ON s.id = i.source_id"
      " WHERE o.center_id = ?1 ORDER BY i.id LIMIT 1"));
  statement->bind(1, center_id);
  ORVANE_TRY(row, bound_statements::Sql::step(*statement));
  if (!*row) return std::nullopt;
  const std::string provider_id = statement->column_text(1);
  // The provider id is checked before the row is converted, so a malformed stored id fails the
  // read instead of reaching a caller as part of an origin.
  if (!source_contracts::SourceProviderId::is_valid(provider_id))
    return std::unexpected(std::string("stored provider id could not be converted"));
  ORVANE_TRY(source, known_source_row(*statement));
  ORVANE_TRY(member, source_member_row(*statement));
  StoredContentOrigin origin;
  origin.source = port::StoredOriginSource{std::move(source->source_id), provider_id,
                                           std::move(source->provider_key), std::move(source->name),
                                           std::move(source->locator), std::move(source->revision),
                                           std::move(source->provider_state), std::move(source->metadata)};
  origin.item_id = statement->column_text(8);
  origin.item_kind = content_contracts::ContentKind::Skill;
  origin.item = std::move(*member);
  return origin;
}

namespace {

// The skill's stored check as its row holds it: without its source's id and name.
std::expected<std::optional<ContentSourceSnapshot>, LifecycleError> check_row(sqlite::Connection& connection,
                                                                          std::string_view center_id) {
  ORVANE_TRY(statement, bound_statements::Sql::prepare(connection,
      "SELECT state, checked_artifact_hash, source_revision, observed_content_hash, confirmation, error_code,"
      " checked_at FROM source_checks WHERE center_id = ?1"));
  statement->bind(1, center_id);
  ORVANE_TRY(row, bound_statements::Sql::step(*statement));
  if (!*row) return std::nullopt;
  const auto state = port::parse_content_source_state(statement->column_text(0));
  // NoSource and Unchecked describe the absence of a check, so a row that claims one of them is
  // rejected like an unknown state.
  if (!state || *state == port::ContentSourceState::NoSource || *state == port::ContentSourceState::Unchecked)
    return std::unexpected(std::string("stored source check state could not be converted"));
  ContentSourceSnapshot check;
  check.state = *state;
  check.checked_artifact_hash = statement->column_text(1);
  check.source_revision = statement->column_optional_text(2);
  check.observed_content_hash = statement->column_optional_text(3);
  check.confirmation = statement->column_optional_text(4);
  check.reason_code = statement->column_optional_text(5);
  check.checked_at = statement->column_int64(6);
  return check;
}

// Without an origin the source id and name become empty texts, not empty optionals. Code that
// compares a check read here with one built elsewhere has to use the same form, or equal checks
// will differ.
void name_source(ContentSourceSnapshot& check, const std::optional<StoredContentOrigin>& origin) {
  check.source_id = origin ? origin->source.id : std::string();
  check.source_name = origin ? origin->source.name : std::string();
}

// The stored check, its source named from the origin the caller read on the same connection.
std::expected<std::optional<ContentSourceSnapshot>, LifecycleError> stored_check(
    sqlite::Connection& connection, std::string_view center_id, const std::optional<StoredContentOrigin>& origin) {
  // Naming the check from the origin the caller already holds means that origin and check are
  // compared from one read, and it saves a second query.
  ORVANE_TRY(check, check_row(connection, center_id));
  if (*check) name_source(**check, origin);
  return check;
}

}  // namespace

// The origin is looked up only when a check exists, so a skill that was never checked costs one
// query and cannot fail on a malformed origin.
std::expected<std::optional<ContentSourceSnapshot>, LifecycleError> source_check_connection(
    sqlite::Connection& connection, std::string_view center_id) {
  ORVANE_TRY(check, check_row(connection, center_id));
  if (!*check) return std::nullopt;
  ORVANE_TRY(origin, skill_origin_connection(connection, center_id));
  name_source(**check, *origin);
  return check;
}

// Takes the connection itself, for callers outside a unit of work. Code that already has a
// connection inside one calls the _connection variant, so that it reads what its own transaction
// sees.
std::expected<std::optional<StoredContentOrigin>, LifecycleError> skill_origin(const state::ManagedStorage& storage,
                                                                           std::string_view center_id) {
  ORVANE_TRY(held, storage.state_store().connection());
  return skill_origin_connection(held->connection(), center_id);
}

std::expected<std::optional<ContentSourceSnapshot>, LifecycleError> source_check(const state::ManagedStorage& storage,
                                                                             std::string_view center_id) {
  ORVANE_TRY(held, storage.state_store().connection());
  return source_check_connection(held->connection(), center_id);
}

// The three facts are read on the caller's connection. Inside commit that is the connection the
// write uses, so the comparison and the write belong to one unit of work.
std::expected<void, state::SourceCheckCommitError> validate_baseline(sqlite::Connection& connection,
                                                              const SourceCheckBaseline& baseline) {
  ORVANE_TRY(center, as_commit_error(skill_row(connection, baseline.center.id)));
  ORVANE_TRY(origin, as_commit_error(skill_origin_connection(connection, baseline.center.id)));
  ORVANE_TRY(check, as_commit_error(stored_check(connection, baseline.center.id, *origin)));
  if (!same_facts(*center, *origin, *check, baseline)) return std::unexpected(state::SourceCheckCommitError::facts_changed());
  return {};
}

// Two sides have to agree with the baseline. The stored row must still be running, with the same
// provider, source and targets, while the operation passed in must already be in another state,
// because it is the finished form about to replace that row.
std::expected<void, state::SourceCheckCommitError> validate_operation(sqlite::Connection& connection,
                                                               const SourceCheckBaseline& baseline,
                                                               const sources::SourceOperation& operation) {
  const auto mismatch = [] { return std::unexpected(state::SourceCheckCommitError::failed(std::string(operation_mismatch_text))); };
  nlohmann::json targets = nlohmann::json::array();
  for (const auto& target : operation.targets) targets.push_back(target);
  std::string targets_text;
  try {
    // dump throws when a target is not valid UTF-8. The exception is turned into a failure here so
    // that it does not leave the unit of work as an exception.
    targets_text = targets.dump();
  } catch (const nlohmann::json::exception& error) {
    return std::unexpected(state::SourceCheckCommitError::failed(error.what()));
  }
  // IS instead of = lets an absent source id match a stored NULL. The targets are compared as
  // exact JSON text, so the compact form and the element order both count: ["c1","i1"] does not
  // match a row that holds ["i1","c1"].
  ORVANE_TRY(statement, CommitSql::prepare(connection,
      "SELECT EXISTS(SELECT 1 FROM source_operations WHERE id = ?1 AND kind = 'check_content' AND state = 'running'"
      " AND provider_id = ?2 AND source_id IS ?3 AND targets_json = ?4)"));
  statement->bind(1, operation.id).bind(2, operation.source_scope.provider_id).bind(3, operation.source_scope.source_id);
  statement->bind(4, targets_text);
  ORVANE_TRY(row, CommitSql::step(*statement));
  const bool stored = *row && statement->column_int64(0) != 0;
  // The center id comes first and the item id second. An operation with the same two ids swapped,
  // or with a third one, is a mismatch.
  const std::vector<std::string> expected_targets{baseline.center.id, baseline.origin.item_id};
  const bool matches = operation.kind == sources::SourceOperationKind::CheckContent &&
                       operation.state != sources::SourceOperationState::Running &&
                       operation.targets == expected_targets &&
                       operation.source_scope.provider_id == baseline.origin.source.provider_id &&
                       operation.source_scope.source_id == baseline.origin.source.id;
  if (!stored || !matches) return mismatch();
  return {};
}

// The expected check is what the caller saw before checking; none means that no check was stored.
// If another check was saved in the meantime, the comparison fails and that newer row is kept.
std::expected<void, state::SourceCheckCommitError> save_source_check(const state::ManagedStorage& storage, std::string_view center_id,
                                                              const std::optional<ContentSourceSnapshot>& expected,
                                                              const ContentSourceSnapshot& check) {
  // This read happens before the guard because the guard is taken by item id, which only the
  // origin can tell. What it found may be out of date by the time the guard is held, so the origin
  // is read again below and must be equal.
  ORVANE_TRY(first, as_commit_error(skill_origin(storage, center_id)));
  if (!*first) return std::unexpected(state::SourceCheckCommitError::facts_changed());
  ORVANE_TRY(guard, locked(storage.acquire_candidate_mutation({(*first)->item_id})));
  return storage.state_store().typed_uow(
      [&](sqlite::Connection& connection) -> std::expected<void, state::SourceCheckCommitError> {
        ORVANE_TRY(origin, as_commit_error(skill_origin_connection(connection, center_id)));
        ORVANE_TRY(hash, as_commit_error(artifact_hash(connection, center_id)));
        ORVANE_TRY(stored, as_commit_error(stored_check(connection, center_id, *origin)));
        // The new check must also fit the present state: it was made against the artifact the
        // skill has now, and it names the source of the current origin. If the skill moved from h1
        // to h2 during the check, a result for h1 is refused.
        const bool same = *stored == expected && *origin && **origin == **first &&
                          *hash == check.checked_artifact_hash && check.source_id &&
                          *check.source_id == (*origin)->source.id;
        if (!same) return std::unexpected(state::SourceCheckCommitError::facts_changed());
        return as_commit_error(save_source_check_transaction(connection, center_id, check));
      });
}

namespace {

// Keeps the mutation guard from the first comparison to the commit. The guard is the last member
// and so is destroyed first, while the storage copy still exists.
class CheckCommitSession final : public catalog::source_check::SourceCheckCommitSession {
public:
  CheckCommitSession(state::ManagedStorage storage, SourceCheckBaseline baseline, state::MutationGuard guard)
      : storage_(std::move(storage)), baseline_(std::move(baseline)), guard_(std::move(guard)) {}

  std::expected<void, state::SourceCheckCommitError> commit(const std::optional<ContentSourceSnapshot>& snapshot,
                                                     const sources::SourceOperation& operation) override {
    return storage_.state_store().typed_uow(
        [&](sqlite::Connection& connection) -> std::expected<void, state::SourceCheckCommitError> {
          ORVANE_TRY_VOID(validate_operation(connection, baseline_, operation));
          // Without a snapshot just the operation is saved, and the baseline is not compared. A
          // check that ended with nothing to store can so be closed even when the skill has
          // changed.
          if (snapshot) {
            ORVANE_TRY_VOID(validate_baseline(connection, baseline_));
            // The baseline can still hold while the snapshot belongs to something else, so its
            // artifact hash and source id are compared with the baseline separately.
            if (snapshot->checked_artifact_hash != baseline_.center.artifact_hash ||
                snapshot->source_id != baseline_.origin.source.id)
              return std::unexpected(state::SourceCheckCommitError::facts_changed());
            ORVANE_TRY_VOID(as_commit_error(save_source_check_transaction(connection, baseline_.center.id, *snapshot)));
          }
          // The operation is saved last, in the same unit of work as the check, so that a finished
          // operation is not recorded apart from the result it produced.
          return state::source_operations::save_source_operation_transaction(connection, operation);
        });
  }

private:
  state::ManagedStorage storage_;
  SourceCheckBaseline baseline_;
  state::MutationGuard guard_;
};

}  // namespace

std::expected<std::unique_ptr<catalog::source_check::SourceCheckCommitSession>, state::SourceCheckCommitError>
SourceCheckCommitStore::begin_source_check_commit(const SourceCheckBaseline& baseline) {
  // The guard comes before the comparison. In the other order the facts could change between being
  // compared and being locked.
  ORVANE_TRY(guard, locked(storage_.acquire_candidate_mutation({baseline.origin.item_id})));
  {
    // The inner block gives the connection back before the session is created. The session lives
    // on until the caller commits, and commit opens a unit of work of its own.
    ORVANE_TRY(held, locked(storage_.state_store().persistence_connection()));
    ORVANE_TRY_VOID(validate_baseline(held->connection(), baseline));
  }
  return std::make_unique<CheckCommitSession>(storage_, baseline, std::move(*guard));
}

}  // namespace orvane::persistence::lifecycle::source_check_commit

