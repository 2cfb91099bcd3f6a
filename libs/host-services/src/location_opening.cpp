// Opening addresses and folders, and revealing items, through the family's desktop opener.

#include <sys/stat.h>

#include <string>
#include <string_view>
#include <system_error>

#include "orvane/host-services/desktop_opener.hpp"
#include "orvane/host-services/host_process.hpp"
#include "pending_tasks.hpp"

namespace orvane::host_services {
namespace {

ProcessError code(std::string_view text) { return ProcessError(std::string(text)); }

bool has_prefix(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Whether the UTF-8 text holds a whitespace character, Unicode whitespace included.
bool contains_whitespace(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == ' ' || (c >= 0x09 && c <= 0x0d)) return true;
    std::string_view rest = text.substr(i);
    if (has_prefix(rest, "\xc2\x85") || has_prefix(rest, "\xc2\xa0") || has_prefix(rest, "\xe1\x9a\x80") ||
        has_prefix(rest, "\xe2\x80\xa8") || has_prefix(rest, "\xe2\x80\xa9") || has_prefix(rest, "\xe2\x80\xaf") ||
        has_prefix(rest, "\xe2\x81\x9f") || has_prefix(rest, "\xe3\x80\x80"))
      return true;
    // U+2000 to U+200A: E2 80 80 .. E2 80 8A
    if (c == 0xe2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80) {
      unsigned char third = static_cast<unsigned char>(text[i + 2]);
      if (third >= 0x80 && third <= 0x8a) return true;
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
  std::expected<HostProcessOutput, ProcessError> output = runner.run(command);
  if (!output) return std::unexpected(output.error());
  if (!output->success()) return std::unexpected(code(refused));
  return {};
}

}  // namespace

std::expected<void, ProcessError> HostProcess::open_browser(std::string_view url) const {
  bool valid = (has_prefix(url, "https://") || has_prefix(url, "http://")) && !contains_whitespace(url) &&
               url.find('\0') == std::string_view::npos;
  if (!valid) return std::unexpected(code("source_browser_url_invalid"));
  return open_location_argument(url);
}

std::expected<void, ProcessError> HostProcess::open_directory(const std::filesystem::path& path) const {
  std::error_code error;
  if (!std::filesystem::is_directory(path, error)) return std::unexpected(code("source_directory_missing"));
  // Absolute first: a relative folder named like "name:rest" must not be handed over as an address.
  std::filesystem::path absolute = std::filesystem::absolute(path, error);
  return open_location_argument(error ? path.string() : absolute.string());
}

std::expected<void, ProcessError> HostProcess::reveal_path(const std::filesystem::path& path) const {
  struct stat metadata {};
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(path, error);
  if (error) absolute = path;
  if (::stat(absolute.c_str(), &metadata) == 0) {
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
