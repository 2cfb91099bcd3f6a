#pragma once
// Opens account pages (the service's authorization page, the website's account page) in the
// user's browser. Only https addresses with a host, without user information or fragment, are
// handed over, and always as the caller wrote them. The desktop's handler is asked first; when it
// declines, its fallback program (xdg-open) runs for at most 5 s with at most 4,096 bytes of
// output. Keeps no state; blocks the caller until the handler or the program is done.

#include <expected>
#include <memory>
#include <string_view>

#include "orvane/account-contracts/account_browser.hpp"
#include "orvane/host-services/desktop_opener.hpp"
#include "orvane/host-services/host_process.hpp"

namespace orvane::host_services {

class SystemAccountBrowser final : public account_contracts::AccountBrowserOpener {
public:
  SystemAccountBrowser(HostProcess runner, std::shared_ptr<DesktopOpener> opener)
      : runner_(std::move(runner)), opener_(std::move(opener)) {}

  std::expected<void, account_contracts::AccountError> open_authorization(std::string_view authorization_uri) override;

private:
  HostProcess runner_;
  std::shared_ptr<DesktopOpener> opener_;
};

}  // namespace orvane::host_services
