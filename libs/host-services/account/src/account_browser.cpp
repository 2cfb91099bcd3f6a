/*
 * Checks an authorization address, then tries two ways to show it, in order: the desktop opener,
 * and if that declines, a program run through the process runner. An unacceptable address ends in
 * InvalidResponse before anything is launched. BrowserUnavailable means that the address was fine
 * but the fallback failed too.
 */
#include "orvane/host-services/account_browser.hpp"

#include <sys/stat.h>

#include <chrono>
#include <string>

#include "orvane/base/file_system.hpp"
#include "orvane/host-services/url.hpp"

namespace orvane::host_services {

using account_contracts::AccountError;

namespace {
constexpr std::chrono::seconds browser_timeout{5};
constexpr std::uint64_t browser_output_limit = 4'096;
}  // namespace

std::expected<void, AccountError> SystemAccountBrowser::open_authorization(std::string_view authorization_uri) {
  std::expected<Url, base::Error> url = Url::parse(authorization_uri);
  if (!url) return std::unexpected(AccountError::Kind::InvalidResponse);
  if (url->scheme() != "https" || !url->username().empty() || url->password() || url->fragment()) {
    return std::unexpected(AccountError::Kind::InvalidResponse);
  }

  // One copy of the caller's own text serves both ways, so neither gets the parsed form.
  const std::string location(authorization_uri);
  if (opener_->launch_default(location)) return {};

  const std::filesystem::path program = opener_->fallback_program();
  const auto regular = [](const std::filesystem::path& path) {
    // Flag 0 follows symbolic links, so a link to a regular file passes.
    auto metadata = base::real_file_system()->fstatat(AT_FDCWD, path, 0);
    return metadata && S_ISREG(metadata->st_mode);
  };
  if (!program.is_absolute() || !regular(program)) {
    return std::unexpected(AccountError::Kind::BrowserUnavailable);
  }
  HostProcessCommand command = HostProcessCommand(program)
                                   .arg(location)
                                   .timeout(browser_timeout)
                                   .output_limit(browser_output_limit)
                                   .own_process_group(false);
  std::expected<HostProcessOutput, ProcessError> output = runner_.run(command);
  // A program that cannot be run and one that ends without success count the same.
  if (!output || !output->success()) return std::unexpected(AccountError::Kind::BrowserUnavailable);
  return {};
}

}  // namespace orvane::host_services
