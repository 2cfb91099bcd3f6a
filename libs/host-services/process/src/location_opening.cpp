// Opening addresses and folders, and revealing items, through the family's desktop opener.

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

#include "orvane/base/file_system.hpp"
#include "orvane/base/try.hpp"
#include "orvane/base/utf8.hpp"
#include "orvane/host-services/desktop_opener.hpp"
#include "orvane/host-services/host_process.hpp"
#include "pending_tasks.hpp"

namespace orvane::host_services {
namespace {

ProcessError opening_error(std::string_view text) { return ProcessError(std::string(text)); }

// Whether the text holds a Unicode White_Space character (bytes that are not UTF-8 are skipped).
bool contains_whitespace(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    std::uint32_t point = 0;
    if (!base::next_code_point(text, at, point)) {
      ++at;
    } else if (base::is_white_space(point)) {
      return true;
    }
  }
  return false;
}

// "scheme:" with a scheme of at least two characters (so "C:" style names stay paths). A scheme
// starts with a letter, so a URI can never be read as an option.
bool has_uri_scheme(std::string_view text) {
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (text.empty() || !letter(text[0])) return false;
  std::size_t at = 1;
  while (at < text.size() && (letter(text[at]) || (text[at] >= '0' && text[at] <= '9') || text[at] == '+' ||
                              text[at] == '-' || text[at] == '.'))
    ++at;
  return at >= 2 && at < text.size() && text[at] == ':';
}

// A location as handed over: addresses unchanged, paths made absolute so that no path can be
// read as an option of the fallback program.
std::string normalized_location(std::string_view location) {
  if (has_uri_scheme(location)) return std::string(location);
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(std::filesystem::path(location), error);
  if (error) return std::string(location);
  return absolute.string();
}

// Launches the location; success, the run's failure, or `refused` when the desktop refused.
std::expected<void, ProcessError> open_with(const HostProcess& runner, DesktopOpener& opener,
                                            std::string_view location, std::string_view refused) {
  std::string target = normalized_location(location);
  if (opener.launch_default(target)) return {};
  HostProcessCommand command = HostProcessCommand(opener.fallback_program()).arg(target).own_process_group(false);
  ORVANE_TRY(output, runner.run(command));
  if (!output->success()) return std::unexpected(opening_error(refused));
  return {};
}

}  // namespace

std::expected<void, ProcessError> HostProcess::open_browser(std::string_view url) const {
  bool valid = (url.starts_with("https://") || url.starts_with("http://")) && !contains_whitespace(url) &&
               url.find('\0') == std::string_view::npos;
  if (!valid) return std::unexpected(opening_error("source_browser_url_invalid"));
  return open_location_argument(url);
}

std::expected<void, ProcessError> HostProcess::open_directory(const std::filesystem::path& path) const {
  std::error_code error;
  if (!std::filesystem::is_directory(path, error)) return std::unexpected(opening_error("source_directory_missing"));
  // Absolute first: a relative folder named like "name:rest" must not be handed over as an address.
  std::filesystem::path absolute = std::filesystem::absolute(path, error);
  return open_location_argument(error ? path.string() : absolute.string());
}

std::expected<void, ProcessError> HostProcess::reveal_path(const std::filesystem::path& path) const {
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(path, error);
  if (error) absolute = path;
  if (base::real_file_system()->fstatat(AT_FDCWD, absolute, 0)) {
    if (family_->opener->show_item(absolute)) return {};
  }
  std::filesystem::path folder = absolute.has_parent_path() && absolute.parent_path() != absolute
                                     ? absolute.parent_path()
                                     : absolute;
  return open_with(*this, *family_->opener, folder.string(), "reveal_failed");
}

std::expected<void, ProcessError> HostProcess::open_location_argument(std::string_view location) const {
  return open_with(*this, *family_->opener, location, "native_location_open_failed");
}

}  // namespace orvane::host_services
