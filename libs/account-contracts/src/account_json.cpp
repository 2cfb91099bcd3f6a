/*
 * Writes account records as ordered JSON and reads the service's answers back. Records with a wire
 * table go through base::wire in both directions, while the snapshot, login and logout forms are
 * built by hand and only written. The functions that take text parse it strictly first, then hand
 * the value to the same reader that callers with parsed JSON use. No record that holds an
 * AccountSecret has an overload here.
 */
#include "orvane/account-contracts/account_json.hpp"

#include <nlohmann/json.hpp>

#include "orvane/account-contracts/account_records_wire.hpp"
#include "orvane/base/json_fields.hpp"
#include "orvane/base/json.hpp"
#include "orvane/base/try.hpp"
#include "orvane/base/wire_json.hpp"

namespace orvane::account_contracts {

namespace {

using base::json_fields::Json;
using Ordered = nlohmann::ordered_json;
// Passed to each base::wire::read call, so an answer of the wrong shape gets one code whichever
// record was expected. Text that does not parse keeps the code from strict_json.
constexpr std::string_view code = "account_invalid_response";

template <typename T>
using Read = std::expected<T, base::Error>;

// T occurs only in the return type, so callers must name it; Parse is deduced from the function
// they pass.
template <typename T, typename Parse>
auto read_text(std::string_view text, Parse parse) -> Read<T> {
  ORVANE_TRY(value, base::strict_json(text));
  return parse(*value);
}

}  // namespace

Ordered to_json(AccountError error) { return error.json_code(); }

Ordered to_json(const AccountMembershipPlan& plan) { return base::wire::write(plan); }
Ordered to_json(const AccountCloudUsage& usage) { return base::wire::write(usage); }
Ordered to_json(const AccountMembership& membership) { return base::wire::write(membership); }
Ordered to_json(const SyncAccess& access) { return base::wire::write(access); }
Ordered to_json(const AccountProfile& profile) { return base::wire::write(profile); }

// Keys come out in the order they are assigned, so moving an assignment changes the output. The
// state comes first and tells which other keys follow.
Ordered to_json(const AccountSnapshot& snapshot) {
  Ordered object = Ordered::object();
  if (std::holds_alternative<AccountSnapshot::SignedOut>(snapshot.state)) {
    object["state"] = "signed_out";
  } else if (const auto* signed_in = std::get_if<AccountSnapshot::SignedIn>(&snapshot.state)) {
    object["state"] = "signed_in";
    // An unknown profile is written as null, not left out. Both arms have to be Ordered for the
    // conditional to have a single type.
    object["profile"] = signed_in->profile ? to_json(*signed_in->profile) : Ordered(nullptr);
    object["accountId"] = signed_in->account_id;
    object["deviceId"] = signed_in->device_id;
  } else {
    // Only LoginRequired is left at this point; a fourth alternative in the variant would land
    // here and make std::get throw. A SyncRequired error gives the state "login_required" with the
    // code "sync_required".
    object["state"] = "login_required";
    object["code"] = to_json(std::get<AccountSnapshot::LoginRequired>(snapshot.state).code);
  }
  return object;
}

Ordered to_json(const AccountLoginPrompt& prompt) {
  Ordered object = Ordered::object();
  object["mode"] = to_text(prompt.mode);
  object["authorizationUri"] = prompt.authorization_uri;
  object["userCode"] = prompt.user_code ? Ordered(*prompt.user_code) : Ordered(nullptr);
  object["expiresAt"] = prompt.expires_at;
  object["pollInterval"] = prompt.poll_interval;
  return object;
}

Ordered to_json(const AccountLoginStatus& status) {
  Ordered object = Ordered::object();
  if (std::holds_alternative<AccountLoginStatus::Idle>(status.state)) {
    object["state"] = "idle";
  } else if (const auto* starting = std::get_if<AccountLoginStatus::Starting>(&status.state)) {
    object["state"] = "starting";
    object["mode"] = to_text(starting->mode);
    object["cancelRequested"] = starting->cancel_requested;
  } else {
    const auto& waiting = std::get<AccountLoginStatus::Waiting>(status.state);
    object["state"] = "waiting";
    object["prompt"] = to_json(waiting.prompt);
    // Unlike userCode, this key is missing when there is no value, so a consumer must test for its
    // presence and not for null.
    if (waiting.browser_error) object["browserError"] = to_json(*waiting.browser_error);
    object["cancelRequested"] = waiting.cancel_requested;
  }
  return object;
}

Ordered to_json(const AccountView& view) {
  Ordered object = Ordered::object();
  object["session"] = to_json(view.session);
  object["login"] = to_json(view.login);
  return object;
}

Ordered to_json(const AccountLogoutResult& result) {
  Ordered object = Ordered::object();
  // The key is present after a clean logout too, with null as its value.
  object["serverProblem"] = result.server_problem ? to_json(*result.server_problem) : Ordered(nullptr);
  return object;
}

Read<AccountMembershipPlan> account_membership_plan_from_json(const Json& value) {
  return base::wire::read<AccountMembershipPlan>(value, code);
}
Read<AccountCloudUsage> account_cloud_usage_from_json(const Json& value) {
  return base::wire::read<AccountCloudUsage>(value, code);
}
Read<AccountMembership> account_membership_from_json(const Json& value) {
  return base::wire::read<AccountMembership>(value, code);
}
Read<SyncAccess> sync_access_from_json(const Json& value) { return base::wire::read<SyncAccess>(value, code); }
Read<AccountProfile> account_profile_from_json(const Json& value) {
  return base::wire::read<AccountProfile>(value, code);
}

Read<AccountProfile> read_account_profile(std::string_view text) {
  return read_text<AccountProfile>(text, account_profile_from_json);
}

Read<SyncAccess> read_sync_access(std::string_view text) { return read_text<SyncAccess>(text, sync_access_from_json); }

}  // namespace orvane::account_contracts
