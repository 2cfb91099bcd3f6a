/*
 * Writes a captured library A into a second library B and reads B back, to show that the result
 * equals A while B keeps what is its own. SetUp builds both libraries in turn through the shared
 * `storage`, keeps a handle on each, and makes a plan with one resolved and one deferred source. A
 * write needs three inputs that agree: a capture of B as it stands, the plan, and an artifact hash
 * for each skill. It runs in one transaction, so the tests compare table dumps to show that a
 * refused write leaves nothing behind.
 */
#include <functional>

#include "orvane/base/uuid.hpp"
#include "snapshot/records.hpp"
#include "orvane/source-contracts/stable_ids.hpp"
#include "repositories_fixture.hpp"
#include "snapshot_fixture.hpp"

namespace orvane::persistence {
namespace {

using namespace snapshot_format::model;
using source_contracts::RestoredSourceConfiguration;
using sync_contracts::PreparedSourceConfiguration;
using sync_contracts::SnapshotImportPlan;
using testing::execute;
using testing::query;
namespace records = snapshot::snapshot_import::records;

// Two libraries: A is captured and written into B, whose content store holds A's artifacts
// and whose rows overlap A's by source key, item path and name key.
class ImportRecordsTest : public testing::SnapshotStorageTest {
protected:
  // The order matters: the fixture's helpers act on the current `storage`, so A has to be filled
  // and captured before fresh("b") switches over. Ids start with "a-" or "b-", which lets the
  // tests tell whose id survived.
  void SetUp() override {
    hash = publish({{"SKILL.md", "# Alpha\n"}, {"run.sh*", "echo\n"}}, {"empty"});
    solo = publish({{"SKILL.md", "# Solo\n"}});
    execute_bound_a(R"({"theme":"dark","agentInvocationArguments":{"codex":[{"flag":"--fast"}]}})");
    add_source("a-s1", "local-directory", "Local", home_folder("skills"));
    add_source("a-s2", "git", "Remote", home_folder("remote"));
    add_item("a-i1", "a-s1", "alpha", "managed");
    add_item("a-i2", "a-s1", "fresh", "ignored");
    // No decision is stored for this item; after the import it is expected to read as "pending".
    add_item("a-i3", "a-s2", "other", std::nullopt);
    execute(storage, "INSERT INTO candidate_description_translations (item_id, confirmed_text, confirmed_target_language, "
                     "confirmed_source_hash, revision) VALUES ('a-i1', 'Traduit', 'zh-CN', 'h1', 2)");
    add_skill("a-alpha", "Alpha", hash);
    add_skill("a-solo", "Solo", solo);
    execute(storage, "INSERT INTO origins (center_id, item_id) VALUES ('a-alpha', 'a-i1')");
    execute(storage, "INSERT INTO center_description_translations (center_id, confirmed_text, target_language, "
                     "source_hash) VALUES ('a-solo', 'Seul', 'zh-CN', 'hs')");
    execute(storage, "INSERT INTO subagents (id, name, normalized_name, description, role_prompt, revision) VALUES "
                     "('a-sa', 'Reviewer', 'reviewer', 'Reviews code', 'Be thorough.', 1), "
                     "('a-sb', 'Writer', 'writer', 'Writes docs', 'Be brief.', 1)");
    execute(storage, "INSERT INTO subagent_skills (subagent_id, skill_kind, skill_name_key) VALUES ('a-sa', 'skill', 'alpha')");
    execute(storage, "INSERT INTO account_agents (agent_id) VALUES ('opencode')");
    execute(storage, "INSERT INTO agent_skill_intents (center_id, agent_id, enabled) VALUES ('a-alpha', 'claude-code', 0), "
                     "('a-solo', 'claude-code', 1)");
    // Keeps a handle on A, because fresh("b") assigns a new library to `storage`.
    a = storage;
    source_a = capture_read(a);

    fresh("b");
    // The same content must give the same hash in B, otherwise the hashes kept from A would not
    // name artifacts in B's store.
    ASSERT_EQ(publish({{"SKILL.md", "# Alpha\n"}, {"run.sh*", "echo\n"}}, {"empty"}), hash);
    ASSERT_EQ(publish({{"SKILL.md", "# Solo\n"}}), solo);
    const std::string old = publish({{"SKILL.md", "# Old\n"}});
    // The theme differs from A's and must be replaced, while showTray is absent from A's overrides
    // and must survive. Revision 7 then becomes 8.
    execute_bound_a(R"({"theme":"light","showTray":false,"agentInvocationArguments":{}})");
    execute(storage, "UPDATE desktop_preferences SET revision = 7");
    // The same folder as A's a-s1, so both have one source key despite the other id and name. The
    // source below has a key that A lacks and must go.
    add_source("b-s1", "local-directory", "Local (old name)", home_folder("skills"));
    add_source("b-gone", "local-directory", "Gone", home_folder("gone"));
    add_item("b-i1", "b-s1", "alpha", "pending");
    add_item("b-i9", "b-s1", "vanished", "pending");
    // Revision 4 is ahead of A's 2, so the import has to continue from B's number and reach 5
    // rather than copy A's.
    execute(storage, "INSERT INTO candidate_description_translations (item_id, draft_text, draft_target_language, "
                     "draft_source_hash, revision) VALUES ('b-i1', 'Ancien', 'en', 'h0', 4)");
    // Differs from A's skill only in the case of its name, so the name key matches: the id b-alpha
    // stays and the name becomes "Alpha".
    add_skill("b-alpha", "ALPHA", hash);
    add_skill("b-old", "Old", old);
    // Reviewer differs from A's in description and prompt, so its revision goes from 5 to 6.
    // Writer has the same content as A's and stays at 2, although A has it at 1.
    execute(storage, "INSERT INTO subagents (id, name, normalized_name, description, role_prompt, revision) VALUES "
                     "('b-sa', 'Reviewer', 'reviewer', 'Reviews', 'Old prompt.', 5), "
                     "('b-sb', 'Writer', 'writer', 'Writes docs', 'Be brief.', 2)");
    execute(storage, "INSERT INTO agent_skill_intents (center_id, agent_id, enabled) VALUES ('b-old', 'codex', 1)");
    // This check and the translation operation below describe B's state before the import; both
    // tables are expected to be empty afterwards.
    execute(storage, "INSERT INTO source_checks (center_id, state, checked_artifact_hash, checked_at) "
                     "VALUES ('b-alpha', 'unchanged', 'x', 1)");
    execute(storage, "INSERT INTO description_translation_operations (id, payload_json, owner_id, lease_until_ms, "
                     "cancel_requested) VALUES ('t-1', '{}', 'me', 0, 0)");
    b = storage;

    plan.snapshot = source_a.snapshot;
    // The git source is deferred to stand for a provider this device lacks; the local one is
    // resolved to a new path. The loop also notes both keys for the tests.
    for (const auto& [key, source] : plan.snapshot.sources) {
      if (source.object.provider_id == "git") {
        plan.prepared_sources[key] = {PreparedSourceConfiguration::Deferred{"provider_unavailable"}};
        deferred_key = key;
      } else {
        // The new path is not the folder B has stored, so the source id must change with it. The
        // state and metadata objects differ, which would reveal a swap of the two columns.
        plan.prepared_sources[key] = {RestoredSourceConfiguration{"/home/me/skills", "/home/me/skills",
                                                                  {{"version", 2}}, {{"version", 1}, {"n", 3}}}};
        local_key = key;
      }
    }
    // Keyed by the skills' name keys, as `plan.snapshot.skills` is, and not by their ids.
    hashes = {{"alpha", hash}, {"solo", solo}};
  }

  // Updates the preferences of whichever library `storage` currently is, so the second call in
  // SetUp changes B's row.
  void execute_bound_a(const char* overrides) {
    testing::execute_bound(storage, "UPDATE desktop_preferences SET overrides_json = ?1 WHERE id = 1", {overrides});
  }

  // Moves both the root folder and `storage` to a new library, so later helper calls no longer
  // reach the earlier one unless a handle was kept.
  void fresh(std::string_view name) {
    root = home.path() / name;
    storage = open_storage();
  }

  // Reads a capture over the store's own connection, which `held` keeps until the function
  // returns. A failure is recorded without stopping the test, since a fatal assertion cannot be
  // used in a function that returns a value; an empty capture is returned instead.
  static snapshot::snapshot_capture::CapturedSnapshot capture_read(const state::ManagedStorage& at) {
    testing::TableExporter exporter;
    auto held = at.state_store().persistence_connection();
    auto captured = snapshot::snapshot_capture::read(at, held->connection(), exporter);
    EXPECT_TRUE(captured.has_value()) << (captured ? "" : std::string(captured.error().code()));
    return captured ? *captured : snapshot::snapshot_capture::CapturedSnapshot{};
  }

  // One write in its own transaction, as the import's commit runs it.
  std::expected<void, state::StateError> write(const snapshot::snapshot_capture::CapturedSnapshot& captured,
                                              const SnapshotImportPlan& with) {
    // Always writes to B and takes the hashes from the member, not from a parameter. An error
    // returned from the callback undoes the transaction.
    return b.state_store().typed_uow([&](sqlite::Connection& connection) -> std::expected<void, state::StateError> {
      return records::write(connection, captured, with, hashes);
    });
  }

  std::string single(std::string_view sql) {
    auto rows = query(b, sql);
    return rows.empty() ? "<none>" : rows.front().front();
  }

  std::string hash, solo, local_key, deferred_key;
  // Both start as copies of the fixture's storage, which the base class has already constructed;
  // SetUp then assigns the real libraries.
  state::ManagedStorage a = storage;
  state::ManagedStorage b = storage;
  snapshot::snapshot_capture::CapturedSnapshot source_a;
  SnapshotImportPlan plan;
  records::ArtifactHashes hashes;
};

// Follows one import from a refused attempt through a successful write to a repeat of it. Each
// write takes a new capture of B or the one just read back, because the capture has to describe
// the rows being replaced.
TEST_F(ImportRecordsTest, WritingACaptureReproducesItAndKeepsTheIdsOfMatchingKeys) {
  // A skill the target drops cannot go while its agent originals are saved; nothing changes.
  execute(b, "INSERT INTO agent_original_contents (id, center_id, agent_id, record_json) VALUES ('o', 'b-old', 'codex', '{}')");
  const auto before = testing::dump_tables(b);
  auto refused = write(capture_read(b), plan);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), state::StateError::Kind::Database);
  EXPECT_EQ(testing::dump_tables(b), before);
  // Removing the saved original is the only change before the second attempt, so the refusal above
  // was due to it.
  execute(b, "DELETE FROM agent_original_contents");

  auto written = write(capture_read(b), plan);
  ASSERT_TRUE(written.has_value()) << written.error().message();
  auto again = capture_read(b);
  // Equality covers what a snapshot carries; ids, revisions and device-only values lie outside it
  // and are checked one by one below.
  EXPECT_EQ(again.snapshot, source_a.snapshot);
  EXPECT_EQ(testing::digest_of(again.snapshot), testing::digest_of(source_a.snapshot));

  // Sources: the resolved one takes the id its provider derives from its (new) provider key, so
  // that its first scan updates it; both are to be scanned again.
  const std::string local_id =
      source_contracts::stable_source_id(source_contracts::SourceProviderId::unchecked("local-directory"), "/home/me/skills");
  // The id has changed, yet the captured source still maps to the key it had in A, which shows
  // that the key does not depend on the restored path.
  EXPECT_EQ(again.source_keys.at(local_id), local_key);
  EXPECT_EQ(single("SELECT count(*) FROM sources WHERE id = 'b-s1'"), "0");
  EXPECT_EQ(query(b, "SELECT provider_key, locator, revision, provider_state_json, metadata_json, status, "
                     "last_error_code, last_error_message, present FROM sources WHERE id = '" + local_id + "'"),
            (std::vector<std::vector<std::string>>{{"/home/me/skills", "/home/me/skills", "", R"({"version":2})",
                                                    R"({"n":3,"version":1})", "failed", "source_restore_scan_required",
                                                    "NULL", "1"}}));
  // A deferred source has no real location yet, so this text fills both provider key and locator,
  // and the deferral code is written as both status and last error.
  const std::string portable = "portable:" + deferred_key;
  EXPECT_EQ(query(b, "SELECT provider_key, locator, provider_state_json, status, last_error_code FROM sources "
                     "WHERE provider_id = 'git'"),
            (std::vector<std::vector<std::string>>{
                {portable, portable, R"({"version":1})", "provider_unavailable", "provider_unavailable"}}));
  EXPECT_EQ(single("SELECT count(*) FROM sources WHERE id = 'b-gone'"), "0");

  // Items: the same path of the local source of the key gets the id the scan gives it, and its
  // translation revision goes on from the stored one.
  const std::string alpha_id =
      source_contracts::stable_candidate_id(local_id, content_contracts::ContentKind::Skill, "alpha").value();
  // Neither a-i1 nor b-i1 survives: the id is derived from the new source id and the path, so it
  // follows the source to its new location.
  EXPECT_EQ(single("SELECT id FROM items WHERE relative_path = 'alpha'"), alpha_id);
  EXPECT_EQ(single("SELECT revision FROM candidate_description_translations WHERE item_id = '" + alpha_id + "'"), "5");
  EXPECT_EQ(single("SELECT count(*) FROM items WHERE id = 'b-i9'"), "0");
  // DISTINCT over all items must leave a single row, so every imported item is marked not present,
  // with no content hash and an empty token.
  EXPECT_EQ(query(b, "SELECT DISTINCT present, content_hash, read_token_json FROM items"),
            (std::vector<std::vector<std::string>>{{"0", "", "{}"}}));
  EXPECT_EQ(single("SELECT decision FROM decisions d JOIN items i ON i.id = d.item_id WHERE i.relative_path = 'other'"),
            "pending");
  EXPECT_EQ(single("SELECT count(*) FROM candidate_description_translations"), "1");

  // Skills and subagents of the same name key keep their ids; the dropped skill is gone.
  EXPECT_EQ(single("SELECT id || ' ' || name FROM centers WHERE normalized_name = 'alpha'"), "b-alpha Alpha");
  // B had no skill of this name key, so a new UUID is made and A's id "a-solo" is not carried
  // over.
  EXPECT_TRUE(base::is_uuid(single("SELECT id FROM centers WHERE normalized_name = 'solo'")));
  EXPECT_EQ(single("SELECT count(*) FROM centers WHERE id = 'b-old'"), "0");
  EXPECT_EQ(query(b, "SELECT id, revision FROM subagents ORDER BY normalized_name"),
            (std::vector<std::vector<std::string>>{{"b-sa", "6"}, {"b-sb", "2"}}));

  // Preferences: the travelling ones changed (one revision more), the device's own stayed.
  EXPECT_EQ(single("SELECT revision FROM desktop_preferences"), "8");
  EXPECT_NE(single("SELECT overrides_json FROM desktop_preferences").find(R"("showTray":false)"), std::string::npos);
  EXPECT_EQ(single("SELECT count(*) FROM source_checks"), "0");
  EXPECT_EQ(single("SELECT count(*) FROM description_translation_operations"), "0");

  // Writing the same target again changes no revision of what stayed the same.
  ASSERT_TRUE(write(again, plan).has_value());
  EXPECT_EQ(single("SELECT revision FROM desktop_preferences"), "8");
  EXPECT_EQ(query(b, "SELECT id, revision FROM subagents ORDER BY normalized_name"),
            (std::vector<std::vector<std::string>>{{"b-sa", "6"}, {"b-sb", "2"}}));
  // Candidate translations differ from the rows above: their revision rises with the repeated
  // write as well, here from 5 to 6, though the text is the same.
  EXPECT_EQ(single("SELECT revision FROM candidate_description_translations WHERE item_id = '" + alpha_id + "'"), "6");
}

// Each case breaks the agreement between the inputs in one place: a source without configuration,
// a skill without hash, or an origin pointing to a path its source does not list. All three must
// give the same error and leave B as it was.
TEST_F(ImportRecordsTest, InputsThatDoNotFitTogetherAreAnInvalidImportState) {
  struct Case {
    const char* name;
    std::function<void(SnapshotImportPlan&, records::ArtifactHashes&)> change;
  };
  const Case cases[] = {
      {"a source without prepared configuration",
       [](SnapshotImportPlan& p, records::ArtifactHashes&) { p.prepared_sources.clear(); }},
      {"a skill without artifact hash", [](SnapshotImportPlan&, records::ArtifactHashes& h) { h.erase("solo"); }},
      {"an origin whose candidate the source does not carry",
       [this](SnapshotImportPlan& p, records::ArtifactHashes&) {
         p.snapshot.skills["alpha"].object.origins = {OriginReference{local_key, "skill", "elsewhere"}};
       }},
  };
  // One dump serves all cases, because a refused write must not alter B.
  const auto before = testing::dump_tables(b);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SnapshotImportPlan changed = plan;
    // `write` reads the member `hashes`, so a case has to change the member itself; this copy puts
    // it back before the next case runs.
    records::ArtifactHashes saved = hashes;
    c.change(changed, hashes);
    auto written = write(capture_read(b), changed);
    hashes = saved;
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().code(), "state_failed");
    // The full text is compared because the code "state_failed" is also used for other state
    // errors and would not tell this refusal apart.
    EXPECT_EQ(written.error().message(), "state database is not readable: invalid account import state");
    EXPECT_EQ(testing::dump_tables(b), before);
  }
}

}  // namespace
}  // namespace orvane::persistence
