/*
 * Checks what goes into a login request and what comes back, before either is used. Metadata and
 * redirect address are tested ahead of the request, the authorization after it, and Proof then
 * keeps just the values that the chosen mode needs for its exchange.
 */
#include "orvane/account/login_validation.hpp"

#include <array>
#include <charconv>

#include "orvane/base/utf8.hpp"

namespace orvane::account {

using account_contracts::AccountError;
using Kind = AccountError::Kind;

namespace validation {

namespace {

constexpr std::size_t max_device_name_characters = 80;
constexpr std::uint64_t max_authorization_seconds = 600;
constexpr std::uint64_t user_code_poll_seconds = 5;
// Leaves out I, O, 0 and 1, which are easily misread; lowercase letters are refused too.
constexpr std::string_view user_code_alphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";

bool acceptable_device_name(std::string_view name) {
  if (name.empty() || base::trim_white_space(name) != name || base::has_control_character(name)) return false;
  std::size_t characters = 0;
  // next_code_point moves `at` forward, while the loop counts characters, not bytes: 80 three-byte
  // characters take 240 bytes and still pass. Malformed UTF-8 is refused.
  for (std::size_t at = 0; at < name.size(); ++characters) {
    std::uint32_t point = 0;
    if (!base::next_code_point(name, at, point)) return false;
  }
  return characters <= max_device_name_characters;
}

// Two groups of four around a dash: "ABCD-2345" passes, "ABCD-2340" fails on the 0.
bool acceptable_user_code(std::string_view code) {
  if (code.size() != 9 || code[4] != '-') return false;
  for (std::size_t at = 0; at < code.size(); ++at) {
    if (at != 4 && user_code_alphabet.find(code[at]) == std::string_view::npos) return false;
  }
  return true;
}

}  // namespace

std::expected<void, AccountError> metadata(const account_contracts::AccountLoginMetadata& metadata) {
  const bool platform = metadata.platform == "windows" || metadata.platform == "macos" || metadata.platform == "linux";
  const bool language = metadata.language == "zh-CN" || metadata.language == "en";
  if (!acceptable_device_name(metadata.device_name) || !platform || !language) {
    return std::unexpected(Kind::InvalidLoginRequest);
  }
  return {};
}

bool loopback(std::string_view uri) {
  constexpr std::string_view scheme = "http://";
  constexpr std::string_view path = "/callback";
  if (!uri.starts_with(scheme) || !uri.ends_with(path)) return false;
  std::string_view authority = uri.substr(scheme.size(), uri.size() - scheme.size() - path.size());
  std::string_view port;
  if (authority.starts_with("127.0.0.1:")) {
    port = authority.substr(10);
  } else if (authority.starts_with("[::1]:")) {
    port = authority.substr(6);
  } else {
    return false;
  }
  // With no leading zero each port has one spelling, and five digits always fit the integer below.
  if (port.empty() || port.size() > 5 || port.front() == '0') return false;
  unsigned value = 0;
  const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
  // The end test refuses leftovers: in "80/x" parsing stops at the slash. 99999 parses but exceeds
  // the range.
  return error == std::errc{} && end == port.data() + port.size() && value >= 1 && value <= 65535;
}

std::expected<void, AccountError> authorization(const account_contracts::AccountAuthorization& answer,
                                                bool user_code_mode) {
  bool acceptable = account_contracts::valid_account_id(answer.request_id, account_contracts::login_request_id_length) &&
                    answer.expires_in >= 1 && answer.expires_in <= max_authorization_seconds;
  if (user_code_mode) {
    acceptable = acceptable && answer.device_code && answer.device_code->is_valid() && answer.user_code &&
                 acceptable_user_code(*answer.user_code) && answer.interval == user_code_poll_seconds;
  } else {
    // A browser answer carrying a device or user code is refused, not ignored, so the answer
    // always fits the mode that was asked for.
    acceptable = acceptable && !answer.device_code && !answer.user_code && answer.interval == 0;
  }
  if (!acceptable) return std::unexpected(Kind::InvalidResponse);
  return {};
}

}  // namespace validation

std::expected<Proof, AccountError> Proof::from_authorization(
    const std::optional<account_contracts::AccountSecret>& state,
    const std::optional<account_contracts::AccountSecret>& code_verifier,
    const std::optional<std::string>& redirect_uri,
    const std::optional<account_contracts::AccountSecret>& device_code) {
  // State, verifier and redirect without a device code make a browser proof; a device code without
  // state and verifier makes a device proof. Any mixture is an error, so a proof never holds parts
  // of both.
  if (state && code_verifier && !device_code && redirect_uri) {
    return Proof{BrowserProof{*redirect_uri, *state, *code_verifier}};
  }
  if (!state && !code_verifier && device_code) return Proof{DeviceProof{*device_code}};
  return std::unexpected(Kind::InvalidResponse);
}

}  // namespace orvane::account
