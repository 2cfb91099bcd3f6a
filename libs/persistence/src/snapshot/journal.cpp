#include "snapshot/journal.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "orvane/base/error_cause.hpp"
#include "orvane/base/json.hpp"
#include "orvane/base/thread_start.hpp"
#include "orvane/base/try.hpp"
#include "orvane/base/uuid.hpp"
#include "lifecycle/managed_artifacts.hpp"
#include "snapshot/snapshot_error.hpp"
#include "orvane/persistence/state/directory_links.hpp"
#include "agents/native_configuration_steps.hpp"
#include "orvane/persistence/state/file_artifact_store.hpp"
#include "orvane/persistence/state/layout_carry_over.hpp"
#include "orvane/persistence/state/working_folders.hpp"
#include "orvane/persistence/snapshot/apply.hpp"
#include "orvane/persistence/state/journal.hpp"
#include "state/database/journal_handlers.hpp"
#include "orvane/base/path_json.hpp"
#include "snapshot/import_support.hpp"
#include "snapshot/import_versions.hpp"
#include "snapshot/apply_errors.hpp"
#include "snapshot/journal_json.hpp"
#include "snapshot/parallel_steps.hpp"
#include "orvane/content-contracts/content_hash_builder.hpp"
#include "orvane/snapshot-format/stored_bytes.hpp"

namespace orvane::persistence::snapshot::snapshot_import::journal {
namespace {

namespace fs = std::filesystem;
namespace stored = ::orvane::persistence::state::journal;
using content_contracts::ContentBundle;
using snapshot_format::model::AccountSnapshot;
using snapshot_format::model::PortableSkill;
using sync_contracts::SnapshotApplyError;
using namespace support;

// The largest payload read back; a journal of a large library with every link planned is far
// above the 1 MiB of ordinary documents.
constexpr std::size_t max_payload_bytes = 256u * 1024u * 1024u;

// The folders of a snapshot skill as the content store holds them: every folder below the root
// (the parents of files and empty folders included), as reading an artifact back lists them, so
// that the content hash is the one capture computes.
std::vector<std::string> folders_of(const PortableSkill& skill) {
  std::set<std::string> folders;
  auto add_parents = [&](std::string_view path) {
    for (auto slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1))
      folders.emplace(path.substr(0, slash));
  };
  for (const auto& [path, file] : skill.files) add_parents(path);
  for (const auto& directory : skill.empty_directories) {
    add_parents(directory);
    folders.insert(directory);
  }
  return {folders.begin(), folders.end()};
}

// A snapshot skill held in memory, its stored files read in (a skill named by files in one
// folder is staged from them instead: `snapshot_format::stored_bundle`).
base::Result<ContentBundle, SnapshotApplyError> bundle_of(const PortableSkill& skill) {
  ContentBundle bundle{"snapshot-import", skill.object.name, folders_of(skill), {}};
  for (const auto& [path, file] : skill.files) {
    auto bytes = snapshot_format::load_content(file);
    if (!bytes) return state_failed("cannot read " + path + " of skill " + skill.object.name);
    bundle.files.push_back({path, std::move(*bytes), file.executable, skill.owner_only_files.contains(path)});
  }
  return bundle;
}

// The content hash from the files' digests: a stored file is not read again for it.
std::string content_hash_of(const PortableSkill& skill) {
  content_contracts::ContentHashBuilder builder;
  for (const auto& folder : folders_of(skill)) builder.add_directory(folder);
  for (const auto& [path, file] : skill.files) builder.add_file(path, file.executable, file.digest());
  return std::move(builder).finish();
}

base::Result<void, SnapshotApplyError> validate_target(const AccountSnapshot& target) {
  return format_checked(target.validate());
}

// Whether an artifact is already published. A failure to look is a failure, never "absent": the
// rollback deletes the artifacts the journal records as new.
base::Result<bool, SnapshotApplyError> entry_exists(const state::ManagedStorage& storage, const fs::path& path) {
  auto exists = storage.file_system().exists(path);
  if (!exists) return state_failed();
  return *exists;
}

// Each target skill's id: the library's own for a skill it has, a new one for the others.
base::Result<records::CenterIds, SnapshotApplyError> chosen_skill_ids(const state::ManagedStorage& storage,
                                                                      const AccountSnapshot& target) {
  records::CenterIds stored;
  {
    ORVANE_TRY(held, import_connection(storage));
    ORVANE_TRY(statement, ApplySql::prepare(held->connection(),
        "SELECT normalized_name, id FROM centers WHERE kind = 'skill'"));
    while (true) {
      ORVANE_TRY(more, ApplySql::step(*statement));
      if (!*more) break;
      stored.insert_or_assign(statement->column_text(0), statement->column_text(1));
    }
  }
  records::CenterIds ids;
  for (const auto& [key, skill] : target.skills) {
    auto kept = stored.find(key);
    ids.emplace(key, kept != stored.end() ? kept->second : base::uuid_v7());
  }
  return ids;
}

// The working folders the planned links lead to, each once, with their skill's id: those of the
// links the import makes, or with `kept` those of every link it leaves.
std::set<std::pair<std::string, std::string>> working_folders_of(const state::ManagedStorage& storage, const Journal& journal,
                                                                 bool kept = false) {
  std::set<std::pair<std::string, std::string>> folders;
  for (const auto& target : journal.entries.targets) {
    if ((!kept && std::holds_alternative<entries::EntryChange::Keep>(target.change.value)) ||
        std::holds_alternative<entries::EntryChange::Remove>(target.change.value))
      continue;
    auto id = journal.skill_ids.find(target.skill_key);
    if (id == journal.skill_ids.end()) continue;
    if (target.entry.target_path == storage.working_path(id->second, target.hash)) folders.emplace(id->second, target.hash);
  }
  return folders;
}

// Whether a link the import leaves may lead into the store: the journal has no skill ids (an
// older data directory's), or a stored link into the store was kept as it was. Every managed
// entry is one of the import's targets, so otherwise none does.
bool leaves_store_links(const state::ManagedStorage& storage, const Journal& journal) {
  if (journal.skill_ids.empty()) return true;
  for (const auto& target : journal.entries.targets) {
    if (std::holds_alternative<entries::EntryChange::Remove>(target.change.value)) continue;
    auto id = journal.skill_ids.find(target.skill_key);
    if (id == journal.skill_ids.end() || target.entry.target_path != storage.working_path(id->second, target.hash))
      return true;
  }
  return false;
}

state::FileArtifactStore artifact_store(const state::ManagedStorage& storage) {
  return state::FileArtifactStore(storage.content_root(), storage.file_system_handle());
}

base::Result<state::StagedArtifact, SnapshotApplyError> stage_one(const state::FileArtifactStore& store,
                                                                  const Artifact& artifact,
                                                                  const AccountSnapshot& snapshot) {
  auto skill = snapshot.skills.find(artifact.key);
  if (skill == snapshot.skills.end()) return state_failed();
  auto staged = [&]() -> base::Result<state::StagedArtifact, SnapshotApplyError> {
    if (auto named = snapshot_format::stored_bundle(skill->second, "snapshot-import")) {
      auto copied = store.stage_unflushed(artifact.descriptor.operation_id, *named, skill->second.owner_only_files);
      if (!copied) return state_failed(std::string(copied.error().message()));
      return std::move(*copied);
    }
    ORVANE_TRY(bundle, bundle_of(skill->second));
    auto written = store.stage_unflushed(artifact.descriptor.operation_id, *bundle);
    if (!written) return state_failed(std::string(written.error().message()));
    return std::move(*written);
  }();
  if (!staged) return std::unexpected(std::move(staged).error());
  if (staged->artifact_hash != artifact.descriptor.artifact_hash) return state_failed();
  return std::move(*staged);
}

// What staging each artifact wrote: its skill's folders and files, as the bundle named them.
std::vector<state::FileArtifactStore::WrittenStaging> written_stagings(const std::vector<Artifact>& artifacts,
                                                                       const AccountSnapshot& snapshot) {
  std::vector<state::FileArtifactStore::WrittenStaging> written;
  written.reserve(artifacts.size());
  for (const auto& artifact : artifacts) {
    const PortableSkill& skill = snapshot.skills.at(artifact.key);
    state::FileArtifactStore::WrittenStaging staging{artifact.descriptor.operation_id, folders_of(skill), {}};
    staging.files.reserve(skill.files.size());
    for (const auto& [path, file] : skill.files) staging.files.push_back(path);
    written.push_back(std::move(staging));
  }
  return written;
}

// Each target skill's content hash, in the snapshot's order. Its bytes are all in memory, so a
// few threads share a large target's hashing.
std::vector<std::string> content_hashes(const AccountSnapshot& target) {
  std::vector<const PortableSkill*> skills;
  skills.reserve(target.skills.size());
  for (const auto& [key, skill] : target.skills) skills.push_back(&skill);
  std::vector<std::string> hashes(skills.size());
  base::share_indices(parallel::threads_for(skills.size()), skills.size(),
                      [&](unsigned, std::size_t index) { hashes[index] = content_hash_of(*skills[index]); });
  return hashes;
}

std::expected<void, SnapshotApplyError> row_statement(const state::ManagedStorage& storage, std::string_view sql,
                                                      std::string_view first, std::string_view second,
                                                      std::string_view third, bool exactly_one) {
  return storage.state_store().typed_uow([&](sqlite::Connection& connection) -> std::expected<void, SnapshotApplyError> {
    ORVANE_TRY_VOID(ApplySql::of(
        third.empty() ? connection.run(sql, first, second) : connection.run(sql, first, second, third)));
    if (exactly_one && connection.changes() != 1) return state_incomplete();
    return {};
  });
}

}  // namespace

base::Result<Journal, SnapshotApplyError> Journal::prepare(const state::ManagedStorage& storage,
                                                           std::string_view mutation_id,
                                                           const sync_contracts::SnapshotImportPlan& plan,
                                                           const snapshot_capture::CapturedSnapshot& captured,
                                                           const sync_contracts::SnapshotDeviceSession& device) {
  ORVANE_TRY_VOID(validate_target(plan.snapshot));
  Journal journal;
  if (plan.target_digest) {
    journal.target_digest = *plan.target_digest;
  } else {
    ORVANE_TRY(target_digest, digest(plan.snapshot));
    journal.target_digest = std::move(*target_digest);
  }

  const state::FileArtifactStore store = artifact_store(storage);
  std::set<std::string> introduced;
  std::size_t index = 0;
  // Each skill's hash is made from its files' digests: no file is read for it.
  const std::vector<std::string> hashes = content_hashes(plan.snapshot);
  for (const auto& [key, skill] : plan.snapshot.skills) {
    const std::size_t position = index++;
    const std::string& hash = hashes[position];
    journal.hashes.emplace(key, hash);
    if (!introduced.insert(hash).second) continue;
    const std::string operation_id = std::string(mutation_id) + "-" + std::to_string(position);
    const fs::path final_path = store.final_path(hash);
    state::StagedArtifact descriptor{operation_id, hash, store.staging_path(operation_id), final_path};
    ORVANE_TRY(existed, entry_exists(storage, final_path));
    journal.artifacts.push_back(Artifact{key, std::move(descriptor), *existed});
  }
  ORVANE_TRY(ids, chosen_skill_ids(storage, plan.snapshot));
  journal.skill_ids = std::move(*ids);
  ORVANE_TRY(entries, entries::prepare(storage, mutation_id, plan.snapshot, journal.hashes, device, &journal.skill_ids));
  journal.entries = std::move(*entries);
  ORVANE_TRY(native, native::prepare(storage, mutation_id, captured, plan.snapshot, journal.entries, device));
  journal.native = std::move(*native);
  return journal;
}

base::Result<void, SnapshotApplyError> Journal::publish(const state::ManagedStorage& storage,
                                                        std::string_view mutation_id,
                                                        const sync_contracts::SnapshotImportPlan& plan,
                                                        const StepObserver& observer) {
  // The target was validated when this journal was prepared from it.
  const state::FileArtifactStore store = artifact_store(storage);
  // Every artifact is staged, then all of them made durable by one flush of the store's file
  // system, then published, then the folders they were renamed into flushed once: the records
  // name none of them before that, and the journal names each, so a crash between these steps
  // is rolled back like one inside a single artifact's staging.
  const unsigned threads = parallel::threads_for(artifacts.size());
  std::vector<state::StagedArtifact> staged_artifacts(artifacts.size());
  ORVANE_TRY_VOID(
      parallel::each_index(artifacts.size(), threads, [&](std::size_t index) -> base::Result<void, SnapshotApplyError> {
        ORVANE_TRY(staged, stage_one(store, artifacts[index], plan.snapshot));
        staged_artifacts[index] = std::move(*staged);
        return {};
      }));
  if (!staged_artifacts.empty())
    if (auto flushed = store.flush_stagings(written_stagings(artifacts, plan.snapshot)); !flushed)
      return state_failed(std::string(flushed.error().message()));
  // An observer sees the artifacts published one by one, in the journal's order.
  ORVANE_TRY_VOID(parallel::each_index(
      artifacts.size(), observer ? 1u : threads, [&](std::size_t index) -> base::Result<void, SnapshotApplyError> {
        if (auto committed = store.commit_unflushed(staged_artifacts[index]); !committed)
          return state_failed(std::string(committed.error().message()));
        if (observer) observer("artifact");
        return {};
      }));
  if (!staged_artifacts.empty())
    if (auto flushed = store.flush_published(); !flushed) return state_failed(std::string(flushed.error().message()));
  // The links' working folders stand before the links; a rollback prunes them with the links. Each
  // skill's folder is its own, so a few threads seed a large library's side by side. A copy of an
  // artifact this import wrote is not read back: its bytes were hashed as they were staged. One the
  // store held before is checked, since it may have changed since it was published.
  const auto folders = working_folders_of(storage, *this);
  const std::vector<std::pair<std::string, std::string>> seeds(folders.begin(), folders.end());
  std::set<std::string> written;
  for (const auto& artifact : artifacts)
    if (!artifact.existed) written.insert(artifact.descriptor.artifact_hash);
  ORVANE_TRY_VOID(parallel::each_index(
      seeds.size(), parallel::threads_for(seeds.size(), bool(observer)),
      [&](std::size_t index) -> base::Result<void, SnapshotApplyError> {
        const auto& [id, hash] = seeds[index];
        const auto copied = written.contains(hash) ? state::working_folders::Copied::as_it_is
                                                   : state::working_folders::Copied::verified;
        if (auto seeded = state::working_folders::seed(storage, id, hash, copied); !seeded)
          return state_failed(std::string(seeded.error().message()));
        return {};
      }));
  auto save = [&](const auto&) { return update(storage, mutation_id, *this); };
  ORVANE_TRY_VOID(entries::apply(entries, save, observer, storage.file_system()));
  if (native) ORVANE_TRY_VOID(native::apply(*native, save, observer, storage.file_system()));
  return {};
}

std::expected<void, SnapshotError> Journal::write_native(sqlite::Connection& connection) const {
  if (!native) return {};
  return native::write(*native, connection);
}

base::Result<void, SnapshotApplyError> Journal::validate_native_files(const base::FileSystem& files) const {
  if (native && !agents::native_configuration::validate_applied(native->publication, files)) return device_conflict();
  return {};
}

base::Result<void, SnapshotApplyError> Journal::finish(const state::ManagedStorage& storage) const {
  if (native && !agents::native_configuration::finish(native->publication, storage.file_system())) return state_incomplete();
  ORVANE_TRY_VOID(entries::finish(entries, storage.file_system()));
  const state::FileArtifactStore store = artifact_store(storage);
  // What is left of each artifact's staging lies in folders of its own: cleared side by side.
  ORVANE_TRY_VOID(parallel::each_index(artifacts.size(), parallel::threads_for(artifacts.size()),
                                       [&](std::size_t index) -> base::Result<void, SnapshotApplyError> {
                                         if (!store.rollback(artifacts[index].descriptor)) return state_incomplete();
                                         return {};
                                       }));
  // Links into the store (an import journaled without skill ids, or a stored link kept as it
  // was) move to the skills' working folders. Without any, the rows need no scan: a working
  // folder deleted by hand since is made again, and a store not yet sealed is sealed.
  if (leaves_store_links(storage, *this)) {
    if (!state::layout_carry_over::carry_over(storage, true)) return state_incomplete();
  } else {
    const base::FileSystem& files = storage.file_system();
    for (const auto& [id, hash] : working_folders_of(storage, *this, true)) {
      // As the carry-over does: a folder whose artifact is gone is not made.
      if (files.is_directory(storage.working_path(id, hash)).value_or(false) ||
          !files.is_directory(storage.artifact_path(hash)).value_or(false))
        continue;
      if (!state::working_folders::seed(storage, id, hash)) return state_incomplete();
    }
    if (!state::layout_carry_over::settle(storage)) return state_incomplete();
  }
  if (!state::working_folders::prune_all(storage)) return state_incomplete();
  return {};
}

base::Result<void, SnapshotApplyError> Journal::rollback(const state::ManagedStorage& storage) const {
  if (native && !agents::native_configuration::rollback(native->publication, storage.file_system())) return state_incomplete();
  ORVANE_TRY_VOID(entries::rollback(entries, storage.file_system()));
  // Working folders this import seeded that no record names (the records are the library's own).
  std::set<std::string> seeded;
  for (const auto& folder : working_folders_of(storage, *this)) seeded.insert(folder.first);
  for (const auto& id : seeded)
    if (!state::working_folders::prune(storage, id)) return state_incomplete();
  const lifecycle::ManagedArtifactStore store(storage);
  for (auto artifact = artifacts.rbegin(); artifact != artifacts.rend(); ++artifact) {
    if (!store.rollback(artifact->descriptor)) return state_incomplete();
    if (!artifact->existed && !store.rollback_committed(artifact->descriptor)) return state_incomplete();
  }
  return {};
}

std::vector<sync_contracts::SnapshotDeviceProblem> Journal::problems() const {
  auto all = entries.problems;
  if (native) all.insert(all.end(), native->problems.begin(), native->problems.end());
  return all;
}

std::expected<std::string, SnapshotError> serialize(const Journal& journal) {
  nlohmann::ordered_json artifacts = nlohmann::ordered_json::array();
  for (const auto& artifact : journal.artifacts) {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    object["key"] = artifact.key;
    object["descriptor"] = catalog::model::to_json(artifact.descriptor);
    object["existed"] = artifact.existed;
    artifacts.push_back(std::move(object));
  }
  // The map's keys are sorted and unique, so the object takes them all at once: adding them one
  // by one looked each up among the keys before it (quadratic in the library).
  nlohmann::ordered_json hashes(nlohmann::ordered_json::object_t(journal.hashes.begin(), journal.hashes.end()));

  nlohmann::ordered_json head = nlohmann::ordered_json::object();
  head["target_digest"] = journal.target_digest;
  head["artifacts"] = std::move(artifacts);
  head["hashes"] = std::move(hashes);
  nlohmann::ordered_json tail = nlohmann::ordered_json::object();
  tail["native"] = nullptr;
  if (journal.native) {
    ORVANE_TRY(native, native::to_json(*journal.native));
    tail["native"] = std::move(*native);
  }
  tail["git_executable"] = journal.git ? base::byte_preserving_path_value(*journal.git) : nullptr;
  tail["versions"] = nullptr;
  if (journal.versions) {
    nlohmann::ordered_json versions = nlohmann::ordered_json::array();
    for (const auto& version : *journal.versions) versions.push_back(to_json(version));
    tail["versions"] = std::move(versions);
  }
  tail["skill_ids"] = nlohmann::ordered_json(nlohmann::ordered_json::object_t(journal.skill_ids.begin(), journal.skill_ids.end()));
  // The entries (most of a large library's record) are written as text on a few threads and
  // set between the members before and after them, in the record's order.
  ORVANE_TRY(head_text, base::compact_json(head));
  ORVANE_TRY(entries, entries::to_text(journal.entries));
  ORVANE_TRY(tail_text, base::compact_json(tail));
  std::string payload = std::move(*head_text);
  payload.pop_back();  // its closing brace
  payload.reserve(payload.size() + entries->size() + tail_text->size() + 16);
  payload += ",\"entries\":";
  payload += *entries;
  payload += ',';
  payload.append(*tail_text, 1);  // after its opening brace
  return payload;
}

std::expected<Journal, SnapshotError> read(std::string_view payload) {
  using journal_json::code;
  using journal_json::in_record;
  using journal_json::invalid;
  using journal_json::texts;
  namespace fields = base::json_fields;
  ORVANE_TRY(value, base::strict_json_ordered(payload, max_payload_bytes));
  if (!value->is_object()) return std::unexpected(invalid("the journal must be an object"));
  Journal journal;
  ORVANE_TRY(digest_text, fields::require_string(*value, "target_digest", code, texts));
  journal.target_digest = std::move(*digest_text);

  ORVANE_TRY(artifacts, fields::require_array(*value, "artifacts", code, texts));
  for (const auto& item : **artifacts) {
    if (!item.is_object()) return std::unexpected(invalid("an artifact must be an object"));
    ORVANE_TRY(key, fields::require_string(item, "key", code, texts));
    ORVANE_TRY(descriptor_value, fields::require_field(item, "descriptor", code));
    ORVANE_TRY(descriptor, in_record(catalog::model::staged_artifact_from_json(nlohmann::json(**descriptor_value))));
    ORVANE_TRY(existed, fields::require_bool(item, "existed", code, texts));
    journal.artifacts.push_back(Artifact{std::move(*key), std::move(*descriptor), *existed});
  }

  ORVANE_TRY(hashes, fields::require_object_field(*value, "hashes", code, texts));
  for (const auto& [key, hash] : (*hashes)->items()) {
    if (!hash.is_string()) return std::unexpected(invalid("a content hash must be a string"));
    journal.hashes.emplace(key, hash.get<std::string>());
  }
  if (auto found = value->find("entries"); found != value->end()) {
    ORVANE_TRY(entries, entries::entries_from_json(*found));
    journal.entries = std::move(*entries);
  }
  if (auto found = value->find("native"); found != value->end() && !found->is_null()) {
    ORVANE_TRY(native, native::native_import_from_json(*found));
    journal.native = std::move(*native);
  }
  if (auto found = value->find("git_executable"); found != value->end() && !found->is_null()) {
    ORVANE_TRY(git, in_record(base::path_from_byte_preserving_value(nlohmann::json(*found))));
    journal.git = std::move(*git);
  }
  if (const auto* found = fields::present_field(*value, "versions")) {
    ORVANE_TRY(versions, fields::read_array(*found, "versions", code, texts));
    journal.versions.emplace();
    for (const auto& item : **versions) {
      ORVANE_TRY(version, import_version_from_json(item));
      journal.versions->push_back(std::move(*version));
    }
  }
  if (const auto* found = fields::find_field(*value, "skill_ids")) {
    ORVANE_TRY(skill_ids, fields::read_object(*found, "skill_ids", code, texts));
    for (const auto& [key, id] : (*skill_ids)->items()) {
      if (!id.is_string()) return std::unexpected(invalid("a skill id must be a string"));
      journal.skill_ids.emplace(key, id.get<std::string>());
    }
  }
  return journal;
}

base::Result<void, SnapshotApplyError> save(const state::ManagedStorage& storage, std::string_view mutation_id,
                                            const Journal& journal) {
  auto payload = serialize(journal);
  if (!payload) return state_failed();
  return row_statement(storage, "INSERT INTO mutations(id,kind,state,payload) VALUES(?1,?2,'prepared',?3)",
                       mutation_id, state::journal_kind::import_account_snapshot, *payload, false);
}

base::Result<void, SnapshotApplyError> update(const state::ManagedStorage& storage, std::string_view mutation_id,
                                              const Journal& journal) {
  auto payload = serialize(journal);
  if (!payload) return state_failed();
  return row_statement(storage, "UPDATE mutations SET payload=?1 WHERE id=?2 AND state='prepared'", *payload,
                       mutation_id, "", true);
}

base::Result<void, SnapshotApplyError> set_state(const state::ManagedStorage& storage, std::string_view mutation_id,
                                                 state::JournalState state) {
  return row_statement(storage, "UPDATE mutations SET state=?1 WHERE id=?2 AND kind=?3", to_string(state),
                       mutation_id, state::journal_kind::import_account_snapshot, false);
}

}  // namespace orvane::persistence::snapshot::snapshot_import::journal

namespace orvane::persistence::snapshot::snapshot_import {
namespace {

// What the clean-up check of a journal looks at, taken from it once: the link steps' leftover
// names, the agent files' publication and the staged artifacts.
struct CleanupProbe {
  std::vector<std::filesystem::path> leftovers;
  std::optional<std::string> native;
  std::vector<std::filesystem::path> staged;
};

std::expected<CleanupProbe, SnapshotError> probe_of(const journal::Journal& journal) {
  CleanupProbe probe{entries::cleanup_leftovers(journal.entries), std::nullopt, {}};
  if (journal.native) {
    auto text = agents::native_configuration::serialize(journal.native->publication);
    if (!text) return std::unexpected(std::string(invalid_journal_text));
    probe.native = std::move(*text);
  }
  for (const auto& artifact : journal.artifacts) probe.staged.push_back(artifact.descriptor.staged_path);
  return probe;
}

// Whether a journal has clean-up left: a link step, an agent file, or a staged artifact.
std::expected<bool, SnapshotError> probe_pending_cleanup(const state::ManagedStorage& storage, const CleanupProbe& probe) {
  ORVANE_TRY(links, entries::any_present(probe.leftovers, storage.file_system()));
  if (*links) return true;
  if (probe.native) {
    auto native = agents::native_configuration::pending_cleanup(*probe.native);
    if (!native) return std::unexpected(StoreError::of(native.error()));
    if (*native) return true;
  }
  for (const auto& staged_path : probe.staged) {
    auto staged = state::links::exists(staged_path);
    if (!staged) return std::unexpected(StoreError::of(staged.error()));
    if (*staged) return true;
  }
  return false;
}

class ImportRecovery final : public state::JournalKindHandler {
public:
  std::expected<std::optional<state::JournalState>, StoreError> recover(const state::ManagedStorage& storage,
                                                                 const state::JournalRow& row) override {
    auto journal = read(row, true);
    if (!journal) return std::unexpected(std::string(recovery_required_text));
    if (row.state == to_string(state::JournalState::Prepared)) {
      if (!journal->rollback(storage)) return std::unexpected(std::string(recovery_required_text));
      return state::JournalState::RolledBack;
    }
    // A completed row recorded its versions before it completed.
    if (row.state == to_string(state::JournalState::Committed))
      if (auto recorded = journal->record_versions(storage, row.id); !recorded)
        return std::unexpected(std::string(recovery_required_text) + ": " +
                               (recorded.error().detail().empty() ? std::string(recorded.error().code())
                                                                  : recorded.error().detail()));
    if (!journal->finish(storage)) return std::unexpected(std::string(recovery_required_text));
    return state::JournalState::Completed;
  }

  // A completed row stays in the journal, and every issues() checks it again: what the check
  // looks at is kept by row, a few names in place of the payload (megabytes for a large
  // library) parsed again each time. A row's kept names serve only while its payload is the same.
  std::expected<bool, StoreError> pending_cleanup(const state::ManagedStorage& storage, const state::JournalRow& row) override {
    const PayloadMark mark{row.payload.size(), std::hash<std::string_view>{}(row.payload)};
    std::shared_ptr<const CleanupProbe> probe;
    {
      std::lock_guard lock(mutex_);
      if (auto kept = probes_.find(row.id); kept != probes_.end() && kept->second.first == mark)
        probe = kept->second.second;
    }
    if (!probe) {
      auto journal = read(row, false);
      if (!journal) return std::unexpected(std::string(invalid_journal_text));
      auto made = probe_of(*journal);
      if (!made) return std::unexpected(std::move(made).error());
      probe = std::make_shared<const CleanupProbe>(std::move(*made));
      std::lock_guard lock(mutex_);
      probes_.insert_or_assign(row.id, std::pair{mark, probe});
    }
    return pass_on<StoreError>(probe_pending_cleanup(storage, *probe));
  }

private:
  struct ReadRow {
    std::string id;
    std::string payload;
    journal::Journal journal;
  };
  using PayloadMark = std::pair<std::size_t, std::size_t>;

  // Recovery asks whether a completed row left clean-up and then settles it: the payload
  // (megabytes for a large library) is parsed once for both. The row read last is kept until
  // the settling takes it, and only while its payload is the same text.
  std::expected<journal::Journal, SnapshotError> read(const state::JournalRow& row, bool settling) {
    std::lock_guard lock(mutex_);
    if (last_ && last_->id == row.id && last_->payload == row.payload) {
      if (!settling) return last_->journal;
      journal::Journal kept = std::move(last_->journal);
      last_.reset();
      return kept;
    }
    auto journal = journal::read(row.payload);
    if (journal && !settling) last_ = ReadRow{row.id, row.payload, *journal};
    return journal;
  }

  std::mutex mutex_;
  std::optional<ReadRow> last_;
  std::map<std::string, std::pair<PayloadMark, std::shared_ptr<const CleanupProbe>>, std::less<>> probes_;
};

}  // namespace

std::expected<bool, SnapshotError> pending_cleanup(const state::ManagedStorage& storage, std::string_view payload) {
  auto journal = journal::read(payload);
  if (!journal) return std::unexpected(std::string(invalid_journal_text));
  ORVANE_TRY(probe, probe_of(*journal));
  return probe_pending_cleanup(storage, *probe);
}

void register_import_recovery(state::ManagedStorage& storage) {
  storage.journal_handlers().register_handler(state::journal_kind::import_account_snapshot, std::make_shared<ImportRecovery>());
}

}  // namespace orvane::persistence::snapshot::snapshot_import
