#pragma once
// Checking one request to the loopback callback, and the page that answers it.

#include <string>
#include <string_view>

#include "orvane/account-contracts/account_secret.hpp"
#include "orvane/host-services/url.hpp"

namespace orvane::host_services::account_callback {

enum class OutcomeKind { Ignored, Code, Denied };

struct Outcome {
  OutcomeKind kind = OutcomeKind::Ignored;
  account_contracts::AccountSecret code;  // set for `Code`
};

// What a complete request (through its blank line) means. `address` is the redirect URI's
// "127.0.0.1:<port>".
Outcome parse_request(std::string_view request, const Url& redirect, std::string_view address,
                      const account_contracts::AccountSecret& expected_state);

// The whole HTTP response for an outcome.
std::string render_response(OutcomeKind kind, bool chinese);

}  // namespace orvane::host_services::account_callback
