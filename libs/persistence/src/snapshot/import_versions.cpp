// The versions an import records after its commit: prepared once (beside the publish, or after
// the commit) and stored in the committed row, then their rows and refs, so that recovery
// finishes whatever a cut left.

#include "snapshot/import_versions.hpp"

#include <memory>
#include <span>
#include <utility>

#include <nlohmann/json.hpp>

#include "lifecycle/version_batch.hpp"
#include "orvane/snapshot-format/model.hpp"
#include "lifecycle/git_version_ledger.hpp"
#include "lifecycle/version_tree.hpp"
#include "orvane/base/json.hpp"
#include "orvane/base/try.hpp"
#include "orvane/persistence/state/journal.hpp"
#include "snapshot/import_support.hpp"
#include "snapshot/journal_json.hpp"
#include "state/records/library_records.hpp"

namespace orvane::persistence::snapshot::snapshot_import::journal {
namespace {

namespace ledger = lifecycle::version_ledger;
using snapshot_format::model::AccountSnapshot;
using namespace support;

// The reason a version taken in with a skill carries.
constexpr std::string_view import_reason = "baseline";

// One library row as it stands after the import, read back from the database rather than taken
// from the journal, so that `prepare_versions` can tell when its content is not what the journal
// planned.
struct ImportedSkill {
  state::library::CenterSnapshot center;
  // True only when a version row pairs this skill's id with this same artifact hash; versions of
  // its earlier contents do not count.
  bool has_version = false;
};

// The library skill the import wrote under each name key of the journal, in its order, and
// whether a version of its content is already recorded.
base::Result<std::vector<ImportedSkill>, SnapshotApplyError> imported_skills(const state::ManagedStorage& storage,
                                                                             const Journal& journal) {
  // The connection is held until this function returns, so everything git needs is gathered here
  // and git itself starts later, in `prepare_with_git`.
  ORVANE_TRY(held, import_connection(storage));
  ORVANE_TRY(statement, ApplySql::prepare(held->connection(),
      "SELECT c.id, c.name, c.artifact_hash, EXISTS(SELECT 1 FROM content_versions v WHERE v.center_id = c.id AND "
      "v.artifact_hash = c.artifact_hash) FROM centers c WHERE c.kind = 'skill' AND c.normalized_name = ?1"));
  std::vector<ImportedSkill> skills;
  skills.reserve(journal.hashes.size());
  for (const auto& [name_key, hash] : journal.hashes) {
    statement->reset();
    statement->bind(1, name_key);
    ORVANE_TRY(row, ApplySql::step(*statement));
    // A journal key with no skill row fails the whole step. Skipping it would shift the later
    // elements, and `prepare_versions` pairs them with the journal's keys by position.
    if (!*row) return state_failed();
    ImportedSkill skill;
    skill.center.id = statement->column_text(0);
    skill.center.name = statement->column_text(1);
    skill.center.artifact_hash = statement->column_text(2);
    skill.has_version = statement->column_int64(3) != 0;
    skills.push_back(std::move(skill));
  }
  return skills;
}

// The skill's files as its artifact folder holds them, from the snapshot the artifact was
// staged from: a content hash names the same files and bytes wherever they are. With `named`,
// the files are read where the snapshot names them (the artifact need not be written yet).
std::optional<std::vector<ledger::TreeFile>> held_files(const state::ManagedStorage& storage, const AccountSnapshot* written,
                                                       std::string_view name_key, const std::string& hash,
                                                       bool named = false) {
  // No list means that the files are not known here: recovery passes no snapshot, and a key may be
  // absent from the one given.
  if (written == nullptr) return std::nullopt;
  const auto skill = written->skills.find(std::string(name_key));
  if (skill == written->skills.end()) return std::nullopt;
  const std::filesystem::path folder = named ? std::filesystem::path() : storage.artifact_path(hash);
  std::vector<ledger::TreeFile> files;
  files.reserve(skill->second.files.size());
  // The list points into the snapshot (`&file`, `&file.bytes`) and copies no content, so the
  // snapshot must outlive it.
  for (const auto& [path, file] : skill->second.files) {
    if (named) files.push_back(ledger::TreeFile{{}, path, file.executable, nullptr, &file});
    else files.push_back(ledger::TreeFile{folder / path, path, file.executable, file.stored ? nullptr : &file.bytes});
  }
  return files;
}

// Moves the contents out of `versions` and dereferences each `version` unchecked, so the caller
// must first make sure that every element has one.
std::vector<ImportVersion> as_import_versions(std::vector<ledger::PreparedVersion>& versions) {
  std::vector<ImportVersion> prepared;
  prepared.reserve(versions.size());
  for (auto& version : versions) prepared.push_back(ImportVersion{std::move(version.previous_ref), std::move(*version.version)});
  return prepared;
}

base::Result<std::vector<ImportVersion>, SnapshotApplyError> prepare_with_git(
    const state::ManagedStorage& storage, const std::filesystem::path& git,
    std::span<const ledger::VersionRequest> requests, std::span<const std::optional<std::vector<ledger::TreeFile>>> held) {
  // git runs with no database lock held, a few processes for all the skills.
  auto versions = ledger::prepare_versions(storage, git, requests, held);
  if (!versions) return state_failed(std::string(versions.error().message()));
  // One skill without a version fails them all. `as_import_versions` relies on this check, and a
  // partial list saved in the journal would be taken as complete by the next attempt.
  for (const auto& version : *versions)
    if (!version.version) return state_incomplete();
  return as_import_versions(*versions);
}

// Finds the imported skills that still lack a version and has one made for each. `journal.git`
// must be set. Versions prepared ahead are taken only if their (id, hash) pairs equal the ones
// gathered here, in the same order; a failure they hold is then returned as it is, without a
// second try. Otherwise git runs now.
base::Result<std::vector<ImportVersion>, SnapshotApplyError> prepare_versions(const state::ManagedStorage& storage,
                                                                              const Journal& journal,
                                                                              const AccountSnapshot* written,
                                                                              VersionsAhead* ahead) {
  std::vector<lifecycle::version_ledger::VersionRequest> requests;
  std::vector<std::optional<std::vector<ledger::TreeFile>>> held;
  std::vector<std::pair<std::string, std::string>> requested;
  ORVANE_TRY(skills, imported_skills(storage, journal));
  std::size_t index = 0;
  for (const auto& [name_key, hash] : journal.hashes) {
    // The index advances for skipped skills too. With keys a, b, c where b has its version, a
    // takes element 0, b element 1 and is skipped, c element 2; counting only the requests would
    // give c the record of b.
    ImportedSkill& skill = (*skills)[index++];
    if (skill.has_version) continue;
    requested.emplace_back(skill.center.id, skill.center.artifact_hash);
    // The record names the hash the journal planned for this key, or the snapshot's bytes are
    // not this artifact's.
    const bool planned = skill.center.artifact_hash == hash;
    requests.push_back({skill.center, skill.center.artifact_hash, std::string(import_reason), std::nullopt,
                        written != nullptr});
    // An element is added even when no files are known, since `requests` and `held` are matched by
    // position.
    held.push_back(planned ? held_files(storage, written, name_key, hash) : std::nullopt);
  }
  // The commits prepared beside the publish are these skills' when they were made for them.
  if (ahead != nullptr && ahead->skills == requested) return std::move(ahead->prepared);
  return prepare_with_git(storage, *journal.git, requests, held);
}

// Replaces the payload of a row that is already committed, the counterpart of `update`, which
// accepts prepared rows only.
base::Result<void, SnapshotApplyError> save_committed(const state::ManagedStorage& storage,
                                                      std::string_view mutation_id, const Journal& journal) {
  auto payload = serialize(journal);
  if (!payload) return state_failed();
  return storage.state_store().typed_uow([&](sqlite::Connection& connection) -> base::Result<void, SnapshotApplyError> {
    ORVANE_TRY(statement, ApplySql::prepare(connection,
        "UPDATE mutations SET payload=?1 WHERE id=?2 AND state='committed'"));
    statement->bind(1, *payload).bind(2, mutation_id);
    ORVANE_TRY_VOID(ApplySql::run(*statement));
    // No changed row means that the mutation is missing or not in the committed state. The caller
    // then stops before it writes version rows or moves refs that no journal would account for.
    if (connection.changes() != 1) return state_incomplete();
    return {};
  });
}

// Rows already inserted by an earlier attempt are left as they are.
base::Result<void, SnapshotApplyError> insert_rows(const state::ManagedStorage& storage,
                                                   const std::vector<ImportVersion>& versions) {
  // All rows go in as one unit of work, while the refs are moved later, outside it.
  return storage.state_store().typed_uow([&](sqlite::Connection& connection) -> base::Result<void, SnapshotApplyError> {
    ORVANE_TRY(statement, ApplySql::prepare(connection,
        "INSERT INTO content_versions (id, center_id, artifact_hash, git_revision, reason, created_at) "
        "SELECT ?1, ?2, ?3, ?4, ?5, ?6 WHERE NOT EXISTS (SELECT 1 FROM content_versions WHERE id = ?1)"));
    for (const auto& [previous, version] : versions) {
      statement->bind(1, version.id)
          .bind(2, version.center_id)
          .bind(3, version.artifact_hash)
          .bind(4, version.git_revision)
          .bind(5, version.reason)
          .bind(6, version.created_at);
      ORVANE_TRY_VOID(ApplySql::run(*statement));
      // SQLite refuses new bindings on a statement that has been stepped and not reset.
      statement->reset();
    }
    return {};
  });
}

}  // namespace

// Starts making the versions before the import's commit, from the ids and hashes that `prepare`
// chose. A null result is no failure of the import: `record_versions` then prepares them itself.
// One skill that does not qualify gives up the whole attempt, because a partial list would not
// equal the one `prepare_versions` builds.
std::unique_ptr<base::Beside<VersionsAhead>> Journal::versions_ahead(const state::ManagedStorage& storage,
                                                                     const AccountSnapshot& target) const {
  if (!git) return nullptr;
  std::vector<ledger::VersionRequest> requests;
  std::vector<std::optional<std::vector<ledger::TreeFile>>> held;
  VersionsAhead ahead{{}, std::vector<ImportVersion>()};
  {
    // The inner block releases the connection before the work that runs git is created.
    auto connection = import_connection(storage);
    if (!connection) return nullptr;
    auto recorded = ApplySql::prepare(connection->connection(),
        "SELECT EXISTS(SELECT 1 FROM content_versions WHERE center_id = ?1 AND artifact_hash = ?2)");
    if (!recorded) return nullptr;
    for (const auto& [name_key, hash] : hashes) {
      const auto id = skill_ids.find(name_key);
      const auto skill = target.skills.find(name_key);
      if (id == skill_ids.end() || skill == target.skills.end()) return nullptr;
      // A single file above the inline limit is enough to leave all the versions for after the
      // commit.
      for (const auto& [path, file] : skill->second.files)
        if (file.size() > ledger::inline_file_limit) return nullptr;
      recorded->reset();
      recorded->bind(1, id->second).bind(2, hash);
      auto row = ApplySql::step(*recorded);
      // `SELECT EXISTS` yields a row holding 0 or 1 in either case, so having no row is an error
      // and not a "no".
      if (!row || !*row) return nullptr;
      // A skill the library keeps with this content has its version already.
      if (recorded->column_int64(0) != 0) continue;
      state::library::CenterSnapshot center;
      center.id = id->second;
      center.name = skill->second.object.name;
      center.artifact_hash = hash;
      // These pairs are what `prepare_versions` compares later. The id is copied here because the
      // next line moves `center` away.
      ahead.skills.emplace_back(center.id, hash);
      requests.push_back({std::move(center), hash, std::string(import_reason), std::nullopt, true});
      held.push_back(held_files(storage, &target, name_key, hash, true));
    }
  }
  // The work holds `storage` by reference and, through `held`, pointers into `target`; both must
  // live until it has finished. The git path and the requests are its own.
  return std::make_unique<base::Beside<VersionsAhead>>(
      [&storage, git = *git, requests = std::move(requests), held = std::move(held), ahead = std::move(ahead)]() mutable {
        ahead.prepared = prepare_with_git(storage, git, requests, held);
        return std::move(ahead);
      });
}

// Can be repeated after a cut at any step: prepared versions are reused from the journal, existing
// rows are skipped, and the ref moves are requested again with the same values. The mutation's row
// must be committed when the versions are not yet stored.
base::Result<void, SnapshotApplyError> Journal::record_versions(const state::ManagedStorage& storage,
                                                                std::string_view mutation_id,
                                                                const AccountSnapshot* written, VersionsAhead* ahead) {
  // An import journaled without a git executable records no versions, and that counts as success.
  if (!git) return {};
  if (!versions) {
    ORVANE_TRY(prepared, prepare_versions(storage, *this, written, ahead));
    versions = std::move(*prepared);
    // Saved before any row or ref is written. Were the rows written first and the process cut, the
    // next attempt would see `has_version`, skip those skills and never move their refs.
    ORVANE_TRY_VOID(save_committed(storage, mutation_id, *this));
  }
  ORVANE_TRY_VOID(insert_rows(storage, *versions));
  std::vector<lifecycle::version_ledger::VersionRefMove> moves;
  moves.reserve(versions->size());
  // `previous` is the ref value noted when the version was prepared, so a repeated attempt hands
  // over the same old and new values.
  for (const auto& [previous, version] : *versions) moves.push_back({version.center_id, previous, version.git_revision});
  if (auto moved = ledger::finalize_version_refs(storage, *git, moves); !moved)
    return state_failed(std::string(moved.error().message()));
  return {};
}

nlohmann::ordered_json to_json(const ImportVersion& version) {
  nlohmann::ordered_json value = nlohmann::ordered_json::object();
  // Null is written out instead of leaving the key away, since the reader requires it.
  value["previous_ref"] = version.previous_ref ? nlohmann::ordered_json(*version.previous_ref) : nullptr;
  value["version"] = catalog::model::to_json(version.version);
  return value;
}

std::expected<ImportVersion, base::Error> import_version_from_json(const nlohmann::ordered_json& value) {
  using journal_json::code;
  using journal_json::invalid;
  using journal_json::texts;
  namespace fields = base::json_fields;
  if (!value.is_object()) return std::unexpected(invalid("a version must be an object"));
  ImportVersion read;
  ORVANE_TRY(previous, fields::require_field(value, "previous_ref", code));
  // A string is taken and null leaves the field empty; a missing key has already failed above, and
  // any other type fails below.
  if ((*previous)->is_string())
    read.previous_ref = (*previous)->get<std::string>();
  else if (!(*previous)->is_null())
    return std::unexpected(invalid("`previous_ref` must be a string or null"));
  ORVANE_TRY(version, fields::require_object_field(value, "version", code, texts));
  auto& into = read.version;
  // Each key is paired with the member it fills, so one loop reads the five texts and the first
  // missing or mistyped one ends the reading.
  for (auto [key, field] : {std::pair{"id", &into.id}, std::pair{"center_id", &into.center_id},
                            std::pair{"artifact_hash", &into.artifact_hash},
                            std::pair{"git_revision", &into.git_revision}, std::pair{"reason", &into.reason}}) {
    ORVANE_TRY(text, fields::require_string(**version, key, code, texts));
    *field = std::move(*text);
  }
  ORVANE_TRY(created, fields::require_field(**version, "created_at", code));
  // A number with a fraction part, even 1.0, is refused rather than rounded.
  if (!(*created)->is_number_integer()) return std::unexpected(invalid("`created_at` must be an integer"));
  into.created_at = (*created)->get<std::int64_t>();
  return read;
}

}  // namespace orvane::persistence::snapshot::snapshot_import::journal
