/*
 * Turns a token grant into a storable session with absolute end times, and offers arithmetic that
 * stops at the largest value instead of wrapping.
 */
#include "session.hpp"

#include <limits>

namespace orvane::account::session {

using account_contracts::AccountError;
using account_contracts::AccountSession;
using Kind = AccountError::Kind;

namespace {
constexpr std::uint64_t largest = std::numeric_limits<std::uint64_t>::max();
}

// `largest - b` cannot wrap, so the test is sound for all inputs.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > largest - b ? largest : a + b; }

std::uint64_t saturating_multiply(std::uint64_t a, std::uint64_t b) {
  // The zero test guards the division. With a = 1000, any b above largest / 1000 gives the largest
  // value.
  if (a != 0 && b > largest / a) return largest;
  return a * b;
}

std::expected<AccountSession, AccountError> saved(const account_contracts::AccountTokenGrant& grant,
                                                  std::uint64_t now_seconds) {
  // Testing the clock against the refresh lifetime covers both sums below, since the access
  // lifetime is no longer than that.
  const bool acceptable =
      account_contracts::valid_account_id(grant.account_id, account_contracts::account_id_length) &&
      account_contracts::valid_account_id(grant.device_id, account_contracts::device_id_length) &&
      grant.access_token.is_valid() && grant.refresh_token.is_valid() && grant.access_lifetime >= 1 &&
      grant.access_lifetime <= account_contracts::max_access_lifetime_seconds &&
      grant.access_lifetime <= grant.refresh_lifetime &&
      grant.refresh_lifetime <= account_contracts::max_refresh_lifetime_seconds &&
      now_seconds <= largest - grant.refresh_lifetime;
  if (!acceptable) return std::unexpected(Kind::InvalidResponse);

  AccountSession session;
  session.account_id = grant.account_id;
  session.device_id = grant.device_id;
  session.access_token = grant.access_token;
  session.refresh_token = grant.refresh_token;
  // At 1000 with lifetimes of 900 and 86400 seconds, the ends are 1900 and 87400.
  session.access_valid_until = now_seconds + grant.access_lifetime;
  session.refresh_valid_until = now_seconds + grant.refresh_lifetime;
  return session;
}

}  // namespace orvane::account::session
