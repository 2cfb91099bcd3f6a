/*
 * Builds matching sync records from a few fixed identifiers, each builder resting on the smaller
 * ones, so a test can take a whole baseline and change just the part it checks.
 */
#pragma once
// Valid records to start each case from, and small readers for the tests.

#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "orvane/base/json.hpp"
#include "orvane/sync-contracts/baseline.hpp"
#include "orvane/sync-contracts/git.hpp"

namespace orvane::sync_contracts::testing {

inline const std::string account_id = "0123456789abcdef0123456789abcdef00112233445566778899aabbccddeeff";
inline const std::string device_id = "fedcba9876543210fedcba9876543210";
inline const std::string origin = "https://accounts.example.test";
inline const std::string digest_a = std::string(64, 'a');
inline const std::string digest_b = std::string(64, 'b');

inline std::string repository_uri(std::string_view host = "https://git.example.test") {
  return sync_repository_uri(host, account_id);
}

// Repeats one digit, so '1' gives forty 1s. The parse result is dereferenced unchecked, so digit
// and length must form a revision that parse accepts.
inline SnapshotGitRevision revision(char digit, std::size_t length = 40) {
  return *SnapshotGitRevision::parse(std::string(length, digit));
}

// The URI embeds the same account_id as the first field, which keeps the two in agreement.
inline SnapshotSyncBinding binding(std::uint64_t generation = 1) {
  return {account_id, origin, repository_uri(), generation};
}

inline SnapshotAcceptance acceptance(char digit = '1') { return {revision(digit), digest_a}; }

// digest_b differs from the digest inside acceptance(), so swapping the two would show in a
// comparison.
inline SnapshotSyncBaseline baseline(std::uint64_t generation = 1) {
  return {binding(generation), acceptance(), digest_b};
}

// EXPECT_TRUE doesn't stop the test: bad text records a failure and the caller carries on with a
// null value.
inline nlohmann::json parse(std::string_view text) {
  auto value = base::strict_json(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? *value : nlohmann::json();
}

// ordered_json keeps keys in insertion order, so text comparisons also check field order.
inline std::string compact(const nlohmann::ordered_json& value) { return *base::compact_json(value); }

// "ok" or the failure's message, so a table can name what it expects.
template <typename Result>
std::string outcome(const Result& result) {
  return result ? std::string("ok") : std::string(result.error().message());
}

}  // namespace orvane::sync_contracts::testing
