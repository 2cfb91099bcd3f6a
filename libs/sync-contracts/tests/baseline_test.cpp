/*
 * Tests the binding of an account, a service origin, a git URI and a generation, and the baseline
 * that joins such a binding to an accepted snapshot and a local digest. Cases mostly start from
 * fixture values that pass validation and change one part, so a failure points at one rule.
 * Reading and validating are separate steps: a record can be read without error and still be
 * refused by validate. The stored form is compared byte for byte.
 */
#include <gtest/gtest.h>

#include "orvane/sync-contracts/baseline.hpp"
#include "sync_fixture.hpp"

namespace orvane::sync_contracts {
namespace {

using namespace testing;

TEST(SnapshotSyncBinding, ValidatesEachRuleInTurn) {
  struct Case {
    const char* name;
    SnapshotSyncBinding binding;
    bool valid;
  };
  // Hands a fresh valid binding to the change by reference and returns the altered copy, so cases
  // cannot affect one another.
  auto with = [](auto change) {
    SnapshotSyncBinding b = binding();
    change(b);
    return b;
  };
  // The case that uses this also rebuilds the git URI from it, so the letter case is refused for
  // itself and not for a URI that belongs to a different id.
  std::string upper = account_id;
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  // A git URI of exactly 2048 bytes that still ends with the account's suffix.
  std::string suffix = "/m-" + account_id.substr(0, 32) + "/center-library.git";
  std::string long_uri = "https://git.example.test/" + std::string(2048 - 25 - suffix.size(), 'p') + suffix;
  ASSERT_EQ(long_uri.size(), 2048u);
  // The 2049-byte URI swaps the 25-byte head for the same head plus one "p", so it exceeds the
  // accepted one by a single byte. The last case shows that the URI has to carry the first 32
  // characters of the account id; the full id is refused.
  const Case cases[] = {
      {"valid", binding(), true},
      {"upper-case account id", with([&](auto& b) { b.account_id = upper; b.git_uri = sync_repository_uri("https://git.example.test", upper); }), false},
      {"63-digit account id", with([](auto& b) { b.account_id.pop_back(); }), false},
      {"65-digit account id", with([](auto& b) { b.account_id += "0"; }), false},
      {"generation 0", with([](auto& b) { b.generation = 0; }), false},
      {"origin with a port", with([](auto& b) { b.service_origin = "https://accounts.example.test:8443"; }), true},
      {"origin with a trailing slash", with([](auto& b) { b.service_origin += "/"; }), false},
      {"bare https://", with([](auto& b) { b.service_origin = "https://"; }), false},
      {"http origin", with([](auto& b) { b.service_origin = "http://accounts.example.test"; }), false},
      {"git URI of 2048 bytes", with([&](auto& b) { b.git_uri = long_uri; }), true},
      {"git URI of 2049 bytes", with([&](auto& b) { b.git_uri = "https://git.example.test/p" + long_uri.substr(25); }), false},
      {"git URI with U+00A0", with([](auto& b) { b.git_uri = repository_uri("https://git.example\u00a0test"); }), false},
      {"git URI with U+3000", with([](auto& b) { b.git_uri = repository_uri("https://git.example\u3000test"); }), false},
      {"git URI with user information", with([](auto& b) { b.git_uri = repository_uri("https://me@git.example.test"); }), false},
      {"git URI with a query", with([](auto& b) { b.git_uri = repository_uri("https://git.example.test/?x=1"); }), false},
      {"git URI with a fragment", with([](auto& b) { b.git_uri = repository_uri("https://git.example.test/#x"); }), false},
      {"git URI with the full account id",
       with([](auto& b) { b.git_uri = "https://git.example.test/m-" + account_id + "/center-library.git"; }), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.binding.validate().has_value(), c.valid) << c.name;
    // The error may be read only after a failure, because calling error() on an expected that
    // holds a value is undefined.
    if (!c.valid) {
      EXPECT_EQ(c.binding.validate().error().code(), "snapshot_baseline_invalid") << c.name;
    }
  }
}

TEST(SnapshotSyncBinding, RefusesABranchOtherThanMainBeforeAnythingElse) {
  SnapshotPreparedRepository prepared{account_id, repository_uri(), "main", 3};
  auto made = SnapshotSyncBinding::make(origin, prepared);
  ASSERT_TRUE(made.has_value());
  EXPECT_EQ(*made, binding(3));
  // The binding's JSON has no branch member, yet the way back has to yield "main" again for this
  // to be equal.
  EXPECT_EQ(made->prepared_repository(), prepared);
  // Even with an account id that would fail too, the branch is what refuses it.
  for (const char* branch : {"Main", "main ", "MAIN", ""}) {
    // The branch comparison is exact: other letter case, a trailing space and an empty name are
    // all refused.
    SnapshotPreparedRepository other{"not-an-account", repository_uri(), branch, 3};
    EXPECT_EQ(SnapshotSyncBinding::make(origin, other).error(), SnapshotBaselineError::invalid()) << branch;
  }
  // With the branch correct again, make still applies the binding's own rules, here the one
  // against generation 0.
  prepared.generation = 0;
  EXPECT_FALSE(SnapshotSyncBinding::make(origin, prepared).has_value());
}

// A new generation of the same repository still counts as that repository, so same_repository and
// operator== answer different questions and cannot replace each other.
TEST(SnapshotSyncBinding, SameRepositoryIgnoresTheGenerationButEqualityDoesNot) {
  EXPECT_TRUE(binding(1).same_repository(binding(2)));
  EXPECT_NE(binding(1), binding(2));
  // Keeps generation 1, so the origin is the sole difference and must be what makes the answer
  // false.
  auto moved = binding(1);
  moved.service_origin = "https://other.example.test";
  EXPECT_FALSE(binding(1).same_repository(moved));
}

// A fault in the binding or in either digest gives the same error, so a caller cannot tell from it
// which part was bad.
TEST(SnapshotSyncBaseline, ValidatesBindingThenBothDigests) {
  EXPECT_TRUE(baseline().validate().has_value());
  auto bad_binding = baseline();
  bad_binding.binding.generation = 0;
  auto short_digest = baseline();
  short_digest.accepted.snapshot_digest.pop_back();
  auto upper_projection = baseline();
  // The length of 64 is right, so the upper-case letters are what gets this refused.
  upper_projection.local_projection_digest = std::string(64, 'A');
  for (const auto& b : {bad_binding, short_digest, upper_projection}) {
    EXPECT_EQ(b.validate().error(), SnapshotBaselineError::invalid());
  }
}

// Stored text has sorted keys, two-space indentation and a final newline. Reading it back must
// give an equal baseline, and unknown or missing keys are refused at the nested level as well as
// at the top.
TEST(SnapshotSyncBaseline, StoredFormIsCanonicalAndReadsBackStrictly) {
  auto text = write_stored_baseline(baseline(4));
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text,
            "{\n  \"accepted\": {\n    \"revision\": \"" + std::string(40, '1') + "\",\n    \"snapshotDigest\": \"" +
                digest_a + "\"\n  },\n  \"binding\": {\n    \"accountId\": \"" + account_id +
                "\",\n    \"generation\": 4,\n    \"gitUri\": \"" + repository_uri() +
                "\",\n    \"serviceOrigin\": \"" + origin + "\"\n  },\n  \"localProjectionDigest\": \"" + digest_b +
                "\"\n}\n");
  EXPECT_EQ(read_stored_baseline(*text), baseline(4));
  // The compact form keeps declaration order.
  EXPECT_EQ(compact(to_json(binding())), "{\"accountId\":\"" + account_id + "\",\"serviceOrigin\":\"" + origin +
                                             "\",\"gitUri\":\"" + repository_uri() + "\",\"generation\":1}");

  auto with_extra = parse(*text);
  with_extra["note"] = 1;
  EXPECT_EQ(outcome(snapshot_sync_baseline_from_json(with_extra)), "unknown field `note`");
  // The branch is not part of a stored binding, so even the correct value "main" is an unknown
  // key.
  auto nested_extra = parse(*text);
  nested_extra["binding"]["branch"] = "main";
  EXPECT_EQ(outcome(snapshot_sync_baseline_from_json(nested_extra)), "unknown field `branch`");
  auto missing = parse(*text);
  missing["binding"].erase("generation");
  EXPECT_EQ(outcome(snapshot_sync_baseline_from_json(missing)), "missing field `generation`");
  auto negative = parse(*text);
  // A negative generation already fails while reading, whereas the zero below gets through and is
  // stopped by validate.
  negative["binding"]["generation"] = -1;
  EXPECT_FALSE(snapshot_sync_baseline_from_json(negative).has_value());
  // Reading does not validate.
  auto zero = parse(*text);
  zero["binding"]["generation"] = 0;
  ASSERT_TRUE(snapshot_sync_baseline_from_json(zero).has_value());
  EXPECT_FALSE(snapshot_sync_baseline_from_json(zero)->validate().has_value());
  // nlohmann's default parser would accept the repeated key and keep one of the values. The stored
  // reader refuses it as invalid JSON.
  EXPECT_EQ(read_stored_baseline("{\"binding\":1,\"binding\":2}").error().code(), "invalid_json");
}

// The message is the same text as the code, so changing one of these strings changes both.
TEST(SnapshotBaselineError, CodesInDeclarationOrder) {
  using Kind = SnapshotBaselineError::Kind;
  const std::pair<Kind, const char*> codes[] = {
      {Kind::Invalid, "snapshot_baseline_invalid"},
      {Kind::Stale, "snapshot_baseline_stale"},
      {Kind::SyncBusy, "snapshot_sync_busy"},
      {Kind::StorageUnavailable, "snapshot_baseline_storage_unavailable"},
  };
  for (auto [kind, code] : codes) {
    EXPECT_EQ(SnapshotBaselineError(kind).code(), code);
    EXPECT_EQ(SnapshotBaselineError(kind).message(), code);
  }
}

}  // namespace
}  // namespace orvane::sync_contracts
