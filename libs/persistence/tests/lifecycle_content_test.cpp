// The journal payload of a content change and the database steps that make it visible, over a
// real state database: the record's stored form and tolerant reader, the save check, the payload
// rewrites of each state, the compare-and-swap commit with its version rows, candidate and
// source check.

#include <nlohmann/json.hpp>

#include "lifecycle/content_database.hpp"
#include "lifecycle/content_mutation.hpp"
#include "lifecycle/origin_rows.hpp"
#include "orvane/persistence/state/directory_links.hpp"
#include "orvane/content-contracts/skill_name.hpp"
#include "persistence_fixture.hpp"

namespace orvane::persistence::lifecycle {
namespace {

using content::ContentMutation;
using content_contracts::CenterSnapshot;
using content_contracts::ContentKind;
using testing::execute;
using testing::query;

// Two values that differ in the repeated letter alone, so a check can tell whether a row was moved
// to the new hash or still holds the old one.
const std::string old_hash = "v2-" + std::string(64, 'a');
const std::string new_hash = "v2-" + std::string(64, 'b');

// Builds a change of skill-1 from old_hash to new_hash over two agents, with the optional parts
// left unset. Each call returns a separate value, so a test can alter its copy and still compare
// with an untouched one.
ContentMutation sample_mutation() {
  ContentMutation mutation;
  // The hash held here is the one the commit expects to find in the centers row. "i1" is the
  // origin item, which loses that role when the change names a candidate.
  mutation.center = CenterSnapshot{"skill-1", ContentKind::Skill, "Writer", old_hash, "i1"};
  mutation.new_artifact_hash = new_hash;
  mutation.reason = "source_sync";
  // The targets and entry paths are plain text here and need not exist on disk. The false marks
  // the entry as not controlled, and the commit then needs no staged link identity for it.
  mutation.entries.push_back(EntryTransition{"claude-code", "/home/u/.claude/skills/Writer", "/data/content/sha256/a",
                                             "/data/content/sha256/b", false, std::nullopt});
  mutation.entries.push_back(EntryTransition{"codex", "/home/u/.codex/skills/Writer", "/data/content/sha256/a",
                                             "/data/content/sha256/b", false, std::nullopt});
  return mutation;
}

TEST(ContentMutationRecord, WritesAllTenKeysInOrderAndReadsThemBack) {
  auto mutation = sample_mutation();
  mutation.git_executable = "/usr/bin/git";
  mutation.previous_version_ref = std::string(40, '1');
  mutation.versions.push_back({"v1", "skill-1", new_hash, std::string(40, '2'), "source_sync", 1700000000});
  // The nullable parts are filled in here, so the round trip covers real values in them. A key
  // that was written but not read back would break the equality check at the end.
  mutation.source_check = catalog::port::ContentSourceSnapshot{catalog::port::ContentSourceState::Unchanged, "s1", "Shelf",
                                                               "r1", new_hash, new_hash, std::nullopt, std::nullopt, 17};
  mutation.candidate_item_id = "c1";
  auto text = content::serialize(mutation);
  ASSERT_TRUE(text.has_value()) << text.error();
  std::vector<std::string> keys;
  // An ordered_json keeps the keys in the order of the text. The plain json type sorts them by
  // name and would hide the order in which they were written.
  const auto parsed = nlohmann::ordered_json::parse(*text);
  for (const auto& [key, value] : parsed.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"center", "new_artifact_hash", "reason", "artifact_published", "entries",
                                            "git_executable", "previous_version_ref", "versions", "source_check",
                                            "candidate_item_id"}));
  auto read = content::parse_content_mutation(*text);
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(*read, mutation);

  // A fresh mutation writes its nullable keys as null and reads back equal.
  auto fresh = content::serialize(sample_mutation());
  ASSERT_TRUE(fresh.has_value());
  EXPECT_NE(fresh->find("\"git_executable\":null"), std::string::npos);
  // The null keys must come back as empty optionals, not as empty strings or default objects, or
  // the two values would differ.
  EXPECT_EQ(content::parse_content_mutation(*fresh).value(), sample_mutation());
}

TEST(ContentMutationRecord, ReadsOlderRowsTolerantlyAndRefusesBrokenOnes) {
  // The inner record uses camel-case keys such as artifactHash, unlike the outer payload with its
  // underscores. The raw string is cut in two to put the hash between the quotes.
  const std::string center = R"("center":{"id":"skill-1","kind":"skill","name":"Writer","artifactHash":")" + old_hash +
                             R"(","originItemId":"i1"})";
  // Four of the ten keys are given and six are absent, and later_key is a name the reader does not
  // know. Neither may make the row unreadable.
  const std::string minimal = "{" + center + R"(,"new_artifact_hash":")" + new_hash +
                              R"(","reason":"source_sync","entries":[],"later_key":1})";
  auto read = content::parse_content_mutation(minimal);
  ASSERT_TRUE(read.has_value()) << read.error();
  // A missing artifact_published reads as true, whereas the other missing keys read as empty.
  EXPECT_TRUE(read->artifact_published);
  EXPECT_TRUE(read->versions.empty());
  EXPECT_FALSE(read->git_executable || read->previous_version_ref || read->source_check || read->candidate_item_id);

  // The second member is a fragment that the error message must contain, so a payload refused for
  // a different reason fails the test.
  struct Case {
    std::string payload;
    std::string expected_part;
  };
  // In turn: no new hash, no entry list, an entry without its controlled flag, a key given twice,
  // and a version row that stops after its id. The repeated key carries the same value "h" both
  // times and is still refused, so equal duplicates are no exception.
  const std::vector<Case> refused = {
      {"{" + center + R"(,"reason":"r","entries":[]})", "`new_artifact_hash`"},
      {"{" + center + R"(,"new_artifact_hash":"h","reason":"r"})", "`entries`"},
      {"{" + center + R"(,"new_artifact_hash":"h","reason":"r","entries":[{"agent_id":"a","entry_path":"/e","old_target":"/o","new_target":"/n"}]})",
       "`controlled`"},
      {"{" + center + R"(,"new_artifact_hash":"h","new_artifact_hash":"h","reason":"r","entries":[]})", "ContentMutation"},
      {"{" + center + R"(,"new_artifact_hash":"h","reason":"r","entries":[],"versions":[{"id":"v"}]})", "`center_id`"},
  };
  for (const auto& [payload, part] : refused) {
    auto result = content::parse_content_mutation(payload);
    ASSERT_FALSE(result.has_value()) << payload;
    EXPECT_NE(result.error().message().find(part), std::string::npos) << result.error().message();
  }
}

TEST(ContentMutationRecord, ItsScopeIsTheSkillItsOriginNameAndEntries) {
  const auto scope = content::content_scope(sample_mutation());
  EXPECT_EQ(scope.center_ids, (std::set<std::string>{"skill-1"}));
  EXPECT_EQ(scope.item_ids, (std::set<std::string>{"i1"}));
  // The key is built from "WRITER" while the skill is called "Writer", so the match shows that the
  // scope ignores letter case in names.
  EXPECT_EQ(scope.skill_name_keys, (std::set<std::string>{content_contracts::name_key("WRITER")}));
  EXPECT_EQ(scope.agent_ids, (std::set<std::string>{"claude-code", "codex"}));
  // Two entries give two paths. Had the old and new targets been counted as well, there would be
  // four.
  EXPECT_EQ(scope.paths.size(), 2u);
}

class ContentDatabaseTest : public testing::StorageTest {
protected:
  // Seeds one skill with origin i1 and four candidates that differ in one respect each: c1 fits
  // the change, c2 has an empty hash, c3 belongs to a source that is no longer present, and c4
  // still carries old_hash. Among the agents, codex alone has rows, although the sample change
  // also names claude-code.
  void SetUp() override {
    storage.emplace(open_storage());
    execute(*storage,
            "INSERT INTO centers(id, kind, name, normalized_name, artifact_hash) VALUES"
            " ('skill-1', 'skill', 'Writer', 'writer', '" + old_hash + "');"
            "INSERT INTO sources(id, provider_id, provider_key, name, locator, revision, provider_state_json,"
            " metadata_json, status, present) VALUES"
            " ('s1', 'local-directory', 'k1', 'Shelf', '/shelf', 'r', '{}', '{}', 'ready', 1),"
            " ('s2', 'local-directory', 'k2', 'Gone', '/gone', 'r', '{}', '{}', 'ready', 0);"
            "INSERT INTO items(id, source_id, kind, name, relative_path, content_hash, read_token_json, present) VALUES"
            " ('i1', 's1', 'skill', 'Writer', 'p1', '" + old_hash + "', '{}', 1),"
            " ('c1', 's1', 'skill', 'writer', 'p2', '" + new_hash + "', '{}', 1),"
            " ('c2', 's1', 'skill', 'writer', 'p3', '', '{}', 1),"
            " ('c3', 's2', 'skill', 'writer', 'p4', '" + new_hash + "', '{}', 1),"
            " ('c4', 's1', 'skill', 'writer', 'p5', '" + old_hash + "', '{}', 1);"
            "INSERT INTO decisions(item_id, decision) VALUES ('i1', 'managed'), ('c1', 'pending'), ('c2', 'pending'),"
            " ('c3', 'pending'), ('c4', 'pending');"
            "INSERT INTO origins(center_id, item_id) VALUES ('skill-1', 'i1');"
            "INSERT INTO agent_applications(center_id, agent_id, applied_artifact_hash) VALUES ('skill-1', 'codex', '" +
                old_hash + "');"
            "INSERT INTO managed_entries(agent_id, entry_name, center_id, entry_path, expected_target_path,"
            " expected_artifact_hash) VALUES ('codex', 'Writer', 'skill-1', '/e', '/old', '" + old_hash + "');"
            "INSERT INTO source_checks(center_id, state, checked_artifact_hash, checked_at) VALUES"
            " ('skill-1', 'update_available', '" + old_hash + "', 5);");
  }

  std::string row(std::string_view sql) {
    auto rows = query(*storage, sql);
    return rows.empty() ? "<none>" : rows.front().front();
  }

  std::optional<state::ManagedStorage> storage;
};

TEST_F(ContentDatabaseTest, SaveRefusesAStaleSkillOrCandidateAndWritesNothing) {
  // The id and the hash still match the stored row; the name alone is out of date, and that is
  // enough for a refusal.
  auto renamed = sample_mutation();
  renamed.center.name = "Writer (old)";
  EXPECT_EQ(content_database::save(*storage, "op", "sync_skill", renamed).error(), "application_state_stale");

  // c3 fails through its absent source, c4 because its hash is old_hash while the change installs
  // new_hash, and "nothing" because there is no such item. The three share one error text.
  for (const std::string candidate : {"c3", "c4", "nothing"}) {
    auto mutation = sample_mutation();
    mutation.candidate_item_id = candidate;
    EXPECT_EQ(content_database::save(*storage, "op", "sync_skill", mutation).error().message(),
              content_candidate::stale_candidate_text)
        << candidate;
  }
  // Counted after the four refusals and before the first accepted save, so a journal row left by
  // any of them would show here.
  EXPECT_EQ(row("SELECT count(*) FROM mutations"), "0");

  // An empty stored hash passes the candidate check.
  auto unknown = sample_mutation();
  unknown.candidate_item_id = "c2";
  ASSERT_TRUE(content_database::save(*storage, "op", "sync_skill", unknown).has_value());
  EXPECT_EQ(testing::journal_state(*storage, "op"), "prepared");
  EXPECT_EQ(content::parse_content_mutation(row("SELECT payload FROM mutations WHERE id = 'op'")).value(), unknown);
}

// Follows one row from prepared to committed and tries both rewrites on each side of the step. A
// rewrite meant for one state must not touch a row that has reached the other.
TEST_F(ContentDatabaseTest, PayloadRewritesHoldOnlyInTheirOwnState) {
  auto mutation = sample_mutation();
  ASSERT_TRUE(content_database::save(*storage, "op", "restore_skill", mutation).has_value());
  // A marker that was not in the saved payload. Finding it in the stored row afterwards proves
  // that update_prepared wrote it.
  mutation.previous_version_ref = "abc";
  ASSERT_TRUE(content_database::update_prepared(*storage, "op", mutation).has_value());
  EXPECT_EQ(content_database::update_committed(*storage, "op", mutation).error().message(),
            content_database::no_longer_committed_text);
  EXPECT_EQ(content::parse_content_mutation(row("SELECT payload FROM mutations WHERE id = 'op'")).value(), mutation);

  ASSERT_TRUE(content_database::set_state(*storage, "op", "committed").has_value());
  EXPECT_EQ(content_database::update_prepared(*storage, "op", mutation).error().message(),
            content_database::no_longer_prepared_text);
  EXPECT_TRUE(content_database::update_committed(*storage, "op", mutation).has_value());
  // An id without a row gets the same answer as a row in the wrong state, so the error does not
  // tell a caller which of the two it was.
  EXPECT_EQ(content_database::update_prepared(*storage, "missing", mutation).error().message(),
            content_database::no_longer_prepared_text);
}

TEST_F(ContentDatabaseTest, CommitSwapsTheHashAndMovesEveryRowInOneTransaction) {
  auto mutation = sample_mutation();
  // The creation times 10 and 11 fix the order in which the version rows are read back below.
  mutation.versions.push_back({"v-base", "skill-1", old_hash, std::string(40, '1'), "baseline", 10});
  mutation.versions.push_back({"v-new", "skill-1", new_hash, std::string(40, '2'), "source_sync", 11});
  mutation.candidate_item_id = "c1";
  ASSERT_TRUE(content_database::save(*storage, "op", "sync_skill", mutation).has_value());
  // The baseline is already in the saved payload, yet it does not count as a version until the
  // commit has written its row.
  EXPECT_FALSE(content_database::has_version(*storage, "skill-1", old_hash).value());

  auto done = content_database::commit(*storage, "op", mutation);
  ASSERT_TRUE(done.has_value()) << done.error();
  EXPECT_EQ(testing::journal_state(*storage, "op"), "committed");
  EXPECT_EQ(row("SELECT artifact_hash FROM centers"), new_hash);
  EXPECT_EQ(row("SELECT applied_artifact_hash FROM agent_applications"), new_hash);
  // The stored target is the working path made from the skill id and the new hash, not the
  // new_target text "/data/content/sha256/b" of the entry. One row comes back, so the commit adds
  // none for claude-code, which had none before.
  EXPECT_EQ(query(*storage, "SELECT expected_target_path, expected_artifact_hash FROM managed_entries"),
            (std::vector<std::vector<std::string>>{{(root / "content" / "working" / "skill-1" / new_hash).string(), new_hash}}));
  EXPECT_EQ(query(*storage, "SELECT id, reason FROM content_versions ORDER BY created_at"),
            (std::vector<std::vector<std::string>>{{"v-base", "baseline"}, {"v-new", "source_sync"}}));
  EXPECT_TRUE(content_database::has_version(*storage, "skill-1", old_hash).value());
  // The candidate is the only origin; the former origin is a pending candidate again.
  EXPECT_EQ(query(*storage, "SELECT item_id FROM origins"), (std::vector<std::vector<std::string>>{{"c1"}}));
  // The two decisions trade places: i1 goes from managed to pending and c1 from pending to
  // managed.
  EXPECT_EQ(row("SELECT decision FROM decisions WHERE item_id = 'i1'"), "pending");
  EXPECT_EQ(row("SELECT decision FROM decisions WHERE item_id = 'c1'"), "managed");
  // No source check given: the stored one is gone.
  EXPECT_EQ(row("SELECT count(*) FROM source_checks"), "0");
}

TEST_F(ContentDatabaseTest, AnotherWriterMovingTheHashFailsTheCommitAndChangesNoRow) {
  auto mutation = sample_mutation();
  mutation.versions.push_back({"v-new", "skill-1", new_hash, std::string(40, '2'), "source_sync", 11});
  // Revision "r2" and time 20 differ from the seeded check, which has state update_available and
  // time 5, so it is plain which of the two is stored.
  mutation.source_check = catalog::port::ContentSourceSnapshot{catalog::port::ContentSourceState::Unchanged, "s1", "Shelf",
                                                               "r2", new_hash, new_hash, std::nullopt, std::nullopt, 20};
  ASSERT_TRUE(content_database::save(*storage, "op", "sync_skill", mutation).has_value());
  const std::string third = "v2-" + std::string(64, 'c');
  // Plays the other writer between save and commit. The stored hash now ends in c's, while the
  // mutation still expects the one made of a's.
  execute(*storage, "UPDATE centers SET artifact_hash = '" + third + "'");

  EXPECT_EQ(content_database::commit(*storage, "op", mutation).error().message(),
            content_database::center_changed_text);
  // The row stays prepared, which is why the same operation can be committed further down without
  // a new save.
  EXPECT_EQ(testing::journal_state(*storage, "op"), "prepared");
  // These three reads cover tables the commit would otherwise have changed. They must still show
  // the seeded values, since a failed hash swap has to take the other writes back with it.
  EXPECT_EQ(row("SELECT count(*) FROM content_versions"), "0");
  EXPECT_EQ(row("SELECT applied_artifact_hash FROM agent_applications"), old_hash);
  EXPECT_EQ(row("SELECT state FROM source_checks"), "update_available");

  // With the hash back, the given source check replaces the stored one.
  execute(*storage, "UPDATE centers SET artifact_hash = '" + old_hash + "'");
  ASSERT_TRUE(content_database::commit(*storage, "op", mutation).has_value());
  EXPECT_EQ(query(*storage, "SELECT state, source_revision, checked_at FROM source_checks"),
            (std::vector<std::vector<std::string>>{{"unchanged", "r2", "20"}}));
}

TEST_F(ContentDatabaseTest, TheCommitRecordsTheStagedIdentityOfEachControlledLink) {
  const auto new_target = storage->working_path("skill-1", new_hash);
  const auto entry = home.path() / "codex-skills" / "Writer";
  std::filesystem::create_directories(entry.parent_path());
  // A symbolic link may point to a path that does not exist, so creating the folder that holds the
  // link is enough.
  std::filesystem::create_directory_symlink(new_target, entry);
  const auto identity = state::links::identity(entry).value();

  auto mutation = sample_mutation();
  // The true makes this a controlled entry, so the commit now compares the link on disk with the
  // identity recorded when it was staged.
  mutation.entries = {EntryTransition{"codex", entry, "/old", new_target, true, std::nullopt}};
  agents::Replacement replacement;
  replacement.entry = entry;
  replacement.target = new_target;
  replacement.staging = entry.parent_path() / ".orvane-op-0";
  // The replacement is journaled with its staged identity still unset, which is the first of the
  // two refused cases below.
  mutation.entries[0].replacement = replacement;
  ASSERT_TRUE(content_database::save(*storage, "op", "sync_skill", mutation).has_value());

  // Not staged yet, or staged as another link: the commit refuses and nothing moved.
  EXPECT_EQ(content_database::commit(*storage, "op", mutation).error(), "application_recovery_required");
  // Same device, inode one higher: this stands for a different link at the same path. Comparing
  // the target text alone would not notice the difference.
  mutation.entries[0].replacement->staged = state::EntryIdentity{identity.device, identity.inode + 1};
  EXPECT_EQ(content_database::commit(*storage, "op", mutation).error(), "application_recovery_required");
  EXPECT_EQ(row("SELECT artifact_hash FROM centers"), old_hash);

  mutation.entries[0].replacement->staged = identity;
  ASSERT_TRUE(content_database::commit(*storage, "op", mutation).has_value());
  EXPECT_EQ(row("SELECT entry_identity_json FROM managed_entries"),
            state::links::to_json_text(identity));
}

TEST_F(ContentDatabaseTest, OriginRowsReadTheSourceAndTheSkillMemberAndRefuseOtherKindsOrBrokenJson) {
  // Runs a select and passes its first row to both readers, returning the two results with the
  // first error text, or "" if both succeeded. The connection is held until the row has been read,
  // because the statement depends on it.
  auto read = [&](std::string_view select) {
    auto held = storage->state_store().persistence_connection();
    auto statement = held->connection().prepare(select).value();
    EXPECT_TRUE(statement.step().value());
    auto source = known_source_row(statement);
    auto member = source_member_row(statement);
    std::string failure = !source ? source.error().message() : !member ? member.error().message() : "";
    return std::make_tuple(source, member, failure);
  };
  // The column order matters: eight source columns come first, then seven of the item, and the
  // literal rows further down keep the same order.
  auto [source, member, failure] = read(
      "SELECT s.id, s.provider_id, s.provider_key, s.name, s.locator, s.revision, s.provider_state_json,"
      " s.metadata_json, i.id, i.name, i.kind, i.relative_path, i.description, i.content_hash, i.read_token_json"
      " FROM origins o JOIN items i ON i.id = o.item_id JOIN sources s ON s.id = i.source_id WHERE o.center_id = 'skill-1'");
  // This must pass before the results are dereferenced, as a failed reader holds no value.
  ASSERT_EQ(failure, "");
  EXPECT_EQ(*source, (source_contracts::KnownProviderSource{"s1", "k1", "Shelf", "/shelf", "r", nlohmann::json::object(),
                                                            nlohmann::json::object()}));
  // The NULL description comes back as an empty optional. The item's id and kind are selected but
  // are not part of the member.
  EXPECT_EQ(*member, (source_contracts::ProviderSourceMember{"Writer", "p1", std::nullopt, old_hash,
                                                             nlohmann::json::object()}));

  // Each row has one defect: the kind "agent" in place of "skill", an unclosed brace in the
  // provider state, and a read token that is not JSON. The first and third fail in the member
  // reader, the second in the source reader.
  for (const char* broken : {"SELECT 's', 'p', 'k', 'n', 'l', 'r', '{}', '{}', 'i', 'n', 'agent', 'p', NULL, 'h', '{}'",
                             "SELECT 's', 'p', 'k', 'n', 'l', 'r', '{', '{}', 'i', 'n', 'skill', 'p', NULL, 'h', '{}'",
                             "SELECT 's', 'p', 'k', 'n', 'l', 'r', '{}', '{}', 'i', 'n', 'skill', 'p', NULL, 'h', 'x'"}) {
    EXPECT_NE(std::get<2>(read(broken)), "") << broken;
  }
}

}  // namespace
}  // namespace orvane::persistence::lifecycle
