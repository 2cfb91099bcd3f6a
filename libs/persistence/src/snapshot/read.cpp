/*
 * Builds a portable snapshot of the stored account state from database rows and saved skill files.
 * The parts are captured in a fixed order: preferences start the snapshot, sources provide the
 * portable keys that skill origins refer to, skills must be present before subagents can name them
 * as members, and agents are added last. Rows that do not fit together end the capture as a state
 * failure, while skill content that is unsaved or cannot be read is reported with the skill's
 * name. The finished snapshot is validated as a whole before it is returned.
 */
#include <algorithm>
#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "capture_rows.hpp"
#include "orvane/base/thread_start.hpp"
#include "orvane/base/try.hpp"
#include "orvane/content-contracts/skill_name.hpp"
#include "orvane/persistence/state/file_artifact_store.hpp"
#include "orvane/persistence/snapshot/snapshot_capture.hpp"
#include "orvane/persistence/state/discovery_repository.hpp"
#include "orvane/persistence/state/working_folders.hpp"
#include "snapshot/projection.hpp"
#include "state/records/stored_preferences_reader.hpp"
#include "orvane/persistence/state/state_error.hpp"
#include "orvane/snapshot-format/paths.hpp"

namespace orvane::persistence::snapshot::snapshot_capture {
namespace {

using namespace snapshot_format::model;
using rows::state_failed;
using source_contracts::SourceObject;

// For format rules that this code checks itself; failures from the format library's own functions
// go through `rows::format_checked`.
SnapshotCaptureError invalid(std::string_view code) {
  return SnapshotCaptureError::snapshot_invalid(snapshot_format::paths::invalid(code));
}

// Creates the snapshot that the other capture functions fill. Agents with invocation arguments may
// already be in it when `capture_agents` runs.
base::Result<AccountSnapshot, SnapshotCaptureError> preferences(sqlite::Connection& connection) {
  ORVANE_TRY(statement, rows::Sql::prepare(connection, "SELECT overrides_json FROM desktop_preferences WHERE id = 1"));
  ORVANE_TRY(found, rows::Sql::step(*statement));
  // A missing row is a failure and not a reason to use defaults, since a snapshot of defaults
  // would pass for the user's real choices.
  if (!*found) return std::unexpected(state_failed());
  ORVANE_TRY(text, rows::text(*statement, 0));
  // The second step makes sure that there is exactly one row.
  ORVANE_TRY(another, rows::Sql::step(*statement));
  if (*another) return std::unexpected(state_failed());
  auto overrides = state::settings::read_stored_preferences(*text);
  if (!overrides) return std::unexpected(state_failed());
  AccountSnapshot snapshot;
  snapshot_import::projection::capture_preferences(snapshot, *overrides);
  return snapshot;
}

// One row of `sources`, with its two JSON columns already parsed. Without a
// `portable_configuration`, the provider has to export one.
struct SourceRow {
  std::string id;
  std::string provider_id;
  std::string provider_key;
  std::string name;
  std::string locator;
  std::string revision;
  nlohmann::json provider_state;
  nlohmann::json metadata;
  std::optional<std::string> portable_configuration;
};

// All rows are read before any is used, so this query is finished by the time the exporter is
// called or candidates are read.
base::Result<std::vector<SourceRow>, SnapshotCaptureError> source_rows(sqlite::Connection& connection) {
  ORVANE_TRY(statement, rows::Sql::prepare(connection,
                                      "SELECT id, provider_id, provider_key, name, locator, revision, "
                                      "provider_state_json, metadata_json, portable_configuration_json "
                                      "FROM sources ORDER BY id"));
  std::vector<SourceRow> found;
  while (true) {
    ORVANE_TRY(more, rows::Sql::step(*statement));
    if (!*more) break;
    SourceRow row;
    // The position in this array is the column number in the SELECT, so column 4 fills `locator`.
    // The two lists have to be changed together.
    std::string* texts[] = {&row.id, &row.provider_id, &row.provider_key, &row.name, &row.locator, &row.revision};
    for (int column = 0; column < 6; ++column) {
      ORVANE_TRY(text, rows::text(*statement, column));
      *texts[column] = std::move(*text);
    }
    ORVANE_TRY(state, sources::local_json(*statement, 6));
    ORVANE_TRY(metadata, sources::local_json(*statement, 7));
    ORVANE_TRY(portable, rows::optional_text(*statement, 8));
    row.provider_state = std::move(*state);
    row.metadata = std::move(*metadata);
    row.portable_configuration = std::move(*portable);
    found.push_back(std::move(row));
  }
  return found;
}

base::Result<SourceObject, SnapshotCaptureError> source_object(
    const SourceRow& row, const sync_contracts::SourceConfigurationExporter& exporter) {
  // Three outcomes are told apart: text that does not decode is a state failure, no stored
  // configuration leads to the export below, and a decoded one is used directly.
  auto stored = state::discovery_repository::portable::decode(row.portable_configuration);
  if (!stored) return std::unexpected(state_failed());
  auto provider = source_contracts::SourceProviderId::create(row.provider_id);
  if (!provider) return std::unexpected(state_failed());
  // The stored configuration is combined with the provider id and name of the row, and the
  // exporter is not asked.
  if (*stored) return std::move(**stored).source_object(row.provider_id, row.name);
  auto exported = exporter.export_source_configuration(
      *provider, source_contracts::KnownProviderSource{row.id, row.provider_key, row.name, row.locator, row.revision,
                                                       row.provider_state, row.metadata});
  // An export failure keeps its cause and names the provider, unlike the state failures above,
  // because the database row itself was readable.
  if (!exported) {
    return std::unexpected(SnapshotCaptureError::source_configuration_unavailable(row.provider_id, exported.error()));
  }
  return std::move(*exported);
}

// The query supplies "pending" for an item without a decision, so any other unknown text is a
// broken row and is not taken as pending.
base::Result<CandidateDisposition, SnapshotCaptureError> disposition(std::string_view text) {
  if (text == "pending") return CandidateDisposition::Pending;
  if (text == "managed") return CandidateDisposition::Managed;
  if (text == "ignored") return CandidateDisposition::Ignored;
  return std::unexpected(state_failed());
}

// The left joins keep items that have no decision or translation yet. Columns are read by
// position: 0 to 4 describe the candidate, 5 to 7 hold the draft translation and 8 to 10 the
// confirmed one, so a new column in between would shift them.
constexpr std::string_view candidate_rows_sql =
    "SELECT i.kind, i.name, i.description, i.relative_path, COALESCE(d.decision, 'pending'), t.draft_text, "
    "t.draft_target_language, t.draft_source_hash, t.confirmed_text, t.confirmed_target_language, "
    "t.confirmed_source_hash FROM items i LEFT JOIN decisions d ON d.item_id = i.id "
    "LEFT JOIN candidate_description_translations t ON t.item_id = i.id "
    "WHERE i.source_id = ?1 ORDER BY i.kind, i.relative_path";

// `statement` (`candidate_rows_sql`) selects the candidates of the source bound as ?1.
base::Result<std::map<std::string, CandidateObject>, SnapshotCaptureError> candidates(sqlite::Statement& statement,
                                                                                      std::string_view source_id) {
  // The statement is shared by all sources. SQLite refuses to bind a statement that is still being
  // stepped, so it is reset first.
  statement.reset();
  statement.bind(1, source_id);
  std::map<std::string, CandidateObject> found;
  while (true) {
    ORVANE_TRY(more, rows::Sql::step(statement));
    if (!*more) break;
    ORVANE_TRY(kind, rows::text(statement, 0));
    ORVANE_TRY(name, rows::text(statement, 1));
    ORVANE_TRY(description, rows::optional_text(statement, 2));
    ORVANE_TRY(relative_path, rows::text(statement, 3));
    ORVANE_TRY(decision_text, rows::text(statement, 4));
    ORVANE_TRY(decision, disposition(*decision_text));
    ORVANE_TRY(draft, sources::translation(statement, 5));
    ORVANE_TRY(confirmed, sources::translation(statement, 8));
    // The key is built before `kind` and `relative_path` are moved into the candidate. Should two
    // rows give the same key, the later one replaces the earlier.
    std::string key = snapshot_format::paths::candidate_key(*kind, *relative_path);
    found.insert_or_assign(std::move(key),
                           CandidateObject{std::move(*kind), std::move(*name), std::move(*description),
                                           std::move(*relative_path), *decision, std::move(*draft), std::move(*confirmed)});
  }
  return found;
}

// Each source is stored under a key made from its portable content, not under its row id, as row
// ids belong to this database alone.
base::Result<void, SnapshotCaptureError> capture_sources(sqlite::Connection& connection,
                                                         const sync_contracts::SourceConfigurationExporter& exporter,
                                                         CapturedSnapshot& captured) {
  ORVANE_TRY(stored, source_rows(connection));
  ORVANE_TRY(candidate_rows, rows::Sql::prepare(connection, candidate_rows_sql));
  for (const SourceRow& row : *stored) {
    ORVANE_TRY(object, source_object(row, exporter));
    // An exporter could answer with an object of another provider, which would file the source
    // under the wrong one.
    if (object->provider_id != row.provider_id) return std::unexpected(invalid(source_provider_mismatch));
    ORVANE_TRY(key, rows::format_checked(snapshot_format::paths::source_key(*object)));
    ORVANE_TRY(members, candidates(*candidate_rows, row.id));
    // Two rows can describe the same portable source. The capture fails then, because keeping one
    // would silently lose the candidates of the other.
    if (!captured.snapshot.sources.try_emplace(*key, PortableSource{std::move(*object), std::move(*members)}).second)
      return std::unexpected(invalid(duplicate_portable_source));
    // Maps the local row id to the portable key. `origins` needs this map, so sources have to be
    // captured before skills.
    captured.source_keys.emplace(row.id, *key);
  }
  return {};
}

// The folders of a bundle that hold neither files nor other folders.
template <typename Bundle>
std::set<std::string> empty_directories(const Bundle& bundle) {
  // Holds every folder that contains something. For the file "a/b/c.txt" and the folders "a",
  // "a/b" and "d", it becomes "a/b" and "a", which leaves "d" as the empty one.
  std::set<std::string> occupied;
  auto add_parents = [&](std::string_view path) {
    // Walks from the innermost parent outwards: "a/b/c.txt" gives "a/b", then "a".
    for (auto slash = path.rfind('/'); slash != std::string_view::npos; slash = path.rfind('/', slash - 1)) {
      occupied.emplace(path.substr(0, slash));
      // With a slash at position 0, `slash - 1` would wrap round to the largest value, the search
      // would start at the end of the path again, and the loop would not finish.
      if (slash == 0) break;
    }
  };
  for (const auto& file : bundle.files) add_parents(file.path);
  // Folders count as content of their parents too, so for "x" and "x/y" only "x/y" is reported;
  // creating it also brings back "x".
  for (const auto& directory : bundle.directories) add_parents(directory);
  std::set<std::string> empty;
  for (const auto& directory : bundle.directories) {
    if (!occupied.contains(directory)) empty.insert(directory);
  }
  return empty;
}

// `statement` selects the origins of the center bound as ?1.
base::Result<std::set<OriginReference>, SnapshotCaptureError> origins(
    sqlite::Statement& statement, std::string_view center_id, const std::map<std::string, std::string>& source_keys) {
  // Shared by all skills, so the previous rows and binding have to be cleared before the next
  // center is bound.
  statement.reset();
  statement.bind(1, center_id);
  std::set<OriginReference> found;
  while (true) {
    ORVANE_TRY(more, rows::Sql::step(statement));
    if (!*more) break;
    ORVANE_TRY(source_id, rows::text(statement, 0));
    ORVANE_TRY(kind, rows::text(statement, 1));
    ORVANE_TRY(relative_path, rows::text(statement, 2));
    auto key = source_keys.find(*source_id);
    // Every source was given a key by `capture_sources`, so an origin that points at an unknown
    // one means the rows contradict each other.
    if (key == source_keys.end()) return std::unexpected(state_failed());
    found.insert(OriginReference{key->second, std::move(*kind), std::move(*relative_path)});
  }
  return found;
}

// A saved skill as the database knows it. `artifact_hash` names its saved content in the artifact
// store, and `translation` is the confirmed one, if any.
struct SkillRow {
  std::string id;
  std::string name;
  std::string normalized_name;
  std::string artifact_hash;
  std::optional<PortableTranslation> translation;
};

// The order of these rows matters beyond the query: `sealed_contents` answers by index, and
// `capture_skills` pairs both lists by that index.
base::Result<std::vector<SkillRow>, SnapshotCaptureError> skill_rows(sqlite::Connection& connection) {
  ORVANE_TRY(statement, rows::Sql::prepare(connection,
                                      "SELECT c.id, c.name, c.normalized_name, c.artifact_hash, t.confirmed_text, "
                                      "t.target_language, t.source_hash FROM centers c "
                                      "LEFT JOIN center_description_translations t ON t.center_id = c.id "
                                      "WHERE c.kind = 'skill' ORDER BY c.normalized_name"));
  std::vector<SkillRow> found;
  while (true) {
    ORVANE_TRY(more, rows::Sql::step(*statement));
    if (!*more) break;
    SkillRow row;
    std::string* texts[] = {&row.id, &row.name, &row.normalized_name, &row.artifact_hash};
    for (int column = 0; column < 4; ++column) {
      ORVANE_TRY(text, rows::text(*statement, column));
      *texts[column] = std::move(*text);
    }
    // Columns 4 to 6 have to be text, target language and source hash in this order, as
    // `sources::translation` reads three neighbouring columns.
    ORVANE_TRY(translation, sources::translation(*statement, 4));
    row.translation = std::move(*translation);
    found.push_back(std::move(row));
  }
  return found;
}

// Each artifact is read once as it is captured: its files are hashed (so that a file changed
// under its name is never taken for the saved content) and named, not held; the export or the
// apply reads them again as it copies them. The artifacts are read a few at a time: the reading
// waits on the file system one file after another, and artifacts share nothing. Each row's
// result is at its index; none where the artifact could not be read so.
constexpr std::size_t parallel_reading_floor = 64;
constexpr unsigned most_reading_threads = 4;

// What one reading thread found out about one skill. `matches_hash` says something only when
// `bundle` is set; without a bundle, `add_files` reads the artifact itself.
struct SealedContent {
  std::optional<content_contracts::FileContentBundle> bundle;
  bool matches_hash = false;
  // The working copy the agents' links show holds edits that are not saved (or what it holds
  // cannot be kept: a link, a special file, a change while it was read).
  bool unsaved = false;
  // The system failed to read that copy.
  bool unreadable = false;
};

// Reports no failure of its own. It records what it met for each row and leaves it to
// `capture_skills` to decide, so the error does not depend on which thread came first.
std::vector<SealedContent> sealed_contents(const state::ManagedStorage& storage, const state::FileArtifactStore& store,
                                           const std::vector<SkillRow>& rows) {
  // The vector has its full size before the threads start and is not resized, so each thread can
  // write to its own elements without a lock.
  std::vector<SealedContent> found(rows.size());
  std::atomic<std::size_t> next{0};
  auto read_some = [&] {
    // The shared counter hands out each index once. With three rows the threads take 0, 1 and 2
    // between them, and each stops when it draws a number of 3 or more.
    for (std::size_t index = next++; index < rows.size(); index = next++) {
      SealedContent& content = found[index];
      const SkillRow& row = rows[index];
      auto copy = state::working_folders::working_copy(storage, row.id, row.artifact_hash);
      // A failed look at the working copy is split by its system error: a nonzero one means the
      // system could not read it, and zero means that the copy holds something that cannot be
      // kept.
      content.unreadable = !copy && copy.error().system_error() != 0;
      // Either the copy was read and is marked as edited, or the look failed without a system
      // error. No working copy at all is neither unsaved nor unreadable.
      content.unsaved = copy ? *copy && (*copy)->edited : !content.unreadable;
      // A legacy hash is over the bytes themselves, which digests cannot stand in for.
      if (!row.artifact_hash.starts_with(content_contracts::content_hash_prefix)) continue;
      auto observed = store.observe_bundle(row.artifact_hash, row.name, "");
      // Not a failure yet: `bundle` stays empty and `add_files` tries the store again by reading
      // the bytes.
      if (!observed || !*observed) continue;
      content.bundle = std::move(**observed);
      content.matches_hash = content.bundle->matches_artifact_hash(row.artifact_hash);
    }
  };
  // The result is returned straight after this call, so it relies on every slot having finished by
  // then.
  base::run_slots(base::sharing_threads(rows.size(), parallel_reading_floor, most_reading_threads),
                  [&](unsigned) { read_some(); });
  return found;
}

// The skill's files, named where the artifact was read so, else held (an artifact under a legacy
// hash, or one the named reading could not take), and either way matching its hash.
base::Result<void, SnapshotCaptureError> add_files(const state::FileArtifactStore& store, const SkillRow& row,
                                                   SealedContent& sealed, PortableSkill& skill) {
  if (sealed.bundle) {
    // The files were readable but are not what the saved hash stands for, so they must not go out
    // as the saved content.
    if (!sealed.matches_hash) return std::unexpected(SnapshotCaptureError::content_not_saved(row.name));
    for (const auto& directory : empty_directories(*sealed.bundle)) skill.empty_directories.insert(directory);
    for (auto& file : sealed.bundle->files) {
      // Octal 044 covers reading by the group and by others. Mode 0600 leaves 0 and marks the file
      // as owner-only; 0640 leaves 040 and does not.
      if ((file.stamp.mode & 044) == 0) skill.owner_only_files.insert(file.path);
      // Only location, digest and stamp are kept, and the byte field of the snapshot file stays
      // empty. The path is used here and above before the next statement moves it away.
      auto stored = std::make_shared<const snapshot_format::StoredBytes>(
          snapshot_format::StoredBytes{sealed.bundle->root / file.path, file.digest, file.stamp});
      skill.files.insert_or_assign(std::move(file.path), snapshot_format::SnapshotFile{{}, file.executable, std::move(stored)});
    }
    return {};
  }
  // The slower way, which holds all bytes in memory. The hash is checked again because nothing was
  // verified for this artifact before.
  auto bundle = store.read_bundle(row.artifact_hash, row.name, "");
  if (!bundle || !*bundle) return std::unexpected(SnapshotCaptureError::content_unavailable(row.name));
  if (!(*bundle)->matches_artifact_hash(row.artifact_hash))
    return std::unexpected(SnapshotCaptureError::content_not_saved(row.name));
  skill.empty_directories = empty_directories(**bundle);
  for (auto& file : (*bundle)->files) {
    if (file.owner_only) skill.owner_only_files.insert(file.path);
    skill.files.insert_or_assign(std::move(file.path), snapshot_format::SnapshotFile{std::move(file.bytes), file.executable});
  }
  return {};
}

// Checks all working copies before it builds any skill, then adds the skills one by one. It needs
// `captured.source_keys` to be filled already.
base::Result<void, SnapshotCaptureError> capture_skills(const state::ManagedStorage& storage,
                                                        sqlite::Connection& connection, CapturedSnapshot& captured) {
  const state::FileArtifactStore store(storage.content_root(), storage.file_system_handle());
  ORVANE_TRY(stored, skill_rows(connection));
  ORVANE_TRY(origin_rows, rows::Sql::prepare(connection,
                                        "SELECT i.source_id, i.kind, i.relative_path FROM origins o "
                                        "JOIN items i ON i.id = o.item_id WHERE o.center_id = ?1 ORDER BY i.id"));
  auto sealed = sealed_contents(storage, store, *stored);
  // An edit made through an agent's link is what the user sees: a capture of the saved bytes
  // would drop it. Every such skill is named at once, so all of them can be saved before a retry.
  std::vector<std::string> unsaved;
  for (std::size_t index = 0; index < stored->size(); ++index)
    if (sealed[index].unsaved) unsaved.push_back((*stored)[index].name);
  if (!unsaved.empty()) return std::unexpected(SnapshotCaptureError::content_not_saved(std::move(unsaved)));
  // This comes after the unsaved check, so the full list of skills to save is reported even if
  // another copy could not be read. Here only the first skill is named.
  for (std::size_t index = 0; index < stored->size(); ++index)
    if (sealed[index].unreadable) return std::unexpected(SnapshotCaptureError::content_unavailable((*stored)[index].name));
  for (std::size_t index = 0; index < stored->size(); ++index) {
    SkillRow& row = (*stored)[index];
    // The stored key becomes the key in the snapshot, and subagents and intents refer to skills by
    // it, so it has to equal the key computed from the name.
    if (content_contracts::name_key(row.name) != row.normalized_name)
      return std::unexpected(invalid(invalid_saved_name_key));
    if (!state::is_artifact_hash(row.artifact_hash)) return std::unexpected(state_failed());
    PortableSkill skill;
    ORVANE_TRY_VOID(add_files(store, row, sealed[index], skill));
    ORVANE_TRY(references, origins(*origin_rows, row.id, captured.source_keys));
    skill.object = SkillObject{row.name, std::move(*references), std::move(row.translation)};
    // `try_emplace` leaves an existing skill in place and reports it, so a second row with the
    // same key fails the capture and replaces nothing.
    if (!captured.snapshot.skills.try_emplace(row.normalized_name, std::move(skill)).second)
      return std::unexpected(invalid(duplicate_saved_name));
  }
  return {};
}

// `statement` selects the member keys of the subagent bound as ?1.
base::Result<std::set<SkillReference>, SnapshotCaptureError> members(
    sqlite::Statement& statement, std::string_view subagent_id, const std::map<std::string, PortableSkill>& skills) {
  statement.reset();
  statement.bind(1, subagent_id);
  std::set<SkillReference> found;
  while (true) {
    ORVANE_TRY(more, rows::Sql::step(statement));
    if (!*more) break;
    ORVANE_TRY(key, rows::text(statement, 0));
    // The member has to be among the skills captured before. Otherwise the snapshot would name a
    // skill that it does not contain.
    if (!skills.contains(*key)) return std::unexpected(state_failed());
    found.insert(SkillReference{"skill", std::move(*key)});
  }
  return found;
}

// Takes the skills from `captured` to check members, so it has to run after `capture_skills`.
base::Result<void, SnapshotCaptureError> capture_subagents(sqlite::Connection& connection, CapturedSnapshot& captured) {
  ORVANE_TRY(statement, rows::Sql::prepare(connection,
                                      "SELECT id, name, normalized_name, description, role_prompt FROM subagents "
                                      "ORDER BY normalized_name"));
  struct Row {
    std::string id, name, normalized_name, description, role_prompt;
  };
  std::vector<Row> stored;
  while (true) {
    ORVANE_TRY(more, rows::Sql::step(*statement));
    if (!*more) break;
    Row row;
    // In the order of the SELECT, as in `source_rows`; all five columns are required texts.
    std::string* texts[] = {&row.id, &row.name, &row.normalized_name, &row.description, &row.role_prompt};
    for (int column = 0; column < 5; ++column) {
      ORVANE_TRY(text, rows::text(*statement, column));
      *texts[column] = std::move(*text);
    }
    stored.push_back(std::move(row));
  }
  ORVANE_TRY(member_rows, rows::Sql::prepare(connection,
                                        "SELECT skill_name_key FROM subagent_skills WHERE subagent_id = ?1 "
                                        "ORDER BY skill_name_key"));
  for (Row& row : stored) {
    // The same rule as for skills: the stored key must be the one the name gives, since it becomes
    // the key in the snapshot.
    if (content_contracts::name_key(row.name) != row.normalized_name)
      return std::unexpected(invalid(invalid_saved_name_key));
    ORVANE_TRY(skills, members(*member_rows, row.id, captured.snapshot.skills));
    // The key is copied while the other texts are moved out of the row, which is not used again.
    captured.snapshot.subagents.insert_or_assign(
        row.normalized_name,
        PortableSubagent{SubagentObject{std::move(row.name), std::move(row.description), std::move(*skills)},
                         std::move(row.role_prompt)});
  }
  return {};
}

base::Result<void, SnapshotCaptureError> capture_agents(sqlite::Connection& connection, AccountSnapshot& snapshot) {
  ORVANE_TRY(agents, rows::Sql::prepare(connection, "SELECT agent_id FROM account_agents ORDER BY agent_id"));
  while (true) {
    ORVANE_TRY(more, rows::Sql::step(*agents));
    if (!*more) break;
    ORVANE_TRY(agent_id, rows::text(*agents, 0));
    // An agent that the preferences already brought in keeps its invocation arguments;
    // `try_emplace` only adds those not there yet.
    snapshot.agents.try_emplace(std::move(*agent_id));
  }

  // Explicit intents, and every application without one (an applied skill counts as wanted).
  ORVANE_TRY(intents, rows::Sql::prepare(connection,
                                    "SELECT i.agent_id, c.normalized_name, i.enabled FROM agent_skill_intents i "
                                    "JOIN centers c ON c.id = i.center_id "
                                    "UNION ALL SELECT a.agent_id, c.normalized_name, 1 FROM agent_applications a "
                                    "JOIN centers c ON c.id = a.center_id WHERE NOT EXISTS (SELECT 1 FROM "
                                    "agent_skill_intents s WHERE s.center_id = a.center_id AND s.agent_id = a.agent_id) "
                                    "ORDER BY 1, 2"));
  // The two halves of the query do not overlap: an application is listed only if no intent exists
  // for the same skill and agent. A skill that is applied but has an explicit intent of 0
  // therefore gives one row and ends up as not wanted.
  while (true) {
    ORVANE_TRY(more, rows::Sql::step(*intents));
    if (!*more) break;
    ORVANE_TRY(agent_id, rows::text(*intents, 0));
    ORVANE_TRY(name_key, rows::text(*intents, 1));
    ORVANE_TRY(enabled, rows::integer(*intents, 2));
    // Any other number is refused and not read as true, as the snapshot has only the two values.
    if (*enabled != 0 && *enabled != 1) return std::unexpected(state_failed());
    // The index operator creates the agent if neither the preferences nor `account_agents` named
    // it, so its intents are kept.
    snapshot.agents[*agent_id].skill_intents.insert_or_assign(std::move(*name_key), *enabled == 1);
  }
  return {};
}

}  // namespace

// Runs several queries one after another and begins no transaction itself, so a consistent view
// across them is up to the caller. The first failure ends the capture, and the partly filled
// snapshot is dropped.
std::expected<CapturedSnapshot, SnapshotCaptureError> read(const state::ManagedStorage& storage,
                                                           sqlite::Connection& connection,
                                                           const sync_contracts::SourceConfigurationExporter& exporter) {
  CapturedSnapshot captured;
  ORVANE_TRY(snapshot, preferences(connection));
  captured.snapshot = std::move(*snapshot);
  ORVANE_TRY_VOID(capture_sources(connection, exporter, captured));
  ORVANE_TRY_VOID(capture_skills(storage, connection, captured));
  ORVANE_TRY_VOID(capture_subagents(connection, captured));
  ORVANE_TRY_VOID(capture_agents(connection, captured.snapshot));
  // Validation comes last because it looks at the snapshot as a whole, and an invalid one is not
  // handed out.
  ORVANE_TRY_VOID(rows::format_checked(captured.snapshot.validate()));
  return captured;
}

// A busy database is kept apart from other failures, since a caller can try again later.
SnapshotCaptureError database_error(const sqlite::SqliteFailure& failure) {
  return failure.is_busy() ? SnapshotCaptureError::Kind::Busy : SnapshotCaptureError::Kind::StateFailed;
}

// Busy is asked first and so wins over the kind of the error. Incomplete mutations have their own
// answer, and everything else is a plain state failure.
SnapshotCaptureError storage_error(const state::StateError& error) {
  if (error.counts_as_busy()) return SnapshotCaptureError::Kind::Busy;
  if (error.kind() == state::StateError::Kind::IncompleteMutations) return SnapshotCaptureError::Kind::StateIncomplete;
  return SnapshotCaptureError::Kind::StateFailed;
}

}  // namespace orvane::persistence::snapshot::snapshot_capture

namespace orvane::persistence::snapshot::snapshot_capture::sources {

std::expected<nlohmann::json, SnapshotCaptureError> local_json(const sqlite::Statement& row, int column) {
  ORVANE_TRY(text, rows::text(row, column));
  // The last argument turns exceptions off, so malformed text gives a discarded value, which
  // becomes an error result on the next line.
  auto value = nlohmann::json::parse(*text, nullptr, false);
  if (value.is_discarded()) return std::unexpected(rows::state_failed());
  return value;
}

// Reads the three columns from `first` on as text, target language and source hash; with 5 these
// are columns 5, 6 and 7.
std::expected<std::optional<snapshot_format::model::PortableTranslation>, SnapshotCaptureError> translation(
    const sqlite::Statement& row, int first) {
  std::optional<std::string> parts[3];
  int present = 0;
  for (int offset = 0; offset < 3; ++offset) {
    ORVANE_TRY(part, rows::optional_text(row, first + offset));
    present += part->has_value() ? 1 : 0;
    parts[offset] = std::move(*part);
  }
  // With all three columns null there is no translation, as after a left join that found no row.
  // One or two filled columns are a broken record and fail the capture.
  if (present == 0) return std::optional<snapshot_format::model::PortableTranslation>();
  if (present != 3) return std::unexpected(rows::state_failed());
  return snapshot_format::model::PortableTranslation{std::move(*parts[0]), std::move(*parts[1]), std::move(*parts[2])};
}

}  // namespace orvane::persistence::snapshot::snapshot_capture::sources
