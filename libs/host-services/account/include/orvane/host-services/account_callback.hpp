#pragma once
// The loopback address a browser login redirects to. The callback listens on 127.0.0.1 at a port
// the system picks and, while `receive` runs, serves one connection at a time: each request is
// read (at most 4,096 bytes within the request window), checked, answered with a small result
// page in the login's language and closed. A request that is not exactly the expected redirect
// (GET of "/callback?" with the expected state and either a valid code or "error=access_denied",
// HTTP/1.1, one Host header naming the listener) gets the "not recognized" page and waiting goes
// on; connections from outside the loopback network are closed unanswered. Request bytes and
// decoded values are wiped before they are released.
//
// `receive` blocks its caller; it notices a cancel at the start, after each pause of the poll
// interval without a connection and after each ignored request. One callback serves one login;
// dropping it closes the listener.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "orvane/account-contracts/account_browser.hpp"
#include "orvane/base/unique_fd.hpp"
#include "orvane/host-services/url.hpp"

namespace orvane::host_services {

struct LoopbackCallbackLimits {
  // Pause between two looks for a waiting connection.
  std::chrono::milliseconds poll_interval{25};
  // Time a connection has to deliver its whole request.
  std::chrono::milliseconds request_window{250};
};

// The moment a wait of `time_limit_seconds` (at most 600) that began at `start` ends.
std::chrono::steady_clock::time_point callback_deadline(std::chrono::steady_clock::time_point start,
                                                        std::uint64_t time_limit_seconds);

class LoopbackAccountCallback final : public account_contracts::AccountBrowserCallback {
public:
  // Pages are in Chinese when `language` is exactly "zh-CN", in English otherwise.
  // "account_service_unavailable" when no listener can be set up.
  static std::expected<std::unique_ptr<LoopbackAccountCallback>, account_contracts::AccountError> bind(
      std::string_view language, LoopbackCallbackLimits limits = {});

  // "http://127.0.0.1:<port>/callback".
  std::string redirect_uri() override;
  // The authorization code of the first acceptable redirect; "account_authorization_denied" when
  // the user refused, "account_authorization_expired" once the time limit passed,
  // "account_login_cancelled" once `cancellation` is set, "account_service_unavailable" when the
  // listener fails.
  std::expected<account_contracts::AccountSecret, account_contracts::AccountError> receive(
      const account_contracts::AccountSecret& expected_state, std::uint64_t time_limit_seconds,
      const account_contracts::AccountLoginCancellation& cancellation) override;

  LoopbackAccountCallback(base::UniqueFd listener, std::string address, Url redirect, bool chinese,
                          LoopbackCallbackLimits limits)
      : listener_(std::move(listener)),
        address_(std::move(address)),
        redirect_(std::move(redirect)),
        chinese_(chinese),
        limits_(limits) {}

private:
  base::UniqueFd listener_;
  std::string address_;  // "127.0.0.1:<port>", what the Host header must name
  Url redirect_;
  bool chinese_;
  LoopbackCallbackLimits limits_;
};

}  // namespace orvane::host_services
