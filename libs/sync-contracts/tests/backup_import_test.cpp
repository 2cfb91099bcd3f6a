/*
 * Checks the JSON forms of the backup and import records and the token that confirms an import.
 * Reader tests parse raw text and compare its outcome, which is "ok" or the error's text, so they
 * fix the wording and which fault gets reported. Writer tests compare whole compact strings, which
 * pins key order as well as content. The token test spells out the hashed bytes by hand, so a
 * change in the canonical form shows up as a different token.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "orvane/base/sha256.hpp"
#include "orvane/sync-contracts/backup.hpp"
#include "orvane/sync-contracts/import.hpp"
#include "sync_fixture.hpp"

namespace orvane::sync_contracts {
namespace {

using namespace testing;

// Spliced into the case texts as a nested object, which is why no quotes are put around it there.
const char* const folder = R"({"parent":"/home/me/backups","name":"Orvane-backup"})";

// Strictness depends on the record: directOverwrite tolerates an extra key, while localBackup, its
// folder and the import request name the unknown key in an error.
TEST(SnapshotBackupRecords, ReadsInputsByTheirOwnKeyRules) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case choices[] = {
      {R"({"type":"directOverwrite","extra":1})", "ok"},
      {std::string(R"({"type":"localBackup","folder":)") + folder + "}", "ok"},
      {std::string(R"({"type":"localBackup","folder":)") + folder + R"(,"extra":1})", "unknown field `extra`"},
      {R"({"type":"localBackup"})", "missing field `folder`"},
      {R"({"type":"cloudVersion"})", "unknown variant `cloudVersion` for `type`, expected one of `localBackup`, `directOverwrite`"},
      {R"({"folder":{}})", "missing field `type`"},
      {R"({"type":"localBackup","folder":{"parent":"/p","name":"n","x":0}})", "unknown field `x`"},
  };
  for (const auto& c : choices) {
    EXPECT_EQ(outcome(snapshot_backup_protection_choice_from_json(parse(c.text))), c.expected) << c.text;
  }
  // The comparison needs the parsed folder to arrive as parent and name in that order, which the
  // "ok" outcome above would not reveal.
  auto local = snapshot_backup_protection_choice_from_json(
      parse(std::string(R"({"type":"localBackup","folder":)") + folder + "}"));
  EXPECT_EQ(*local, (SnapshotBackupProtectionChoice{
                        SnapshotBackupProtectionChoice::LocalBackup{{"/home/me/backups", "Orvane-backup"}}}));

  // The closing brace is left off on purpose, so a case can append further members before it
  // closes the object.
  std::string request_head = R"({"source":"/home/me/backups/b1","mappings":{"k":"/src"},"confirmation":"c")";
  // A bad value inside mappings is reported under its own key, `k`, while a mappings value of the
  // wrong shape is reported as `mappings`.
  const Case requests[] = {
      {request_head + R"(,"protection":{"type":"directOverwrite"}})", "ok"},
      {request_head + "}", "missing field `protection`"},
      {request_head + R"(,"protection":{"type":"directOverwrite"},"requestId":"r"})", "unknown field `requestId`"},
      {R"({"source":"/b","mappings":{"k":1},"confirmation":"c","protection":{"type":"directOverwrite"}})",
       "invalid type for `k`: expected a string"},
      {R"({"source":"/b","mappings":[],"confirmation":"c","protection":{"type":"directOverwrite"}})",
       "invalid type for `mappings`: expected an object"},
  };
  for (const auto& c : requests) {
    EXPECT_EQ(outcome(snapshot_backup_import_request_from_json(parse(c.text))), c.expected) << c.text;
  }
  // The first request has to stay a valid one, since its result is dereferenced without a check.
  auto request = snapshot_backup_import_request_from_json(parse(requests[0].text));
  EXPECT_EQ(request->mappings, (SnapshotSourceMappings{{"k", "/src"}}));
}

// The inner import preview gets no key of its own: its members are written straight into the outer
// object, followed by confirmation and sources. Absent optionals, here beforeName and problemCode,
// are written as null and not left out.
TEST(SnapshotBackupRecords, PreviewWritesTheImportKeysInlineAndNullProblems) {
  SnapshotBackupPreview preview;
  // In order: local digest, target digest, 3 files, 42 bytes, one change, no source problems and
  // no device obstacles. The last empty list is why the expected text has no deviceProblems.
  preview.preview = {digest_a, digest_b, 3, 42,
                     {{SnapshotImportKind::Skill, "demo", SnapshotImportAction::Add, std::nullopt, "Demo"}}, {}, {}};
  preview.confirmation = "token";
  // One source without a problem and one with, so both the null and the text form of problemCode
  // appear.
  preview.sources = {{"k1", "Local", source_contracts::PortableLocator::HomeRelative{"code"}, std::nullopt},
                     {"k2", "Gone", source_contracts::PortableLocator::Remote{"https://x.test/r.git"}, "provider_not_found"}};
  EXPECT_EQ(compact(to_json(preview)),
            "{\"localDigest\":\"" + digest_a + "\",\"targetDigest\":\"" + digest_b +
                "\",\"targetFiles\":3,\"targetBytes\":42,\"changes\":[{\"kind\":\"skill\",\"key\":\"demo\","
                "\"action\":\"add\",\"beforeName\":null,\"afterName\":\"Demo\"}],\"sourceProblems\":[],"
                "\"confirmation\":\"token\",\"sources\":[{\"sourceKey\":\"k1\",\"name\":\"Local\",\"locator\":"
                "{\"type\":\"homeRelative\",\"path\":\"code\"},\"problemCode\":null},{\"sourceKey\":\"k2\","
                "\"name\":\"Gone\",\"locator\":{\"type\":\"remote\",\"address\":\"https://x.test/r.git\"},"
                "\"problemCode\":\"provider_not_found\"}]}");
}

// The deviceProblems key exists only when there is an obstacle to list, so a preview without one
// keeps its shape.
TEST(SnapshotImportRecords, AnEntryInTheWayIsWrittenAfterTheSourceProblemsAndChangesTheToken) {
  SnapshotImportPreview clear{digest_a, digest_b, 1, 1, {}, {}, {}};
  SnapshotImportPreview blocked = clear;
  blocked.device_obstacles = {{"codex", "beta", "target_occupied", "/home/u/.codex/skills/beta"}};
  EXPECT_FALSE(to_json(clear).contains("deviceProblems")) << "a preview without one keeps its six keys";
  EXPECT_EQ(compact(to_json(blocked)["deviceProblems"]),
            R"([{"agentId":"codex","objectKind":"skill","objectKey":"beta","code":"target_occupied",)"
            R"("path":"/home/u/.codex/skills/beta"}])");
  // The obstacles are part of what is hashed, so a token issued for the clear preview does not
  // match once an entry is in the way.
  EXPECT_NE(import_confirmation(clear, {}), import_confirmation(blocked, {}));
}

TEST(SnapshotBackupRecords, ReceiptsWriteTheirTagFirst) {
  SnapshotExportReceipt backup{2, 30, digest_a};
  // Serves three times: as the expected output, as the input read back, and as the nested backup
  // inside the local receipt below.
  std::string backup_json = "{\"files\":2,\"bytes\":30,\"treeSha256\":\"" + digest_a + "\"}";
  EXPECT_EQ(compact(to_json(backup)), backup_json);
  EXPECT_EQ(snapshot_export_receipt_from_json(parse(backup_json)), backup);
  EXPECT_EQ(outcome(snapshot_export_receipt_from_json(parse(R"({"files":2,"bytes":30})"))), "missing field `treeSha256`");

  using Receipt = SnapshotImportProtectionReceipt;
  EXPECT_EQ(compact(to_json(Receipt{Receipt::LocalBackup{"/b/Orvane-before-import", backup}})),
            "{\"type\":\"localBackup\",\"destination\":\"/b/Orvane-before-import\",\"backup\":" + backup_json + "}");
  // The fixture builds revisions by repeating one digit, so '3' and '4' keep the protected and the
  // accepted revision apart; swapping them in the writer would fail here.
  EXPECT_EQ(compact(to_json(Receipt{Receipt::CloudVersion{revision('3'), acceptance('4')}})),
            "{\"type\":\"cloudVersion\",\"protectedRevision\":\"" + std::string(40, '3') +
                "\",\"accepted\":{\"revision\":\"" + std::string(40, '4') + "\",\"snapshotDigest\":\"" + digest_a +
                "\"}}");
  EXPECT_EQ(compact(to_json(Receipt{Receipt::DirectOverwrite{}})), "{\"type\":\"directOverwrite\"}");
  // A destination that is not UTF-8 cannot be written.
  EXPECT_FALSE(base::compact_json(to_json(Receipt{Receipt::LocalBackup{"/b/caf\xe9", backup}})).has_value());
}

// Besides missing and unknown keys, this covers the object kind, which has to match in full:
// `agent` is refused although `agent_configuration` and `subagent` exist.
TEST(SnapshotImportRecords, DeviceProblemsReadStrictly) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"agentId":"codex","objectKind":"subagent","objectKey":"k","code":"subagent_unsupported"})", "ok"},
      {R"({"agentId":"codex","objectKind":"subagent","objectKey":"k"})", "missing field `code`"},
      {R"({"agentId":"codex","objectKind":"subagent","objectKey":"k","code":"c","x":1})", "unknown field `x`"},
      {R"({"agentId":"codex","objectKind":"agent","objectKey":"k","code":"c"})",
       "unknown variant `agent` for `objectKind`, expected one of `preferences`, `agent_configuration`, `skill`, "
       "`subagent`, `source`"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(outcome(snapshot_device_problem_from_json(parse(text))), expected) << text;
  }
  // Uses the first case again, so that one must remain valid and keep its keys in the order in
  // which they are written.
  auto problem = snapshot_device_problem_from_json(parse(cases[0].first));
  EXPECT_EQ(compact(to_json(*problem)), cases[0].first);

  // The same problem is nested in a receipt, which shows that it is written there exactly as it is
  // on its own.
  SnapshotImportReceipt receipt{"0190f2a0-0000-7000-8000-000000000000", digest_a, false, {*problem}};
  EXPECT_EQ(compact(to_json(receipt)), "{\"operationId\":\"0190f2a0-0000-7000-8000-000000000000\",\"targetDigest\":\"" +
                                           digest_a + "\",\"cleanupPending\":false,\"deviceProblems\":[" +
                                           cases[0].first + "]}");
}

// The token is the SHA-256 of a fixed prefix, a NUL byte and the canonical JSON of a two-element
// array holding the preview and the prepared sources. A change to either element therefore has to
// change the token.
TEST(SnapshotImportRecords, ConfirmationHashesTheCanonicalPreviewAndPreparedSources) {
  SnapshotImportPreview preview{digest_a, digest_b, 2, 10, {}, {{"k1", "git", "provider_not_found"}}, {}};
  PreparedSourceConfigurations prepared;
  // Entries go in out of order, k2 before k1 and "b" before "a", because the expected text lists
  // both sorted. Without that the test could not tell sorted output from insertion order.
  prepared["k2"] = {source_contracts::RestoredSourceConfiguration{"key", "/src", nlohmann::json::object(), {{"b", 1}, {"a", true}}}};
  prepared["k1"] = {PreparedSourceConfiguration::Deferred{"provider_not_found"}};
  // Canonical means sorted keys, an indent of two spaces and a final newline. The preview has no
  // device obstacles, so deviceProblems is absent here too.
  const std::string canonical = "[\n  {\n    \"changes\": [],\n    \"localDigest\": \"" + digest_a +
                                "\",\n    \"sourceProblems\": [\n      {\n        \"code\": \"provider_not_found\",\n"
                                "        \"providerId\": \"git\",\n        \"sourceKey\": \"k1\"\n      }\n    ],\n"
                                "    \"targetBytes\": 10,\n    \"targetDigest\": \"" + digest_b +
                                "\",\n    \"targetFiles\": 2\n  },\n  {\n    \"k1\": {\n      \"Deferred\": {\n"
                                "        \"code\": \"provider_not_found\"\n      }\n    },\n    \"k2\": {\n"
                                "      \"Resolved\": {\n        \"locator\": \"/src\",\n        \"metadata\": {\n"
                                "          \"a\": true,\n          \"b\": 1\n        },\n        \"providerKey\": \"key\",\n"
                                "        \"providerState\": {}\n      }\n    }\n  }\n]\n";
  // The separator is appended as a char, since a NUL inside a string literal would end the text
  // when it is converted to std::string.
  std::string input = std::string("snapshot-import-confirmation-v1") + '\0' + canonical;
  auto token = import_confirmation(preview, prepared);
  ASSERT_TRUE(token.has_value());
  EXPECT_EQ(*token, base::sha256_hex(input));

  // The preview stays the same and one code differs, so a changed token proves that the prepared
  // sources are hashed and not just the preview.
  auto deferred_differently = prepared;
  deferred_differently["k1"] = {PreparedSourceConfiguration::Deferred{"provider_contract"}};
  EXPECT_NE(import_confirmation(preview, deferred_differently), token);

  // Input above 1 MiB.
  preview.changes.push_back({SnapshotImportKind::Skill, std::string(1 << 20, 'k'), SnapshotImportAction::Add, {}, "x"});
  // The key alone is 1 << 20 = 1,048,576 bytes, so the JSON around it pushes the input past the
  // limit, and the call has to fail instead of returning a token.
  EXPECT_EQ(import_confirmation(preview, prepared).error().code(), "metadata_too_large");
}

}  // namespace
}  // namespace orvane::sync_contracts
