/*
 * Pins the account contracts: error codes, secrets, ids, the JSON readers and writers, the cancel
 * flag and session validity. Each test builds its own values and shares no mutable state, so the
 * order of the tests does not matter. The JSON tests compare dumped text character for character,
 * which makes key order, spelling and the choice between null and an absent key part of the
 * contract. The refusal tests mostly change a text that is otherwise accepted, so that a failure
 * points at the rule being tested.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <thread>

#include "orvane/account-contracts/account_json.hpp"
#include "orvane/account-contracts/account_login.hpp"
#include "orvane/account-contracts/account_secret.hpp"

namespace orvane::account_contracts {
namespace {

TEST(AccountError, TextAndJsonCodesDifferForEveryMember) {
  // The row number is the numeric value of the `Kind`, so rows must follow the order of the
  // enumerators. The size comes from `AccountError::count`: a surplus row does not compile, and a
  // missing one leaves a pair of empty strings that the comparisons below expose.
  const std::array<std::pair<std::string_view, std::string_view>, AccountError::count> expected = {{
      {"account_credentials_unavailable", "credentials_unavailable"},
      {"account_installation_invalid", "installation_invalid"},
      {"account_credentials_invalid", "invalid_credentials"},
      {"account_busy", "busy"},
      {"account_login_required", "login_required"},
      {"account_exchange_interrupted", "exchange_interrupted"},
      {"account_service_unavailable", "service_unavailable"},
      {"active_membership_required", "membership_required"},
      {"membership_device_limit", "device_limit"},
      {"device_sync_required", "sync_required"},
      {"account_invalid_response", "invalid_response"},
      {"account_invalid_login_request", "invalid_login_request"},
      {"account_authorization_pending", "authorization_pending"},
      {"account_authorization_slow_down", "authorization_slow_down"},
      {"account_authorization_expired", "authorization_expired"},
      {"account_authorization_denied", "authorization_denied"},
      {"account_authorization_rate_limited", "rate_limited"},
      {"account_login_cancelled", "cancelled"},
      {"account_browser_unavailable", "browser_unavailable"},
  }};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    AccountError error(static_cast<AccountError::Kind>(i));
    EXPECT_EQ(error.code(), expected[i].first);
    EXPECT_EQ(error.json_code(), expected[i].second);
    EXPECT_NE(error.code(), error.json_code());
    // Both spellings must lead back to the same member, so no two members may share a text code or
    // share a JSON code.
    EXPECT_EQ(AccountError::from_code(error.code()), error);
    EXPECT_EQ(AccountError::from_json_code(error.json_code()), error);
  }
  // The loop reaches members by number only; these two checks tie named enumerators to their
  // texts.
  EXPECT_EQ(AccountError(AccountError::Kind::SyncRequired).code(), "device_sync_required");
  EXPECT_EQ(AccountError(AccountError::Kind::RateLimited).json_code(), "rate_limited");
}

TEST(AccountSecret, OnlyCanonicalUnpaddedUrlSafeBase64OfThirtyTwoBytesIsValid) {
  std::array<std::uint8_t, 32> bytes{};
  // The bytes wrap modulo 256: 251, 32, 69 and so on. The first, 251 (11111011), starts with the
  // six bits 111110, which is 62, so the text begins with '-', one of the two characters in which
  // the URL-safe alphabet differs from the standard one.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 37 + 251);
  const AccountSecret canonical = AccountSecret::encode(bytes);
  // 32 bytes are 256 bits; at 6 bits per character that takes 43 characters (258 bits), which
  // leaves 2 bits over.
  ASSERT_EQ(canonical.size(), 43u);
  EXPECT_TRUE(canonical.is_valid());
  const std::string text(canonical.expose());

  // The last character of 43 carries 2 unused bits: 'A' keeps them zero, 'B' sets one.
  const std::string zeros(42, 'A');
  EXPECT_TRUE(AccountSecret(zeros + "A").is_valid());
  // 'E' is 4 (000100), so its two low bits are zero as well; 'D' below is 3 (000011) and sets
  // both. Refusing nonzero spare bits leaves exactly one valid text for each 32-byte value.
  EXPECT_TRUE(AccountSecret(zeros + "E").is_valid());
  EXPECT_FALSE(AccountSecret(zeros + "B").is_valid());
  EXPECT_FALSE(AccountSecret(zeros + "D").is_valid());

  // The '/' stands in the last place but one, so the final 'A' still has zero spare bits and the
  // length is still 43: only the alphabet can refuse that text.
  for (const std::string& invalid : {
           text + "=",                       // padding
           text.substr(0, 42),               // 31 bytes
           text + "A",                       // 44 characters: 33 bytes
           std::string(42, 'A') + "+",       // standard alphabet
           std::string(41, 'A') + "/A",      // standard alphabet
           std::string(42, 'A') + " ",       // stray space
           std::string(),                    // empty
       }) {
    EXPECT_FALSE(AccountSecret(invalid).is_valid()) << invalid;
  }
}

TEST(AccountSecret, CopiesAreIndependentAndCompareByContent) {
  // The constructor takes any text, even one this short; only `is_valid` judges the form.
  AccountSecret a("token-a");
  AccountSecret b = a;
  EXPECT_EQ(a, b);
  b = AccountSecret("token-b");
  EXPECT_EQ(a.expose(), "token-a");
  EXPECT_NE(a, b);
}

TEST(ValidAccountId, ChecksLengthAndLowercaseHex) {
  const std::string id64(64, 'a');
  EXPECT_TRUE(valid_account_id(id64, account_id_length));
  EXPECT_TRUE(valid_account_id(std::string(32, '7'), device_id_length));
  // The length is whatever the caller asks for, with no minimum, so an empty id passes for length
  // 0. The refusals below each miss by one character: an uppercase digit, a missing one, and 'g',
  // the first letter after the hex digits.
  EXPECT_TRUE(valid_account_id("", 0));
  EXPECT_FALSE(valid_account_id(std::string(63, 'a') + "A", 64));
  EXPECT_FALSE(valid_account_id(std::string(63, 'a'), 64));
  EXPECT_FALSE(valid_account_id(std::string(63, 'a') + "g", 64));
}

// Written without whitespace and in the writer's key order, because the round trip expects exactly
// this text back.
constexpr const char* full_profile =
    R"({"accountId":"a1","deviceId":"d1","email":"e@example.invalid","displayName":"E",)"
    R"("membership":{"plan":{"tier":"professional","deviceLimit":3,"capacityBytes":1073741824,"versionRetentionMonths":12},)"
    R"("cloudUsage":{"usedBytes":10,"checkedAtUnixMillis":5},"verifiedAtUnixMillis":1,"expiresAtUnixMillis":2,)"
    R"("cloudDeletionAtUnixMillis":3,"notice":"cloud_deletion_week","automaticFailure":"mock_payment_failed"},)"
    R"("membershipError":"m","syncAccess":{"state":"device_limit","deviceLimit":3,"occupiedSeats":3,"verifiedAtUnixMillis":9},)"
    R"("syncAccessError":"s"})";

TEST(AccountProfileJson, RoundTripsInKeyOrder) {
  auto profile = read_account_profile(full_profile);
  ASSERT_TRUE(profile.has_value()) << profile.error().message();
  // Holds only while the writer keeps insertion order: a default nlohmann object sorts its keys
  // and would put "displayName" before "email".
  EXPECT_EQ(to_json(*profile).dump(), full_profile);
  EXPECT_EQ(profile->membership->plan->capacity_bytes, 1073741824u);
  EXPECT_EQ(profile->sync_access->state, SyncAccessState::DeviceLimit);
}

TEST(AccountProfileJson, OptionalFieldsMayBeAbsentOrNull) {
  // Left without its closing brace so that each case can append further keys.
  const std::string head = R"({"accountId":"a","deviceId":"d","email":"e","displayName":"n")";
  auto without = read_account_profile(head + "}");
  ASSERT_TRUE(without.has_value());
  EXPECT_FALSE(without->membership.has_value());
  auto with_null = read_account_profile(head + R"(,"membership":null,"syncAccessError":null})");
  ASSERT_TRUE(with_null.has_value());
  EXPECT_EQ(*with_null, *without);
  // Absent optional fields are left out of the text, not written as null, although the reader
  // takes both forms as equal.
  EXPECT_EQ(to_json(*without).dump(), head + "}");
  // The three timestamps are all a membership needs; the plan, usage and notice may be missing.
  auto minimal_membership = read_account_profile(
      head + R"(,"membership":{"verifiedAtUnixMillis":1,"expiresAtUnixMillis":2,"cloudDeletionAtUnixMillis":3}})");
  ASSERT_TRUE(minimal_membership.has_value());
  EXPECT_FALSE(minimal_membership->membership->notice.has_value());
}

TEST(AccountProfileJson, RefusesAnythingOutsideTheRecord) {
  const std::string head = R"({"accountId":"a","deviceId":"d","email":"e","displayName":"n")";
  // Covers unknown and repeated keys, missing required fields at both levels, negative and
  // fractional times, an unknown notice and a number where a name belongs. The device limit
  // 4294967296 is 2^32, one more than an unsigned 32-bit integer can hold.
  for (const std::string& text : {
           head + R"(,"plan":{}})",
           head + R"(,"email":"x"})",
           std::string(R"({"accountId":"a","deviceId":"d","email":"e"})"),
           head + R"(,"membership":{"verifiedAtUnixMillis":1,"expiresAtUnixMillis":2}})",
           head + R"(,"membership":{"verifiedAtUnixMillis":-1,"expiresAtUnixMillis":2,"cloudDeletionAtUnixMillis":3}})",
           head + R"(,"membership":{"verifiedAtUnixMillis":1.5,"expiresAtUnixMillis":2,"cloudDeletionAtUnixMillis":3}})",
           head + R"(,"membership":{"verifiedAtUnixMillis":1,"expiresAtUnixMillis":2,"cloudDeletionAtUnixMillis":3,"notice":"soon"}})",
           head + R"(,"membership":{"plan":{"tier":"basic","deviceLimit":4294967296,"capacityBytes":1,"versionRetentionMonths":1},"verifiedAtUnixMillis":1,"expiresAtUnixMillis":2,"cloudDeletionAtUnixMillis":3}})",
           head + R"(,"syncAccess":{"state":"ready","deviceLimit":1,"occupiedSeats":1}})",
           head + R"(,"displayName":7})",
       }) {
    auto read = read_account_profile(text);
    ASSERT_FALSE(read.has_value()) << text;
  }
  auto refused = read_account_profile(head + R"(,"plan":{}})");
  EXPECT_EQ(refused.error().code(), "account_invalid_response");
}

TEST(SyncAccessJson, ReadsAndWritesAllFields) {
  auto access = read_sync_access(R"({"state":"not_enabled","deviceLimit":2,"occupiedSeats":0,"verifiedAtUnixMillis":7})");
  ASSERT_TRUE(access.has_value());
  EXPECT_EQ(to_json(*access).dump(), R"({"state":"not_enabled","deviceLimit":2,"occupiedSeats":0,"verifiedAtUnixMillis":7})");
  // State names are case-sensitive: "Ready" is not "ready".
  EXPECT_FALSE(read_sync_access(R"({"state":"Ready","deviceLimit":2,"occupiedSeats":0,"verifiedAtUnixMillis":7})"));
  // A repeated key is refused instead of letting one of the two values win, and it has its own
  // code, unlike the unknown key in the profile test, which yields "account_invalid_response".
  const auto repeated =
      read_sync_access(R"({"state":"ready","deviceLimit":2,"deviceLimit":3,"occupiedSeats":0,"verifiedAtUnixMillis":7})");
  ASSERT_FALSE(repeated);
  EXPECT_EQ(repeated.error().code(), "invalid_json");
  EXPECT_FALSE(read_sync_access(R"({"state":"ready","deviceLimit":2,"occupiedSeats":-1,"verifiedAtUnixMillis":7})"));
}

TEST(AccountViewJson, WritesTheTaggedStates) {
  EXPECT_EQ(to_json(AccountSnapshot{}).dump(), R"({"state":"signed_out"})");
  // The view writes a missing profile as an explicit null, unlike the optional fields of the
  // profile record, which are left out.
  EXPECT_EQ(to_json(AccountSnapshot{AccountSnapshot::SignedIn{std::nullopt, "a", "d"}}).dump(),
            R"({"state":"signed_in","profile":null,"accountId":"a","deviceId":"d"})");
  EXPECT_EQ(to_json(AccountSnapshot{AccountSnapshot::LoginRequired{AccountError::Kind::ExchangeInterrupted}}).dump(),
            R"({"state":"login_required","code":"exchange_interrupted"})");

  EXPECT_EQ(to_json(AccountLoginStatus{}).dump(), R"({"state":"idle"})");
  EXPECT_EQ(to_json(AccountLoginStatus{AccountLoginStatus::Starting{AccountLoginMode::UserCode, true}}).dump(),
            R"({"state":"starting","mode":"user_code","cancelRequested":true})");
  AccountLoginPrompt prompt{AccountLoginMode::Browser, "https://example.invalid/a", std::nullopt, 100, 5};
  EXPECT_EQ(to_json(AccountLoginStatus{AccountLoginStatus::Waiting{prompt, std::nullopt, false}}).dump(),
            R"({"state":"waiting","prompt":{"mode":"browser","authorizationUri":"https://example.invalid/a",)"
            R"("userCode":null,"expiresAt":100,"pollInterval":5},"cancelRequested":false})");
  // "browserError" appears only when an error is set; the dump above, without one, has no such
  // key.
  EXPECT_EQ(to_json(AccountLoginStatus{
                        AccountLoginStatus::Waiting{prompt, AccountError::Kind::BrowserUnavailable, false}})["browserError"],
            "browser_unavailable");

  AccountView view{AccountSnapshot{}, AccountLoginStatus{}};
  EXPECT_EQ(to_json(view).dump(), R"({"session":{"state":"signed_out"},"login":{"state":"idle"}})");
  // A null problem is still written, so a reader finds the key after every logout.
  EXPECT_EQ(to_json(AccountLogoutResult{}).dump(), R"({"serverProblem":null})");
  EXPECT_EQ(to_json(AccountLogoutResult{AccountError::Kind::ServiceUnavailable}).dump(),
            R"({"serverProblem":"service_unavailable"})");
}

TEST(AccountLoginCancellation, CopiesShareOneFlagAcrossThreads) {
  AccountLoginCancellation cancellation;
  AccountLoginCancellation copy = cancellation;
  EXPECT_FALSE(copy.is_cancelled());
  // The lambda holds its own copy, so the flag must be shared state rather than a member of each
  // object. `join` orders the write before the check below, which keeps the test free of timing.
  std::thread([cancellation] { cancellation.cancel(); }).join();
  EXPECT_TRUE(copy.is_cancelled());
  // Cancelling twice is allowed and leaves the flag set.
  cancellation.cancel();
  EXPECT_TRUE(cancellation.is_cancelled());
}

TEST(AccountSession, IsUsableBeforeBothValidityEnds) {
  AccountSession session;
  session.access_valid_until = 100;
  session.refresh_valid_until = 200;
  EXPECT_TRUE(session.is_usable(99));
  // The end is exclusive: valid until 100 means usable at 99 and no longer at 100.
  EXPECT_FALSE(session.is_usable(100));
  session.refresh_valid_until = 50;
  // At 50 the access end (100) is still ahead, but the refresh end (50) is reached; either one
  // alone makes the session unusable.
  EXPECT_FALSE(session.is_usable(10 + 40));
}

}  // namespace
}  // namespace orvane::account_contracts
