// The catalog's policy and the records that cross its port: what the policy refuses, how the
// refusal reads, the stored JSON forms and what their readers accept.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "orvane/base/error_cause.hpp"
#include "orvane/catalog/agent_original.hpp"
#include "orvane/catalog/catalog_error.hpp"
#include "orvane/catalog/library_service.hpp"
#include "orvane/catalog/mutation_policy.hpp"
#include "orvane/catalog/port_records.hpp"
#include "orvane/catalog/source_check.hpp"

namespace orvane::catalog {
namespace {

using mutation_policy::CenterMutationPolicy;
using mutation_policy::FrozenAgentMutation;
using namespace port;

// Runs the policy over pairs of frozen ids and referencing ids. An id is refused when it stands in
// both, whatever else the caller references.
TEST(CenterMutationPolicyTest, RefusesOnlyFrozenReferencesAndListsThemOnceInByteOrder) {
  struct Case {
    std::set<std::string> frozen;
    std::vector<std::string> referencing;
    // Empty when the change must be allowed; otherwise the exact ids expected, in order.
    std::optional<std::vector<std::string>> refused;
  };
  // The fifth row references "codex" twice and expects it once. The last row gives "codex" first
  // but expects "claude-code" ahead of it, because "l" sorts before "o" in the second byte.
  const Case cases[] = {
      {{"codex"}, {}, std::nullopt},
      {{}, {"codex", "opencode"}, std::nullopt},
      {{"codex"}, {"claude-code"}, std::nullopt},
      {{"codex"}, {"codex"}, std::vector<std::string>{"codex"}},
      {{"codex"}, {"codex", "codex", "opencode"}, std::vector<std::string>{"codex"}},
      {{"codex", "claude-code"}, {"codex", "claude-code"}, std::vector<std::string>{"claude-code", "codex"}},
  };
  for (const auto& c : cases) {
    auto verdict = CenterMutationPolicy(c.frozen).validate(c.referencing);
    if (!c.refused) {
      EXPECT_TRUE(verdict.has_value());
    } else {
      // Must stop the test here: calling `error()` on an `expected` that holds a value is
      // undefined.
      ASSERT_FALSE(verdict.has_value());
      EXPECT_EQ(verdict.error().agent_ids(), *c.refused);
    }
  }
}

// The ids are handed over unsorted and directly to the refusal, so ordering is shown to hold
// without the policy having run first.
TEST(CenterMutationPolicyTest, TheRefusalQuotesAndEscapesEachId) {
  EXPECT_EQ(FrozenAgentMutation({"opencode", "codex"}).message(),
            "Inactive Agent extensions block this change: [\"codex\", \"opencode\"]");
  // A quote, a backslash and a newline each come out as a two-character escape, which keeps the
  // message on one line and the ends of each id clear.
  EXPECT_EQ(FrozenAgentMutation({"a\"b", "c\\d", "e\nf"}).message(),
            "Inactive Agent extensions block this change: [\"a\\\"b\", \"c\\\\d\", \"e\\nf\"]");
  // The library error's frozen-agents case reads the same.
  EXPECT_EQ(content_contracts::LibraryError::frozen_agents({"a\"b"}).message(),
            FrozenAgentMutation({"a\"b"}).message());
}

// The two kinds of failure take different routes: frozen ids stay a typed case whose list can be
// read, while a plain text becomes a removal error with the code "skill_removal_failed" and the
// text as its detail.
TEST(CatalogMutationFailureTest, BatchRemovalKeepsTheFrozenIdsAndWrapsTexts) {
  auto frozen = service::managed_removal_mutation_error(FrozenAgentMutation({"codex"}));
  // Fatal on null, since the next expectation dereferences the same pointer.
  ASSERT_NE(frozen.get_if<content_contracts::LibraryError::FrozenAgents>(), nullptr);
  EXPECT_EQ(frozen.get_if<content_contracts::LibraryError::FrozenAgents>()->agent_ids,
            std::vector<std::string>{"codex"});
  auto text = service::managed_removal_mutation_error(std::string("preview_stale"));
  EXPECT_EQ(text, content_contracts::LibraryError::removal("skill_removal_failed", "preview_stale"));
}

// A store's coded failure keeps its code beside its text; a text names its own.
TEST(CatalogMutationFailureTest, CarriesTheCodeOfWhatFailed) {
  struct Case {
    CatalogMutationFailure failure;
    std::string_view code;
    std::string_view message;
  };
  // A bare word is its own code, and "link_unsupported: ..." gives the part before the colon. A
  // sentence without such a prefix falls back to "state_failed". In every row the message stays
  // whole, prefix included.
  const Case cases[] = {
      {std::string("preview_stale"), "preview_stale", "preview_stale"},
      {std::string("link_unsupported: Operation not permitted (os error 1)"), "link_unsupported",
       "link_unsupported: Operation not permitted (os error 1)"},
      {std::string("database disk image is malformed"), "state_failed", "database disk image is malformed"},
      {CatalogError("busy", "database is locked"), "busy", "database is locked"},
      {FrozenAgentMutation({"codex"}), "frozen_agent_mutation", "Inactive Agent extensions block this change: [\"codex\"]"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.failure.code(), c.code) << c.message;
    EXPECT_EQ(c.failure.message(), c.message);
  }
}

// Writing puts out unset members as null, while reading accepts them as null or absent and ignores
// members it doesn't know.
TEST(ContentSourceSnapshotTest, IsWrittenWholeAndReadTolerantly) {
  ContentSourceSnapshot snapshot;
  snapshot.state = ContentSourceState::UpdateAvailable;
  snapshot.source_id = "s1";
  snapshot.checked_at = 17;
  // Compares the full text, so the order of the keys is part of what is checked, from `state`
  // first to `checkedAt` last.
  EXPECT_EQ(to_json(snapshot).dump(),
            "{\"state\":\"update_available\",\"sourceId\":\"s1\",\"sourceName\":null,\"sourceRevision\":null,"
            "\"checkedArtifactHash\":null,\"observedContentHash\":null,\"confirmation\":null,\"reasonCode\":null,"
            "\"checkedAt\":17}");
  auto back = read_content_source_snapshot(to_json(snapshot).dump());
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_EQ(*back, snapshot);

  // `state` is the one member a snapshot can't do without; `extra` must not cause a refusal.
  auto only_state = read_content_source_snapshot(R"({"state":"unchecked","extra":1})");
  ASSERT_TRUE(only_state.has_value());
  EXPECT_EQ(only_state->state, ContentSourceState::Unchecked);
  // Holds when both optionals are empty, because either one being set would make the condition
  // true.
  EXPECT_FALSE(only_state->source_id || only_state->checked_at);

  struct Refused {
    std::string text;
    std::string code;
    // Left empty when the wording is not compared, as for the parser's own message in the last
    // row.
    std::string message;
  };
  // The first three rows parse and are refused by the record reader. The last repeats `state` with
  // the same value and is stopped earlier, by the strict parser, hence the other code.
  const Refused refused[] = {
      {R"({"sourceId":"s"})", "invalid_catalog_record", "missing field `state` in struct ContentSourceSnapshot"},
      {R"({"state":"fresh"})", "invalid_catalog_record",
       "unknown variant `fresh`, expected one of `no_source`, `unchecked`, `unchanged`, `update_available`, "
       "`source_removed`, `failed`"},
      {R"({"state":"failed","sourceId":7})", "invalid_catalog_record",
       "invalid type for `sourceId` in struct ContentSourceSnapshot: expected a string or null"},
      {R"({"state":"failed","state":"failed"})", "invalid_json", ""},
  };
  for (const auto& r : refused) {
    auto read = read_content_source_snapshot(r.text);
    ASSERT_FALSE(read.has_value()) << r.text;
    EXPECT_EQ(read.error().code(), r.code) << r.text;
    if (!r.message.empty()) {
      EXPECT_EQ(read.error().message(), r.message);
    }
  }
}

// One impact is reused and altered through the test, so later steps depend on what earlier ones
// set.
TEST(ContentRemovalImpactTest, WritesNullSourcesAndReadsWithoutSubagents) {
  ContentRemovalImpact impact{.center_id = "c1",
                              .name = "Writer",
                              .artifact_hash = "h",
                              .direct_agent_ids = {"codex"},
                              .managed_entry_paths = {"/home/u/.codex/skills/Writer"},
                              .source_id = std::nullopt,
                              .source_item_id = std::nullopt,
                              .version_count = 2,
                              .subagents = {{"sa", "Reviewer", 3, {"opencode"}}},
                              .unsaved_edits = std::nullopt};
  auto json = to_json(impact);
  ASSERT_TRUE(json.has_value());
  EXPECT_EQ(json->dump(),
            "{\"centerId\":\"c1\",\"name\":\"Writer\",\"artifactHash\":\"h\",\"directAgentIds\":[\"codex\"],"
            "\"managedEntryPaths\":[\"/home/u/.codex/skills/Writer\"],\"sourceId\":null,\"sourceItemId\":null,"
            "\"versionCount\":2,\"subagents\":[{\"subagentId\":\"sa\",\"name\":\"Reviewer\",\"revision\":3,"
            "\"agentIds\":[\"opencode\"]}],\"unsavedEdits\":null}");
  // Goes back through text rather than the JSON value, which puts the strict parser in the round
  // trip too.
  auto back = read_content_removal_impact(json->dump());
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_EQ(*back, impact);

  // The working copy's edits travel with the impact a removal journals.
  using content_contracts::ContentChangeKind;
  impact.unsaved_edits = UnsavedEdits{"/data/content/working/c1/h", "v2-edited",
                                      {{"SKILL.md", ContentChangeKind::Modified}, {"notes.md", ContentChangeKind::Added}}};
  auto edited = to_json(impact);
  ASSERT_TRUE(edited.has_value());
  // The nested record is compared as text as well, which pins its key names, the lower-case words
  // for the kinds and the order of the changes.
  EXPECT_EQ(edited->at("unsavedEdits").dump(),
            R"({"workingCopy":"/data/content/working/c1/h","contentHash":"v2-edited",)"
            R"("changes":[{"path":"SKILL.md","change":"modified"},{"path":"notes.md","change":"added"}]})");
  auto edited_back = read_content_removal_impact(edited->dump());
  ASSERT_TRUE(edited_back.has_value()) << edited_back.error().message();
  EXPECT_EQ(*edited_back, impact);

  auto without = read_content_removal_impact(
      R"({"centerId":"c","name":"n","artifactHash":"h","directAgentIds":[],"managedEntryPaths":[],"versionCount":0})");
  ASSERT_TRUE(without.has_value()) << without.error().message();
  EXPECT_TRUE(without->subagents.empty());
  // The same text without `versionCount`: a count of 0 has to be written out, as absence is not
  // read as zero.
  auto no_count = read_content_removal_impact(
      R"({"centerId":"c","name":"n","artifactHash":"h","directAgentIds":[],"managedEntryPaths":[]})");
  ASSERT_FALSE(no_count.has_value());
  EXPECT_EQ(no_count.error(), base::Error("invalid_catalog_record",
                                          "missing field `versionCount` in struct ContentRemovalImpact"));
  // Complete apart from the revision of -1, which an unsigned reader can't accept. The fault sits
  // in a nested reference, yet the caller sees the same code as for the outer record.
  auto bad_reference = read_content_removal_impact(
      R"({"centerId":"c","name":"n","artifactHash":"h","directAgentIds":[],"managedEntryPaths":[],"versionCount":0,)"
      R"("subagents":[{"subagentId":"sa","name":"n","revision":-1,"agentIds":[]}]})");
  ASSERT_FALSE(bad_reference.has_value());
  EXPECT_EQ(bad_reference.error().code(), "invalid_catalog_record");

  // The byte 0xff can't occur in UTF-8. Writing has to fail here, because the JSON text could not
  // carry the path unchanged.
  impact.managed_entry_paths = {std::filesystem::path("/bad\xff")};
  auto bad = to_json(impact);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "path contains invalid UTF-8 characters");
}

TEST(AgentOriginalRestoreRequestTest, RestoresAndExportsRoundTripWithTheSkillInCamelCase) {
  // With both export members unset the request is a restore; the later steps fill them in to turn
  // the same request into an export.
  agent_original::AgentOriginalRestoreRequest request{
      .export_to = std::nullopt,
      .export_parent_identity = std::nullopt,
      .original_id = "o1",
      .center = {.id = "c1", .name = "Writer", .artifact_hash = "h", .origin_item_id = std::nullopt},
      .entry = {"codex", "/home/u", "/home/u/.codex/skills", "/home/u/.codex/skills/Writer", "/data/content/h", true},
      .expected_entry_identity = "{}",
      .request_id = "r1",
      .fingerprint = "f1"};
  auto text = to_json(request);
  ASSERT_TRUE(text.has_value());
  // A piece of the text is enough to pin the skill's camelCase keys, such as `artifactHash`, and
  // the `kind` that the request above never sets. The request's own keys, such as `export_to`, use
  // underscores.
  EXPECT_NE(text->dump().find("\"center\":{\"id\":\"c1\",\"kind\":\"skill\",\"name\":\"Writer\",\"artifactHash\""),
            std::string::npos);
  auto restore = agent_original::read_agent_original_restore_request(text->dump());
  ASSERT_TRUE(restore.has_value()) << restore.error().message();
  EXPECT_FALSE(restore->is_export());
  EXPECT_EQ(*restore, request);

  request.export_to = std::filesystem::path("/tmp/out");
  request.export_parent_identity = "{\"dev\":1}";
  // Full equality below shows that both export members survive the trip, not just the flag.
  auto exported = agent_original::read_agent_original_restore_request(to_json(request)->dump());
  ASSERT_TRUE(exported.has_value());
  EXPECT_TRUE(exported->is_export());
  EXPECT_EQ(*exported, request);

  // A destination that is not UTF-8 keeps its bytes; a mistyped one is refused.
  request.export_to = std::filesystem::path("/tmp/caf\xe9");
  const auto legacy = to_json(request);
  ASSERT_TRUE(legacy.has_value());
  // "/tmp/caf" is eight bytes, 2f 74 6d 70 2f 63 61 66, and the lone e9 is the ninth, giving 18
  // hex digits. Unlike the removal impact, this record stores such a path instead of refusing it.
  EXPECT_EQ(legacy->at("export_to").dump(), R"({"path_bytes":"2f746d702f636166e9"})");
  auto legacy_back = agent_original::read_agent_original_restore_request(legacy->dump());
  ASSERT_TRUE(legacy_back.has_value()) << legacy_back.error().message();
  EXPECT_EQ(*legacy_back, request);
  // Works on a copy, with a number where the reader accepts a text or an object holding
  // `path_bytes`.
  auto mistyped = legacy.value();
  mistyped["export_to"] = 7;
  auto refused_type = agent_original::read_agent_original_restore_request(mistyped.dump());
  ASSERT_FALSE(refused_type.has_value());
  // The outer code belongs to the record being read, so callers can test for one code whichever
  // member was at fault; the cause keeps the more exact one.
  EXPECT_EQ(refused_type.error().code(), "invalid_catalog_record");
  EXPECT_EQ(refused_type.error().cause(), "invalid_path_value") << "the path reader's own code stays named";

  // The request still holds the path that is not UTF-8, so the refusal must come from the erased
  // member alone.
  auto without = to_json(request).value();
  without.erase("fingerprint");
  auto refused = agent_original::read_agent_original_restore_request(without.dump());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), base::Error("invalid_catalog_record",
                                         "missing field `fingerprint` in struct AgentOriginalRestoreRequest"));
}

// Each row pairs an error with its message and then its code. The texts are fixed except for
// `failed`, which puts "managed state failed: " in front of the detail it is given.
TEST(SourceCheckCommitErrorTest, EachCaseHasItsTextAndCode) {
  using source_check::SourceCheckCommitError;
  const std::pair<SourceCheckCommitError, std::pair<std::string, std::string>> cases[] = {
      {SourceCheckCommitError::busy(), {"managed state is busy", "busy"}},
      {SourceCheckCommitError::facts_changed(), {"source check facts changed", "source_check_stale"}},
      {SourceCheckCommitError::recovery_required(), {"managed state recovery is required", "state_incomplete"}},
      {SourceCheckCommitError::unsupported_version(), {"saved state version is unsupported", "unsupported_state"}},
      {SourceCheckCommitError::failed("disk"), {"managed state failed: disk", "state_failed"}},
  };
  for (const auto& [error, expected] : cases) {
    EXPECT_EQ(error.message(), expected.first);
    EXPECT_EQ(error.code(), expected.second);
  }

  // A failed store made from another failure names that one's code as its cause, apart from the
  // text it shows.
  const auto failed = base::caused_by(SourceCheckCommitError::failed("disk"), base::Error("io_error", "disk"));
  EXPECT_EQ(failed.cause(), "io_error");
  EXPECT_EQ(failed.detail(), "disk");
  // Equality ignores the cause: this error carries "io_error" and the one beside it carries none,
  // yet they compare equal. A test that cares about the cause has to check it separately.
  EXPECT_EQ(failed, SourceCheckCommitError::failed("disk"));
  EXPECT_EQ(SourceCheckCommitError::failed("disk").cause(), "");
}

}  // namespace
}  // namespace orvane::catalog
