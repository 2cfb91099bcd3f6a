#pragma once
// The time rules of a stored session and how a token grant becomes one.

#include <cstdint>
#include <expected>

#include "orvane/account-contracts/account_error.hpp"
#include "orvane/account-contracts/account_records.hpp"

namespace orvane::account::session {

// The stored access token is handed out unchanged only while it stays valid for more than this many
// seconds; otherwise the session is rotated first.
inline constexpr std::uint64_t rotation_margin_seconds = 30;

// a + b, or the largest value when the sum does not fit.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b);
std::uint64_t saturating_multiply(std::uint64_t a, std::uint64_t b);

// The session a grant makes at `now_seconds`: the grant's ids and tokens, validity ends now plus the
// lifetimes, no profile. "account_invalid_response" unless the account id has 64 and the device id
// 32 lowercase hex characters, both tokens are valid secrets, 1 <= access lifetime <= 900,
// access lifetime <= refresh lifetime <= 30 days, and neither end overflows.
std::expected<account_contracts::AccountSession, account_contracts::AccountError> saved(
    const account_contracts::AccountTokenGrant& grant, std::uint64_t now_seconds);

}  // namespace orvane::account::session
