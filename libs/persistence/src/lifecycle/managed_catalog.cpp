/*
 * Serves the catalog's reads and changes over one managed storage, passing work on to the
 * lifecycle, agents and state layers and running a few SQL queries itself. The database says which
 * artifact hash a skill or version has, the content folder holds the bytes, and lost or changed
 * bytes are rebuilt from the versions with git. Changes that take the mutation lock here keep its
 * guard in a local until they return. The methods ending in `_locked` take no lock themselves.
 * Failures of lower layers leave as the port's own error types.
 */
#include "orvane/persistence/lifecycle/managed_catalog.hpp"

#include "lifecycle/version_repository.hpp"

#include <algorithm>
#include <cstddef>
#include <system_error>
#include <vector>

#include "lifecycle/artifact_repair.hpp"
#include "lifecycle/text_results.hpp"
#include "orvane/base/try.hpp"
#include "orvane/sqlite/steps.hpp"
#include "orvane/content-contracts/library_records.hpp"
#include "orvane/content-contracts/skill_name.hpp"
#include "agents/directory_readers.hpp"
#include "lifecycle/agent_conflict.hpp"
#include "orvane/persistence/agents/agent_original.hpp"
#include "lifecycle/agent_original_restore_steps.hpp"
#include "lifecycle/content_steps.hpp"
#include "orvane/persistence/state/file_artifact_store.hpp"
#include "orvane/persistence/state/layout_carry_over.hpp"
#include "lifecycle/removal.hpp"
#include "lifecycle/removal_impact.hpp"
#include "orvane/persistence/lifecycle/source_check_commit.hpp"
#include "lifecycle/source_conflict.hpp"
#include "lifecycle/git_version_ledger.hpp"
#include "orvane/persistence/state/skill_metadata.hpp"
#include "orvane/persistence/state/state_error.hpp"
#include "state/records/center_rows.hpp"

namespace orvane::persistence::lifecycle {
namespace {

namespace port = catalog::port;

// The catalog's reads fail with SQLite's text.
using CatalogSql = sqlite::Steps<&sqlite::SqliteFailure::text>;

// The mutation lock, a failure to take it as the text `lock_failure` words.
std::expected<state::MutationGuard, std::string> catalog_lock(const state::ManagedStorage& storage) {
  auto guard = storage.mutation_coordinator().acquire();
  if (!guard) return std::unexpected(lifecycle::lock_failure(guard.error()).message());
  // The guard is moved out to the caller, and the lock lasts as long as that object lives. Callers
  // must therefore bind it to a named local; a discarded result would let go of the lock at once.
  return std::move(*guard);
}

// A failure of another layer or of the store's own steps reaches the port with its code and text.
template <class T, class E>
base::Result<T, catalog::CatalogError> catalog_text_result(std::expected<T, E> result) {
  if (!result) return std::unexpected(catalog::CatalogError::of(result.error()));
  return std::move(*result);
}

// A storage step's result, its failure as `state::coded_failure` words it (busy as "busy").
template <class T, class E>
std::expected<T, state::StateError> coded(std::expected<T, E> result) {
  return failing_as(std::move(result), [](const E& error) { return state::coded_failure(error); });
}

// A look-up of the state database, its failure the text the library's error gives it.
template <class T, class E>
std::expected<T, std::string> library_text(std::expected<T, E> result) {
  return failing_as(std::move(result),
                    [](const E& error) { return std::string(content_contracts::LibraryError(error).message()); });
}

// Builds a plain content store over the `content` folder for one call. Unlike
// `ManagedArtifactStore` it has no reference check of its own, so whoever removes through it must
// ask the database first.
state::FileArtifactStore catalog_artifacts(const state::ManagedStorage& storage) {
  return state::FileArtifactStore(storage.content_root(), storage.file_system_handle());
}

// How many centers there are, as room for the listing: every vector it grows anew is memory the
// process touches for the first time, the dearest part of reading a thousand rows.
base::Result<std::size_t, catalog::CatalogError> center_count(sqlite::Connection& connection) {
  ORVANE_TRY(statement, CatalogSql::prepare(connection, "SELECT count(*) FROM centers"));
  ORVANE_TRY(row, CatalogSql::step(*statement));
  // A missing row or a negative count becomes 0, so the cast cannot turn into a huge reservation.
  // The query counts centers of every kind while the listing keeps skills: 7 centers of which 5
  // are skills reserve room for 7.
  return *row ? static_cast<std::size_t>(std::max<std::int64_t>(statement->column_int64(0), 0)) : 0;
}

// The skills as two reads in stored order, each skill's first origin and the name order put
// together here: walking the name index with a look-up of each skill's origins took twice as long
// over a thousand skills. Texts compare as SQLite's own ordering does, byte by byte.
base::Result<std::vector<port::CenterSnapshot>, catalog::CatalogError> listed_skills(sqlite::Connection& connection) {
  ORVANE_TRY(count, center_count(connection));
  // The NULL holds the place of column 4 in the row that `center_from_row` reads; the origin is
  // filled in further down. The stored name key follows as column 5 and is read apart from the
  // record. NOT INDEXED keeps SQLite from choosing an index for the scan.
  ORVANE_TRY(statement, CatalogSql::prepare(connection,
      "SELECT id, kind, name, artifact_hash, NULL, normalized_name FROM centers NOT INDEXED WHERE kind = 'skill'"));
  std::vector<port::CenterSnapshot> skills;
  std::vector<std::string> keys;
  skills.reserve(*count);
  keys.reserve(*count);
  while (true) {
    ORVANE_TRY(row, CatalogSql::step(*statement));
    if (!*row) break;
    ORVANE_TRY(center, CatalogSql::of(state::repositories::center_from_row(*statement)));
    // `skills` and `keys` grow in step, so `keys[n]` is the name key of `skills[n]`. Nothing may
    // reorder one without the other before `in_name_order` takes both.
    skills.push_back(std::move(*center));
    keys.push_back(statement->column_text(5));
  }
  // Ends this read before the next statement starts, so no cursor stays open on the table.
  statement->reset();

  // The skills in id order and the origins in (center, item) order, as their key's index has them:
  // one walk of both gives each skill its first origin (a search of the skills for each origin was
  // a third of the listing).
  std::vector<std::size_t> by_id(skills.size());
  // Positions are sorted instead of the skills themselves, which keeps `skills` in line with
  // `keys`. Skills read with the ids c, a, b give `by_id` = 1, 2, 0.
  for (std::size_t at = 0; at < by_id.size(); ++at) by_id[at] = at;
  std::ranges::sort(by_id, {}, [&](std::size_t at) -> const std::string& { return skills[at].id; });
  ORVANE_TRY(origins, CatalogSql::prepare(connection,
      "SELECT center_id, item_id FROM origins ORDER BY center_id, item_id"));
  // `next` only moves forward, and that works because both sides ascend by center id. With skills
  // a and c and the origins (a,1), (a,2), (b,9), (c,4), the first two rows meet a, the row of b
  // moves `next` on to c and is passed over, and the last row meets c. A skill without origins is
  // stepped over and keeps its origin unset.
  std::size_t next = 0;
  while (next < by_id.size()) {
    ORVANE_TRY(row, CatalogSql::step(*origins));
    if (!*row) break;
    const std::string_view center_id = origins->column_view(0);
    while (next < by_id.size() && std::string_view(skills[by_id[next]].id) < center_id) ++next;
    // An origin whose center is not among the listed skills is skipped. `next` stays where it is,
    // since the skill it points at may still have rows to come.
    if (next == by_id.size() || skills[by_id[next]].id != center_id) continue;
    auto& origin = skills[by_id[next]].origin_item_id;
    const std::string_view item = origins->column_view(1);
    // Items ascend within a center, so the first row sets the origin and later ones do not replace
    // it: after 1, the row with 2 changes nothing. The text is copied because the view points into
    // SQLite's own buffer, which the next step may overwrite.
    if (!origin || item < *origin) origin = std::string(item);
  }
  // The loop can end with rows left, once the last skill has been passed. Without the reset this
  // statement would still be reading when `list_skills` commits, and SQLite would keep the read
  // transaction open.
  origins->reset();

  // By the stored keys: rows stored in name order, as they nearly always are, stay where they were read.
  return content_contracts::in_name_order(std::move(skills), keys);
}

}  // namespace

base::Result<std::optional<std::string>, catalog::CatalogError> ManagedCatalog::agent_original_restore_request(
    std::string_view request_id, std::string_view fingerprint) const {
  return catalog_text_result(
      lifecycle::agent_original_restore::completed_request(storage_, request_id, fingerprint));
}

base::Result<std::vector<port::AgentOriginalContent>, catalog::CatalogError> ManagedCatalog::agent_original_contents(
    std::string_view center_id) const {
  return catalog_text_result(agents::agent_original::list(storage_, center_id));
}

// The commit step answers with the port's mutation failure already, so its result goes out as it
// is, without `catalog_text_result`. This method takes no lock of its own.
base::Result<std::string, catalog::port::CatalogMutationFailure> ManagedCatalog::export_agent_original(
    const port::AgentOriginalExportRequest& request) const {
  return lifecycle::agent_original_export::commit(storage_, request);
}

base::Result<std::string, catalog::port::CatalogMutationFailure> ManagedCatalog::restore_agent_original(
    const port::AgentOriginalRestoreRequest& request) const {
  return lifecycle::agent_original_restore::commit(storage_, request);
}

base::Result<port::SkillMetadata, catalog::CatalogError> ManagedCatalog::skill_metadata(
    const CenterSnapshot& skill) const {
  return catalog_text_result(state::skill_metadata::read(storage_, skill));
}

// Takes no lock, so the verdict holds for as long as the caller keeps the mutation lock. The two
// failures stay apart: a frozen agent travels as its own record, which the caller can tell from a
// plain text. A verdict that is neither of them lets the change go on.
base::Result<void, catalog::port::CatalogMutationFailure> ManagedCatalog::validate_center_mutation_locked(
    std::string_view center_id) const {
  auto verdict = storage_.validate_center_mutation(center_id);
  if (auto* frozen = std::get_if<state::FrozenAgentMutation>(&verdict)) return std::unexpected(std::move(*frozen));
  if (auto* failure = std::get_if<std::string>(&verdict)) return std::unexpected(std::move(*failure));
  return {};
}

base::Result<std::vector<port::CenterSnapshot>, catalog::CatalogError> ManagedCatalog::list_skills() const {
  // `held` owns the access to the connection and must outlive the reference taken from it below.
  ORVANE_TRY(held, coded(storage_.state_store().connection()));
  auto& connection = held->connection();
  // One read transaction: the skills and their origins come from one view of the database.
  const bool own_transaction = !connection.in_transaction();
  // SQLite refuses a BEGIN inside an open transaction, so a caller's transaction is joined and its
  // end is left to the caller. A plain BEGIN is deferred: the view of the database is fixed by the
  // first read, the count in `listed_skills`.
  if (own_transaction)
    ORVANE_TRY_VOID(CatalogSql::execute(connection, "BEGIN"));
  auto listed = listed_skills(connection);
  if (own_transaction) {
    if (!listed) {
      // The transaction opened here must not stay open on the connection after a failed read, or
      // the next use would find itself inside it. The listing's own error is what the caller gets.
      state::detail::rollback_if_open(connection);
      return listed;
    }
    // A failed commit is reported in place of the listing, even though the rows were read.
    ORVANE_TRY_VOID(CatalogSql::of(state::detail::commit(connection)));
  }
  return listed;
}

base::Result<std::optional<port::CenterSnapshot>, catalog::CatalogError> ManagedCatalog::skill(
    std::string_view center_id) const {
  return catalog_text_result(state::skill(storage_, center_id));
}

base::Result<std::vector<port::ContentConflict>, catalog::CatalogError> ManagedCatalog::skill_conflicts(
    const CenterSnapshot& skill) const {
  ORVANE_TRY(held, coded(storage_.state_store().connection()));
  // Finds the skill items, present in sources that are present too, whose decision is still
  // pending and whose content differs from this skill's artifact. The query does not look at
  // names, so it yields candidates for other skills as well. The item id at the end of the order
  // keeps the result stable when source name and path are equal.
  ORVANE_TRY(statement, CatalogSql::prepare(held->connection(),
      "SELECT i.id, i.name, i.content_hash, s.name, i.relative_path FROM items i"
      " JOIN decisions d ON d.item_id = i.id JOIN sources s ON s.id = i.source_id"
      " WHERE i.kind = 'skill' AND i.present = 1 AND s.present = 1"
      " AND (i.content_hash = '' OR i.content_hash <> ?1) AND d.decision = 'pending'"
      " ORDER BY s.name, i.relative_path, i.id"));
  statement->bind(1, skill.artifact_hash);
  const std::string key = content_contracts::name_key(skill.name);
  std::vector<port::ContentConflict> conflicts;
  while (true) {
    ORVANE_TRY(row, CatalogSql::step(*statement));
    if (!*row) return conflicts;
    port::ContentConflict conflict{statement->column_text(0), statement->column_text(1), statement->column_text(2),
                                   statement->column_text(3), statement->column_text(4)};
    // Names are compared by `name_key` on both sides, in code and not in SQL, so spellings with
    // the same key count as one name. Dropping rows here leaves the query's order intact.
    if (content_contracts::name_key(conflict.item_name) == key) conflicts.push_back(std::move(conflict));
  }
}

std::filesystem::path ManagedCatalog::artifact_path(std::string_view artifact_hash) const {
  return storage_.artifact_path(artifact_hash);
}

// The working folder depends on the skill's id as well as on the hash. Two skills with the same
// artifact share one `artifact_path` but have a working folder each.
std::filesystem::path ManagedCatalog::skill_folder(const CenterSnapshot& skill) const {
  return storage_.working_path(skill.id, skill.artifact_hash);
}

base::Result<std::optional<std::string>, catalog::CatalogError> ManagedCatalog::skill_content_hash(
    const CenterSnapshot& skill) const {
  return catalog_text_result(agents::skill_content_hash(storage_, skill));
}

// Needs a hash and no skill: it reads the stored artifact itself, whereas `skill_content_hash`
// starts from the skill's record.
base::Result<std::optional<std::string>, catalog::CatalogError> ManagedCatalog::artifact_content_hash(
    std::string_view artifact_hash) const {
  return catalog_text_result(agents::artifact_content_hash(catalog_artifacts(storage_), artifact_hash));
}

base::Result<std::optional<port::ContentBundle>, catalog::CatalogError> ManagedCatalog::artifact_content_bundle(
    const CenterSnapshot& skill) const {
  return catalog_text_result(agents::skill_content_bundle(storage_, skill));
}

base::Result<std::optional<port::FileContentBundle>, catalog::CatalogError> ManagedCatalog::skill_content_files(
    const CenterSnapshot& skill) const {
  return catalog_text_result(agents::skill_content_files(storage_, skill));
}

// The directory comes from the caller and need not belong to the storage, which lends no more than
// its file system here. The same goes for the two directory readers that follow.
base::Result<std::optional<port::ContentBundle>, catalog::CatalogError> ManagedCatalog::skill_directory_bundle(
    const std::filesystem::path& directory, std::string_view name) const {
  return catalog_text_result(agents::skill_directory_bundle(directory, name, storage_.file_system()));
}

base::Result<std::optional<port::FileContentBundle>, catalog::CatalogError> ManagedCatalog::skill_directory_files(
    const std::filesystem::path& directory, std::string_view name) const {
  return catalog_text_result(agents::skill_directory_files(directory, name, storage_.file_system()));
}

base::Result<std::string, catalog::CatalogError> ManagedCatalog::skill_directory_identity(
    const std::filesystem::path& directory) const {
  return catalog_text_result(agents::skill_directory_identity(directory, storage_.file_system()));
}

base::Result<std::optional<std::string>, catalog::CatalogError> ManagedCatalog::agent_conflict_candidate_id(
    const AgentEntryPlan& entry) const {
  return catalog_text_result(lifecycle::agent_conflict::candidate_id(storage_, entry));
}

base::Result<std::optional<std::string>, catalog::CatalogError> ManagedCatalog::agent_conflict_candidate_revision(
    std::string_view item_id, const AgentEntryPlan& entry) const {
  return catalog_text_result(lifecycle::agent_conflict::candidate_revision(storage_, item_id, entry));
}

base::Result<std::string, catalog::port::CatalogMutationFailure> ManagedCatalog::commit_agent_conflict(
    const port::AgentConflictMutationRequest& request) const {
  return lifecycle::agent_conflict::commit_agent_conflict(storage_, request);
}

base::Result<std::optional<std::string>, catalog::CatalogError> ManagedCatalog::agent_conflict_request(
    std::string_view request_id, std::string_view fingerprint) const {
  return catalog_text_result(
      lifecycle::agent_conflict::completed_request(storage_, request_id, fingerprint));
}

base::Result<void, catalog::port::CatalogMutationFailure> ManagedCatalog::restore_missing_content(
    const CenterSnapshot& skill, const std::function<std::optional<std::filesystem::path>()>& git) const {
  // The status is taken without following links, so a link in the artifact's place does not count
  // as a present artifact. An error while looking is not thrown either and counts as not present,
  // which leads to the rebuild.
  std::error_code error;
  const bool present =
      std::filesystem::is_directory(std::filesystem::symlink_status(storage_.artifact_path(skill.artifact_hash), error));
  // A present artifact is copied into a working folder that is not there yet: where no link
  // leads into the store any more, a change in it is damage, mended from the versions first
  // (the copy is checked against the hash all the same).
  const bool to_be_copied =
      present && state::layout_carry_over::settled(storage_) &&
      !storage_.file_system().is_directory(storage_.working_path(skill.id, skill.artifact_hash)).value_or(false);
  // The usual case ends here, without asking for git or taking the lock. A working folder that
  // cannot be looked up counts as not there, so its artifact is still checked.
  if (present && !to_be_copied) return {};
  // Gone content cannot be rebuilt without git, and is then left to the command that needs it;
  // a present one asks for git only if its bytes turn out changed.
  std::optional<std::filesystem::path> git_executable;
  // Remembers git once it is found, so the look-up does not run again. An empty answer is not
  // remembered, and an empty `git` function is never called.
  const auto git_once = [&] {
    if (!git_executable && git) git_executable = git();
    return git_executable;
  };
  // Success here does not mean that the content is back, so a caller that needs the files must
  // still be ready to find them gone.
  if (!present && !git_once()) return {};
  // Taken after the early returns and after git was looked up for gone content, so neither makes
  // other changes wait. The guard covers the whole repair.
  ORVANE_TRY(guard, displayed(storage_.mutation_coordinator().acquire()));
  auto repaired =
      lifecycle::artifact_repair::ensure_artifact(storage_, git_once, skill, skill.artifact_hash, present);
  // A changed artifact that could not be mended is refused by the copy's own check, naming it.
  if (!repaired && !present) return std::unexpected(StoreError::of(repaired.error()));
  return {};
}

base::Result<void, catalog::CatalogError> ManagedCatalog::remove_unreferenced_artifact(
    std::string_view artifact_hash) const {
  // The lock comes before the first look at the references and is held until the files are gone,
  // so another change that takes it cannot slip in between the check and the removal.
  ORVANE_TRY(guard, catalog_lock(storage_));
  const auto& store = storage_.state_store();
  ORVANE_TRY(referenced, library_text(store.artifact_is_referenced(artifact_hash)));
  if (*referenced) return std::unexpected(std::string("artifact_still_referenced"));
  // A text that is not a hash stops here and never reaches the store's `remove`, where it would
  // name a folder.
  if (!state::is_artifact_hash(artifact_hash))
    return std::unexpected(std::string(content_contracts::LibraryError::artifact("invalid artifact hash").message()));
  // Checked once more right before the files go.
  ORVANE_TRY(still, library_text(store.artifact_is_referenced(artifact_hash)));
  // A reference found by this second look is not a failure, unlike one found by the first: the
  // files stay and the call succeeds. Success therefore does not prove that the artifact was
  // deleted.
  if (*still) return {};
  ORVANE_TRY_VOID(coded(catalog_artifacts(storage_).remove(artifact_hash)));
  return {};
}

base::Result<std::vector<port::StorageIssue>, catalog::CatalogError> ManagedCatalog::storage_issues() const {
  ORVANE_TRY(rows, coded(storage_.issues()));
  std::vector<port::StorageIssue> result;
  // The rows are a local result that is not used again, so their texts are moved.
  for (auto& row : *rows) result.push_back({std::move(row.operation_id), std::move(row.kind), std::move(row.state)});
  // A lost version history is said where the library is shown, not found out by the next change.
  ORVANE_TRY(history, coded(lifecycle::version_ledger::history_damage(storage_)));
  // This entry belongs to no operation and so has an empty operation id; callers must not take the
  // id as a key for each issue. If the history cannot be read, the whole call fails and the issues
  // gathered so far are dropped.
  if (*history) result.push_back({"", std::string(lifecycle::version_ledger::history_missing), (*history)->state});
  return result;
}

base::Result<std::optional<port::StoredContentOrigin>, catalog::CatalogError> ManagedCatalog::skill_origin(
    std::string_view center_id) const {
  return catalog_text_result(lifecycle::source_check_commit::skill_origin(storage_, center_id));
}

base::Result<std::optional<port::ContentSourceSnapshot>, catalog::CatalogError> ManagedCatalog::source_check(
    std::string_view center_id) const {
  return catalog_text_result(lifecycle::source_check_commit::source_check(storage_, center_id));
}

// Has an error type of its own, `SourceCheckCommitError`, and passes it on unchanged. Both the
// check the caller expects to be stored and the new one go down together.
std::expected<void, port::SourceCheckCommitError> ManagedCatalog::save_source_check(
    std::string_view center_id, const std::optional<ContentSourceSnapshot>& expected,
    const ContentSourceSnapshot& check) const {
  return lifecycle::source_check_commit::save_source_check(storage_, center_id, expected, check);
}

base::Result<port::OperationResult<port::CenterSnapshot>, catalog::port::CatalogMutationFailure>
ManagedCatalog::publish_skill_bundle(const CenterSnapshot& skill, const ContentBundle& bundle, std::string_view reason,
                                     const std::optional<std::filesystem::path>& git_executable,
                                     const std::optional<ContentSourceSnapshot>& source_check) const {
  // `guard` is not read again but must keep its name: it holds the lock until the publishing below
  // has produced its result.
  ORVANE_TRY(guard, catalog_lock(storage_));
  return lifecycle::content::publish_skill_bundle_locked(storage_, skill, bundle, reason, git_executable,
                                                                    source_check);
}

base::Result<port::SourceConflictPreservationResult, catalog::port::CatalogMutationFailure>
ManagedCatalog::preserve_source_conflict(const port::SourceConflictPreservationRequest& request) const {
  return lifecycle::source_conflict::preserve_source_conflict(storage_, request);
}

// For a caller that already holds the mutation lock, for example to validate and publish as one
// step. It does the same work as `publish_skill_bundle` without taking the lock, so calling it
// without the lock would let another change run in between.
base::Result<port::OperationResult<port::CenterSnapshot>, catalog::port::CatalogMutationFailure>
ManagedCatalog::publish_skill_bundle_locked(const CenterSnapshot& skill, const ContentBundle& bundle,
                                            std::string_view reason,
                                            const std::optional<std::filesystem::path>& git_executable,
                                            const std::optional<ContentSourceSnapshot>& source_check) const {
  return lifecycle::content::publish_skill_bundle_locked(storage_, skill, bundle, reason, git_executable,
                                                                    source_check);
}

// The same path for content given as a `FileContentBundle`. The type of `bundle` picks the
// overload further down, so a change to the locking or the arguments has to be made in both pairs.
base::Result<port::OperationResult<port::CenterSnapshot>, catalog::port::CatalogMutationFailure>
ManagedCatalog::publish_skill_bundle(const CenterSnapshot& skill, const port::FileContentBundle& bundle,
                                     std::string_view reason,
                                     const std::optional<std::filesystem::path>& git_executable,
                                     const std::optional<ContentSourceSnapshot>& source_check) const {
  ORVANE_TRY(guard, catalog_lock(storage_));
  return lifecycle::content::publish_skill_bundle_locked(storage_, skill, bundle, reason, git_executable,
                                                                    source_check);
}

base::Result<port::OperationResult<port::CenterSnapshot>, catalog::port::CatalogMutationFailure>
ManagedCatalog::publish_skill_bundle_locked(const CenterSnapshot& skill, const port::FileContentBundle& bundle,
                                            std::string_view reason,
                                            const std::optional<std::filesystem::path>& git_executable,
                                            const std::optional<ContentSourceSnapshot>& source_check) const {
  return lifecycle::content::publish_skill_bundle_locked(storage_, skill, bundle, reason, git_executable,
                                                                    source_check);
}

base::Result<std::vector<port::ContentVersion>, catalog::CatalogError> ManagedCatalog::content_versions(
    std::string_view center_id) const {
  return catalog_text_result(lifecycle::version_ledger::content_versions(storage_, center_id));
}

base::Result<port::OperationResult<port::CenterSnapshot>, catalog::port::CatalogMutationFailure>
ManagedCatalog::restore_skill_version(const CenterSnapshot& skill, std::string_view version_id,
                                      const std::optional<std::filesystem::path>& git_executable) const {
  // Held from the look-up of the version to the end of publishing, so the version row, the repair
  // and the new state belong to one change.
  ORVANE_TRY(guard, catalog_lock(storage_));
  std::optional<std::string> artifact_hash;
  std::optional<std::string> revision;
  {
    // The inner block gives back the statement and the connection before the repair and the
    // publishing start. What they need is copied into the two optionals declared outside it.
    auto held = storage_.state_store().connection();
    if (!held) return std::unexpected(StoreError::of(held.error()));
    ORVANE_TRY(statement, CatalogSql::prepare(held->connection(),
        "SELECT artifact_hash, git_revision FROM content_versions WHERE id = ?1 AND center_id = ?2"));
    // The version must belong to this skill. An id that exists under another center gives no row
    // and ends as `version_not_found`.
    statement->bind(1, version_id).bind(2, skill.id);
    ORVANE_TRY(row, CatalogSql::step(*statement));
    if (*row) {
      artifact_hash = statement->column_optional_text(0);
      revision = statement->column_optional_text(1);
    }
  }
  // Reached both when there is no such row and when the row has a NULL hash, as either leaves no
  // artifact to go back to. A missing revision is no failure; it is handed to the repair as an
  // empty optional.
  if (!artifact_hash) return std::unexpected(std::string("version_not_found"));
  // The version's own commit first: it is the one the user picked.
  if (auto repaired = lifecycle::artifact_repair::ensure_artifact(storage_, *git_executable, skill,
                                                                             *artifact_hash, true, revision);
      !repaired) {
    return std::unexpected(StoreError::of(repaired.error()));
  }
  // The version's artifact is in the store by now, so it is published by its hash and no bundle is
  // staged. A failed repair has already returned, which keeps the skill from being pointed at
  // content that could not be restored.
  return lifecycle::publish_existing_artifact(storage_, skill, *artifact_hash,
                                                          lifecycle::reason_version_restore, git_executable);
}

base::Result<port::ContentRemovalImpact, catalog::CatalogError> ManagedCatalog::skill_removal_impact(
    std::string_view center_id) const {
  return catalog_text_result(lifecycle::removal::skill_removal_impact(storage_, center_id));
}

base::Result<port::ContentRemovalResult, catalog::port::CatalogMutationFailure> ManagedCatalog::commit_skill_removal(
    const port::ContentRemovalPlan& plan) const {
  return lifecycle::removal::commit_skill_removal(storage_, plan);
}

// The twin of `commit_skill_removal` for a caller that holds the mutation lock already, as with
// `publish_skill_bundle_locked`.
base::Result<port::ContentRemovalResult, catalog::port::CatalogMutationFailure>
ManagedCatalog::commit_skill_removal_locked(const port::ContentRemovalPlan& plan) const {
  return lifecycle::removal::commit_skill_removal_locked(storage_, plan);
}

}  // namespace orvane::persistence::lifecycle
