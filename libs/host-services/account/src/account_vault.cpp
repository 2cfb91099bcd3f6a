/*
 * Turns account credentials into the JSON kept in the keychain, and back. encode writes objects
 * with named keys, while decode also takes the same records as arrays, with VaultRecordView hiding
 * the difference. Members are fetched by index into a key list, so the order of that list fixes
 * the array layout and its names must match what encode writes. Decoding checks version, types,
 * identifiers and times before it returns anything, and a failed check ends as CredentialsInvalid
 * without saying which.
 */
#include "account_vault.hpp"

#include <limits>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "orvane/account-contracts/account_json.hpp"
#include "orvane/base/json.hpp"
#include "orvane/base/json_fields.hpp"
#include "orvane/base/try.hpp"
#include "secret_json_writer.hpp"

namespace orvane::host_services::vault {

using account_contracts::AccountCredentials;
using account_contracts::AccountError;
using account_contracts::AccountProfile;
using account_contracts::AccountSecret;
using account_contracts::AccountSession;
using nlohmann::json;

namespace {

// In Unix time this is 9999-12-31 23:59:59.999 UTC, the upper bound for membership times.
constexpr std::uint64_t last_millisecond_of_9999 = 253'402'300'799'999;
const AccountError invalid = AccountError::Kind::CredentialsInvalid;

// A record written as an object (members by key) or as an array (members by position).
class VaultRecordView {
public:
  // The order of keys gives the array positions, and min_array_size says how many leading members
  // an array must have. With five keys and a minimum of 4, arrays of 4 or 5 elements open, those
  // of 3 or 6 do not. In an object a missing key is not refused here, but an unknown one is.
  static std::optional<VaultRecordView> open(const json& value, std::vector<std::string_view> keys,
                                             std::size_t min_array_size) {
    if (value.is_object()) {
      for (const auto& [key, member] : value.items()) {
        bool known = false;
        for (std::string_view name : keys) known = known || key == name;
        if (!known) return std::nullopt;
      }
      return VaultRecordView(value, std::move(keys));
    }
    if (value.is_array() && value.size() >= min_array_size && value.size() <= keys.size()) {
      return VaultRecordView(value, std::move(keys));
    }
    return std::nullopt;
  }

  // The member, or nullptr when absent.
  const json* member(std::size_t index) const {
    // A position past the end of a short array gives nullptr, the same as an absent key, so
    // callers need not know the form. In the object form the index must lie within the key list.
    if (value_.is_array()) return index < value_.size() ? &value_[index] : nullptr;
    return base::json_fields::find_field(value_, keys_[index]);
  }
  // Absent or null.
  bool missing(std::size_t index) const {
    const json* value = member(index);
    return value == nullptr || value->is_null();
  }

private:
  VaultRecordView(const json& value, std::vector<std::string_view> keys) : value_(value), keys_(std::move(keys)) {}
  // Held by reference, so the JSON must outlive the view. decode declares its document before the
  // record for that reason to hold.
  const json& value_;
  std::vector<std::string_view> keys_;
};

// An absent member and an unreadable number both give nullopt, since the callers report one kind
// of failure anyway.
std::optional<std::uint64_t> unsigned_member(const json* value, std::uint64_t max) {
  if (value == nullptr) return std::nullopt;
  std::expected<std::uint64_t, base::Error> number = base::json_fields::read_unsigned(*value, "", max, "invalid");
  if (!number) return std::nullopt;
  return *number;
}

// JSON null is refused along with absence, because it is not a string either.
std::optional<AccountSecret> secret_member(const json* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  AccountSecret secret(value->get_ref<const std::string&>());
  if (!secret.is_valid()) return std::nullopt;
  return secret;
}

std::optional<std::string> text_member(const json* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// A stored profile must belong to the session beside it. A profile without membership needs no
// further check.
bool plausible_profile(const AccountProfile& profile, const AccountSession& session) {
  if (profile.account_id != session.account_id || profile.device_id != session.device_id) return false;
  if (!profile.membership) return true;
  const auto& membership = *profile.membership;
  return membership.verified_at_unix_millis >= 1 && membership.verified_at_unix_millis <= last_millisecond_of_9999 &&
         membership.expires_at_unix_millis >= 1 &&
         membership.expires_at_unix_millis < membership.cloud_deletion_at_unix_millis &&
         membership.cloud_deletion_at_unix_millis <= last_millisecond_of_9999;
}

std::expected<AccountSession, AccountError> decode_session(const json& value) {
  // The minimum equals the number of keys, so an array must hold all seven, with null for no
  // profile. An object may leave the profile out.
  std::optional<VaultRecordView> record = VaultRecordView::open(
      value,
      {"account_id", "device_id", "access", "refresh", "access_valid_until", "refresh_valid_until", "profile"}, 7);
  if (!record) return std::unexpected(invalid);
  AccountSession session;
  std::optional<std::string> account_id = text_member(record->member(0));
  std::optional<std::string> device_id = text_member(record->member(1));
  std::optional<AccountSecret> access = secret_member(record->member(2));
  std::optional<AccountSecret> refresh = secret_member(record->member(3));
  std::optional<std::uint64_t> access_end = unsigned_member(record->member(4), std::numeric_limits<std::uint64_t>::max());
  std::optional<std::uint64_t> refresh_end = unsigned_member(record->member(5), std::numeric_limits<std::uint64_t>::max());
  // The tests for presence come first, which makes the dereferences after them valid. Equal end
  // times pass: 100 with 100 is accepted, 101 with 100 is not.
  if (!account_id || !device_id || !access || !refresh || !access_end || !refresh_end ||
      !account_contracts::valid_account_id(*account_id, account_contracts::account_id_length) ||
      !account_contracts::valid_account_id(*device_id, account_contracts::device_id_length) ||
      *access_end > *refresh_end) {
    return std::unexpected(invalid);
  }
  session.account_id = std::move(*account_id);
  session.device_id = std::move(*device_id);
  session.access_token = std::move(*access);
  session.refresh_token = std::move(*refresh);
  session.access_valid_until = *access_end;
  session.refresh_valid_until = *refresh_end;
  // The session's ids are already filled in, as plausible_profile compares against them. A null or
  // absent profile is fine, but one that fails its checks makes the whole session invalid.
  if (!record->missing(6)) {
    std::expected<AccountProfile, base::Error> profile = account_contracts::account_profile_from_json(*record->member(6));
    if (!profile || !plausible_profile(*profile, session)) return std::unexpected(invalid);
    session.profile = std::move(*profile);
  }
  return session;
}

}  // namespace

// Each top-level key is written even when there is no session, whose value is then null, so a
// written record satisfies the fields decode insists on.
base::SecretBuffer encode(const AccountCredentials& credentials) {
  SecretJsonWriter writer;
  writer.begin_object();
  writer.key("version");
  writer.number(version);
  writer.key("installation_key");
  writer.string(credentials.installation_key.expose());
  writer.key("session");
  if (const std::optional<AccountSession>& session = credentials.session) {
    writer.begin_object();
    writer.key("account_id");
    writer.string(session->account_id);
    writer.key("device_id");
    writer.string(session->device_id);
    writer.key("access");
    writer.string(session->access_token.expose());
    writer.key("refresh");
    writer.string(session->refresh_token.expose());
    writer.key("access_valid_until");
    writer.number(session->access_valid_until);
    writer.key("refresh_valid_until");
    writer.number(session->refresh_valid_until);
    writer.key("profile");
    if (session->profile) {
      // The text goes in as it is, without quoting, so it must already be one complete JSON value.
      writer.raw(base::json_fields::compact_text(account_contracts::to_json(*session->profile)));
    } else {
      writer.null();
    }
    writer.end_object();
  } else {
    writer.null();
  }
  writer.key("exchange_pending");
  writer.boolean(credentials.exchange_pending);
  writer.key("reauthentication_required");
  writer.boolean(credentials.reauthentication_required);
  writer.end_object();
  return writer.take();
}

std::expected<AccountCredentials, AccountError> decode(std::string_view bytes) {
  std::expected<json, base::Error> parsed = base::strict_json(bytes);
  if (!parsed) return std::unexpected(invalid);
  WipedJson document(std::move(*parsed));
  // Four elements are enough in the array form, which leaves out just the last flag.
  std::optional<VaultRecordView> record = VaultRecordView::open(
      *document, {"version", "installation_key", "session", "exchange_pending", "reauthentication_required"}, 4);
  if (!record) return std::unexpected(invalid);

  // Numbers over 255 are refused as unreadable, and the rest must equal the current version
  // exactly; other versions are not converted.
  std::optional<std::uint64_t> stored_version = unsigned_member(record->member(0), 255);
  std::optional<AccountSecret> installation_key = secret_member(record->member(1));
  const json* exchange_pending = record->member(3);
  const json* reauthentication_required = record->member(4);
  // Of the two flags, exchange_pending must be there, while reauthentication_required may be
  // absent and then reads as false. Present but null is refused for both, because null is not a
  // boolean.
  if (!stored_version || *stored_version != version || !installation_key || exchange_pending == nullptr ||
      !exchange_pending->is_boolean() ||
      (reauthentication_required != nullptr && !reauthentication_required->is_boolean())) {
    return std::unexpected(invalid);
  }
  AccountCredentials credentials;
  credentials.installation_key = std::move(*installation_key);
  credentials.exchange_pending = exchange_pending->get<bool>();
  credentials.reauthentication_required = reauthentication_required != nullptr && reauthentication_required->get<bool>();
  if (!record->missing(2)) {
    // A bad session fails the whole decode. Returning the credentials without it would make
    // damaged data look like a signed-out state.
    ORVANE_TRY(session, decode_session(*record->member(2)));
    credentials.session = std::move(*session);
  }
  return credentials;
}

}  // namespace orvane::host_services::vault
