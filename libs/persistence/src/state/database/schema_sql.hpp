/*
 * Holds the SQL that builds a new state database, as texts that work only in sequence:
 * `main_tables` opens a transaction, and `finish` writes the version and commits. `later_indexes`
 * is the exception, as it can also run alone on an existing database. The tables are made with
 * plain CREATE TABLE, which fails where they exist, so a column or CHECK changed here reaches new
 * databases only. The probes and name lists in schema.cpp repeat these names by hand and must
 * change with them. SQLite enforces the foreign keys only on a connection that has `foreign_keys`
 * switched on.
 */
#pragma once
// The statement texts of schema version 1, in the order they are executed.

#include <string_view>

namespace orvane::persistence::state::schema::sql {

// `mutations` must keep its implicit rowid, by which `journal_mark::record` finds a row, so it
// cannot become WITHOUT ROWID. A CHECK passes on NULL, so a draft may be absent, but the paired
// CHECKs tie its parts together: a `draft_text` with a null `draft_target_language` compares 0 = 1
// and is refused. In `source_descriptions` and `source_description_claims`, `item_id` holds the id
// of a source. `origins` allows a center several items, but an item one center. ON DELETE RESTRICT
// keeps a center while original contents are recorded for it; its other child rows in these tables
// are deleted with it.
inline constexpr std::string_view main_tables = R"sql(BEGIN IMMEDIATE;
CREATE TABLE sources (
  id TEXT PRIMARY KEY,
  provider_id TEXT NOT NULL,
  provider_key TEXT NOT NULL,
  name TEXT NOT NULL,
  locator TEXT NOT NULL,
  revision TEXT NOT NULL,
  provider_state_json TEXT NOT NULL,
  metadata_json TEXT NOT NULL,
  portable_configuration_json TEXT,
  status TEXT NOT NULL CHECK (status IN ('ready', 'failed', 'provider_unavailable')),
  last_error_code TEXT,
  last_error_message TEXT,
  present INTEGER NOT NULL CHECK (present IN (0, 1)),
  UNIQUE (provider_id, provider_key)
);
CREATE INDEX sources_provider_present ON sources(provider_id, present);
CREATE TABLE items (
  id TEXT PRIMARY KEY,
  source_id TEXT NOT NULL REFERENCES sources(id) ON DELETE CASCADE,
  kind TEXT NOT NULL CHECK (kind = 'skill'),
  name TEXT NOT NULL,
  relative_path TEXT NOT NULL,
  description TEXT,
  content_hash TEXT NOT NULL,
  read_token_json TEXT NOT NULL,
  present INTEGER NOT NULL CHECK (present IN (0, 1)),
  UNIQUE (source_id, kind, relative_path)
);
CREATE INDEX items_source_present ON items(source_id, present);
CREATE TABLE candidate_description_translations (
  item_id TEXT PRIMARY KEY REFERENCES items(id) ON DELETE CASCADE,
  draft_text TEXT,
  draft_target_language TEXT CHECK (draft_target_language IN ('zh-CN', 'en')),
  draft_source_hash TEXT,
  draft_agent_id TEXT,
  confirmed_text TEXT,
  confirmed_target_language TEXT CHECK (confirmed_target_language IN ('zh-CN', 'en', 'manual')),
  confirmed_source_hash TEXT,
  confirmed_agent_id TEXT,
  confirmed_at INTEGER,
  revision INTEGER NOT NULL CHECK (revision > 0),
  CHECK ((draft_text IS NULL) = (draft_target_language IS NULL)),
  CHECK ((draft_text IS NULL) = (draft_source_hash IS NULL)),
  CHECK ((confirmed_text IS NULL) = (confirmed_target_language IS NULL)),
  CHECK ((confirmed_text IS NULL) = (confirmed_source_hash IS NULL))
);
CREATE TABLE description_translation_memory (
  source_hash TEXT NOT NULL,
  source_text TEXT NOT NULL,
  target_language TEXT NOT NULL CHECK (target_language IN ('zh-CN', 'en')),
  translated_text TEXT NOT NULL,
  confirmed_at INTEGER NOT NULL,
  PRIMARY KEY (source_hash, source_text, target_language)
);
CREATE TABLE source_description_inputs (
  source_id TEXT PRIMARY KEY REFERENCES sources(id) ON DELETE CASCADE,
  input_text TEXT NOT NULL,
  source_revision TEXT NOT NULL
);
CREATE TABLE source_descriptions (
  item_id TEXT PRIMARY KEY REFERENCES sources(id) ON DELETE CASCADE,
  draft_text TEXT,
  draft_target_language TEXT,
  draft_source_hash TEXT,
  draft_agent_id TEXT,
  confirmed_text TEXT,
  confirmed_target_language TEXT,
  confirmed_source_hash TEXT,
  confirmed_agent_id TEXT,
  confirmed_at INTEGER,
  revision INTEGER NOT NULL CHECK (revision > 0)
);
CREATE TABLE source_description_memory (
  source_hash TEXT NOT NULL,
  source_text TEXT NOT NULL,
  target_language TEXT NOT NULL,
  translated_text TEXT NOT NULL,
  confirmed_at INTEGER NOT NULL,
  PRIMARY KEY (source_hash, source_text, target_language)
);
CREATE TABLE source_description_operations (
  id TEXT PRIMARY KEY,
  payload_json TEXT NOT NULL,
  owner_id TEXT NOT NULL,
  lease_until_ms INTEGER NOT NULL,
  cancel_requested INTEGER NOT NULL CHECK (cancel_requested IN (0, 1))
);
CREATE TABLE source_description_claims (
  item_id TEXT NOT NULL REFERENCES sources(id) ON DELETE CASCADE,
  target_language TEXT NOT NULL,
  operation_id TEXT NOT NULL REFERENCES source_description_operations(id) ON DELETE CASCADE,
  PRIMARY KEY (item_id, target_language)
);
CREATE TABLE description_translation_operations (
  id TEXT PRIMARY KEY,
  payload_json TEXT NOT NULL,
  owner_id TEXT NOT NULL,
  lease_until_ms INTEGER NOT NULL,
  cancel_requested INTEGER NOT NULL CHECK (cancel_requested IN (0, 1))
);
CREATE TABLE description_translation_claims (
  item_id TEXT NOT NULL,
  target_language TEXT NOT NULL CHECK (target_language IN ('zh-CN', 'en')),
  operation_id TEXT NOT NULL REFERENCES description_translation_operations(id) ON DELETE CASCADE,
  PRIMARY KEY (item_id, target_language)
);
CREATE TABLE decisions (
  item_id TEXT PRIMARY KEY REFERENCES items(id) ON DELETE CASCADE,
  decision TEXT NOT NULL CHECK (decision IN ('pending', 'managed', 'ignored'))
);
CREATE TABLE centers (
  id TEXT PRIMARY KEY,
  kind TEXT NOT NULL CHECK (kind = 'skill'),
  name TEXT NOT NULL,
  normalized_name TEXT NOT NULL,
  artifact_hash TEXT NOT NULL
);
CREATE UNIQUE INDEX centers_kind_normalized_name ON centers(kind, normalized_name);
CREATE UNIQUE INDEX centers_skill_normalized_name ON centers(normalized_name) WHERE kind = 'skill';
CREATE TABLE center_description_translations (
  center_id TEXT PRIMARY KEY REFERENCES centers(id) ON DELETE CASCADE,
  confirmed_text TEXT NOT NULL,
  target_language TEXT NOT NULL CHECK (target_language IN ('zh-CN', 'en', 'manual')),
  source_hash TEXT NOT NULL
);
CREATE TABLE origins (
  center_id TEXT NOT NULL REFERENCES centers(id) ON DELETE CASCADE,
  item_id TEXT NOT NULL UNIQUE REFERENCES items(id) ON DELETE CASCADE,
  PRIMARY KEY (center_id, item_id)
);
CREATE TABLE agent_applications (
  center_id TEXT NOT NULL REFERENCES centers(id) ON DELETE CASCADE,
  agent_id TEXT NOT NULL,
  applied_artifact_hash TEXT NOT NULL,
  PRIMARY KEY (center_id, agent_id)
);
CREATE TABLE agent_skill_intents (
  center_id TEXT NOT NULL REFERENCES centers(id) ON DELETE CASCADE,
  agent_id TEXT NOT NULL,
  enabled INTEGER NOT NULL CHECK (enabled IN (0, 1)),
  PRIMARY KEY (center_id, agent_id)
);
CREATE TABLE account_agents (
  agent_id TEXT PRIMARY KEY
);
CREATE TABLE managed_entries (
  agent_id TEXT NOT NULL,
  entry_name TEXT NOT NULL,
  center_id TEXT NOT NULL REFERENCES centers(id) ON DELETE CASCADE,
  entry_path TEXT NOT NULL,
  expected_target_path TEXT NOT NULL,
  expected_artifact_hash TEXT NOT NULL,
  entry_identity_json TEXT,
  PRIMARY KEY (agent_id, entry_name),
  UNIQUE (center_id, agent_id)
);
CREATE TABLE agent_original_contents (
  id TEXT PRIMARY KEY,
  center_id TEXT NOT NULL REFERENCES centers(id) ON DELETE RESTRICT,
  agent_id TEXT NOT NULL,
  record_json TEXT NOT NULL,
  created_at INTEGER NOT NULL DEFAULT (unixepoch())
);
CREATE INDEX agent_original_contents_target ON agent_original_contents(center_id, agent_id);
CREATE TABLE source_checks (
  center_id TEXT PRIMARY KEY REFERENCES centers(id) ON DELETE CASCADE,
  state TEXT NOT NULL CHECK (state IN ('unchanged', 'update_available', 'source_removed', 'failed')),
  checked_artifact_hash TEXT NOT NULL,
  source_revision TEXT,
  observed_content_hash TEXT,
  read_token_json TEXT,
  confirmation TEXT,
  error_code TEXT,
  checked_at INTEGER NOT NULL
);
CREATE TABLE content_versions (
  id TEXT PRIMARY KEY,
  center_id TEXT NOT NULL REFERENCES centers(id) ON DELETE CASCADE,
  artifact_hash TEXT NOT NULL,
  git_revision TEXT NOT NULL,
  reason TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  UNIQUE (center_id, git_revision)
);
CREATE INDEX content_versions_center_time ON content_versions(center_id, created_at DESC, id DESC);
CREATE TABLE mutations (
  id TEXT PRIMARY KEY,
  kind TEXT NOT NULL CHECK (kind IN ('ingest', 'remove_managed', 'enable_skill', 'disable_skill', 'repair_skill',
    'sync_skill', 'restore_skill', 'remove_skill', 'preserve_source_conflict', 'set_skill_applications',
    'configure_subagents', 'resolve_agent_conflict', 'restore_agent_original', 'import_account_snapshot')),
  state TEXT NOT NULL CHECK (state IN ('prepared', 'committed', 'completed', 'rolled_back')),
  payload TEXT NOT NULL
);
CREATE TABLE source_operations (
  id TEXT PRIMARY KEY,
  kind TEXT NOT NULL CHECK (kind IN ('add_source', 'discover_sources', 'refresh_sources', 'remove_source', 'check_content')),
  state TEXT NOT NULL CHECK (state IN ('running', 'completed', 'partial', 'failed', 'cancelled')),
  provider_id TEXT NOT NULL,
  source_id TEXT,
  targets_json TEXT NOT NULL,
  message TEXT,
  diagnostics_json TEXT NOT NULL,
  processed INTEGER,
  check_result_json TEXT,
  cancellable INTEGER NOT NULL CHECK (cancellable IN (0, 1)),
  cancel_requested INTEGER NOT NULL CHECK (cancel_requested IN (0, 1))
);
)sql";

// `skill_kind` can hold only 'skill' and is there to complete the two-column foreign key. SQLite
// needs a full unique index on exactly those parent columns, which is
// `centers_kind_normalized_name`; the partial index on the name alone cannot serve, so dropping
// the first would break writes here. That key has no ON DELETE or ON UPDATE action, so a center
// that a subagent uses can neither be deleted nor given another normalized name while the row
// stands. Deleting a subagent removes its skill rows but is refused while it has an installation:
// the installations must go first.
inline constexpr std::string_view subagent_tables = R"sql(
CREATE TABLE subagents (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  normalized_name TEXT NOT NULL UNIQUE,
  description TEXT NOT NULL,
  role_prompt TEXT NOT NULL,
  revision INTEGER NOT NULL CHECK (revision > 0)
);
CREATE TABLE subagent_skills (
  subagent_id TEXT NOT NULL REFERENCES subagents(id) ON DELETE CASCADE,
  skill_kind TEXT NOT NULL CHECK (skill_kind = 'skill'),
  skill_name_key TEXT NOT NULL,
  PRIMARY KEY (subagent_id, skill_name_key),
  FOREIGN KEY (skill_kind, skill_name_key) REFERENCES centers(kind, normalized_name)
);
CREATE TABLE subagent_installations (
  subagent_id TEXT NOT NULL REFERENCES subagents(id),
  agent_id TEXT NOT NULL,
  configuration_json TEXT NOT NULL,
  PRIMARY KEY (subagent_id, agent_id)
);
)sql";

// The CHECK on `id` limits the table to one row: a second insert with id 1 breaks the primary key,
// and any other id breaks the CHECK. `json_valid` tests only that the overrides are well-formed
// JSON, so their members and types are for the reader to check. Revision 0 is allowed here, unlike
// in the subagent and description tables, because the default row starts there.
inline constexpr std::string_view preferences_table = R"sql(
CREATE TABLE desktop_preferences (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  revision INTEGER NOT NULL CHECK (revision >= 0),
  overrides_json TEXT NOT NULL CHECK (json_valid(overrides_json))
);
)sql";

// Kept apart from the table's text because it has a parameter: it is prepared, and `?1` is bound
// to the overrides, before it runs. It is a plain INSERT, so running it again fails on the primary
// key and leaves the stored preferences as they were.
inline constexpr std::string_view default_preferences_row =
    "INSERT INTO desktop_preferences(id, revision, overrides_json) VALUES(1, 0, ?1)";

// The digests are stored as text of 64 characters, the length of 32 bytes written in hex; the
// CHECK tests the length, not the digits. A scope may have several baselines, but the unique index
// refuses two at the same generation: after (A, 3), a second (A, 3) fails under any binding, while
// (A, 4) and (B, 3) pass. `sync_generations` holds one row per scope, and the observations one per
// scope and generation. No foreign key joins the three tables, so deleting from one leaves the
// others unchanged.
inline constexpr std::string_view sync_tables = R"sql(
CREATE TABLE sync_baselines (
  binding_sha256 TEXT PRIMARY KEY CHECK (length(binding_sha256) = 64),
  scope_sha256 TEXT NOT NULL CHECK (length(scope_sha256) = 64),
  generation INTEGER NOT NULL CHECK (generation > 0),
  state_json TEXT NOT NULL
);
CREATE UNIQUE INDEX sync_baselines_scope_generation ON sync_baselines(scope_sha256, generation);
CREATE TABLE sync_generations (
  scope_sha256 TEXT PRIMARY KEY CHECK (length(scope_sha256) = 64),
  binding_json TEXT NOT NULL
);
CREATE TABLE sync_generation_observations (
  scope_sha256 TEXT NOT NULL CHECK (length(scope_sha256) = 64),
  generation INTEGER NOT NULL CHECK (generation > 0),
  binding_json TEXT NOT NULL,
  PRIMARY KEY (scope_sha256, generation)
);
)sql";

// Indexes version 1 gained after databases were made with it, made with every new one too. The
// journal keeps every settled ingest: its open rows are found by an index of the rows of every
// other kind and of the ingests still prepared. The index's key is the kind alone, which never
// changes: an application's row completes by writing its state in place (SQLite refuses that for
// an indexed column), and a row of another kind is in the index whatever its state.
inline constexpr std::string_view journal_open_condition = "(kind <> 'ingest' OR state = 'prepared')";
// The WHERE repeats `journal_open_condition` and must change together with it: SQLite uses a
// partial index only for a query whose own condition implies the index's. An ingest has an entry
// while prepared and loses it when an UPDATE makes it committed; a completed `sync_skill` row
// keeps its entry. IF NOT EXISTS looks at the name alone, so a changed condition would not replace
// an index that a database already has.
inline constexpr std::string_view later_indexes =
    "CREATE INDEX IF NOT EXISTS mutations_open ON mutations(kind) WHERE kind <> 'ingest' OR state = 'prepared';";

// The version is written before the COMMIT because `user_version` is part of the database file and
// follows the transaction: it appears together with the tables or not at all. After the COMMIT, a
// crash between the two could leave a full schema still marked 0. The 1 is plain text here and has
// to agree with `schema::version`.
inline constexpr std::string_view finish = "PRAGMA user_version = 1; COMMIT;";

}  // namespace orvane::persistence::state::schema::sql
