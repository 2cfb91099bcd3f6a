/*
 * Looks at the machine through the host's answers and gathers the project folders named by an
 * agent's history. GuestContext joins paths and reads JSON files, HistoryCollection filters what
 * is offered to it, and query_history_databases feeds it rows and records the outcome as a status.
 * Two helpers work on text alone: one quotes a string, the other searches an output for JSON
 * lines.
 */
#include <filesystem>

#include "orvane/base/utf8.hpp"
#include "orvane/extension-sdk/agent_profile.hpp"
#include "orvane/extension-sdk/host_paths.hpp"

namespace orvane::extension_sdk {
namespace {

// Folder names that mark generated or vendored trees; a project inside one is not a project.
constexpr std::string_view generated_folder_names[] = {".git",         "artifacts",    "build",  "coverage", "dist",
                                                       "e2e-evidence", "node_modules", "target", "vendor"};

// A path of separators only becomes empty and "C:\" becomes "C:"; is_root depends on both results.
std::string without_trailing_separators(std::string_view path) {
  while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
  return std::string(path);
}

bool is_root(std::string_view path) {
  const std::string trimmed = without_trailing_separators(path);
  return trimmed.empty() || (trimmed.size() == 2 && trimmed[1] == ':');
}

// Works on the text alone, so links are not followed. lexically_normal keeps a trailing separator,
// so "/home/a/" and "/home/a" would differ without the trim.
std::string normalized(std::string_view path) {
  return without_trailing_separators(std::filesystem::path(path).lexically_normal().string());
}

}  // namespace

GuestContext::GuestContext(Host& host) : host_(host), windows_(host.platform() == "windows") {}

std::string GuestContext::join(std::string_view base, std::string_view relative) const {
  return join_host_path(base, relative, windows_ || has_windows_root(base));
}

std::optional<nlohmann::json> GuestContext::read_json(std::string_view path) const {
  auto bytes = host_.read_file(path);
  if (!bytes) return std::nullopt;
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  if (!base::is_valid_utf8(text)) return std::nullopt;
  auto value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

HistoryCollection::HistoryCollection(const GuestContext& context, std::string home)
    : context_(context), home_(std::move(home)) {}

// The text checks come first, so the host is asked only about paths that pass them. The path is
// stored as offered, not in its normalized form.
void HistoryCollection::offer(std::string_view project) {
  if (!is_absolute_host_path(project) || is_root(project)) return;
  if (normalized(project) == normalized(home_)) return;
  // Whole components are compared: "/work/build/app" is dropped, "/work/builder" is not.
  for (std::string_view name : generated_folder_names) {
    if (has_component(project, name)) return;
  }
  if (context_.host().path_kind(project) != PathKind::Directory) return;
  projects_.emplace(project);
}

std::string quoted(std::string_view text) {
  // dump() throws on invalid UTF-8, so the caller must pass valid text.
  const std::string json = nlohmann::json(std::string(text)).dump();
  // JSON leaves U+007F to U+009F raw; TOML refuses U+007F and YAML all of them, and all three
  // read the \u escape alike.
  std::string out;
  out.reserve(json.size());
  for (std::size_t at = 0; at < json.size(); ++at) {
    const auto byte = static_cast<unsigned char>(json[at]);
    unsigned int code = 0;
    if (byte == 0x7f) {
      code = byte;
    } else if (byte == 0xc2 && at + 1 < json.size() && static_cast<unsigned char>(json[at + 1]) >= 0x80 &&
               static_cast<unsigned char>(json[at + 1]) <= 0x9f) {
      code = static_cast<unsigned char>(json[++at]);
    } else {
      out.push_back(json[at]);
      continue;
    }
    static constexpr char digits[] = "0123456789abcdef";
    out += "\\u00";
    out.push_back(digits[code >> 4]);
    out.push_back(digits[code & 0xf]);
  }
  return out;
}

// Walks backwards: for "a\nb\n" it tries "", "b", then "a". A line that is not JSON, or that
// `pick` declines, sends the search one line up.
std::optional<std::string> last_json_line_text(std::string_view output,
                                               std::optional<std::string> (*pick)(const nlohmann::json& line)) {
  std::size_t end = output.size();
  while (true) {
    // With `end` at 0, end - 1 would wrap round and search the whole output again.
    const std::size_t newline = end == 0 ? std::string_view::npos : output.rfind('\n', end - 1);
    const std::size_t start = newline == std::string_view::npos ? 0 : newline + 1;
    std::string_view line = output.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    auto value = nlohmann::json::parse(line, nullptr, false);
    if (!value.is_discarded()) {
      if (auto text = pick(value)) return text;
    }
    if (newline == std::string_view::npos) return std::nullopt;
    end = newline;
  }
}

// The first database that answers the query ends the search, even with no rows. Until then each
// failure overwrites the status, so without an answer the last failure stands.
void query_history_databases(const GuestContext& context, HistoryCollection& history,
                             const std::vector<std::string>& relative_paths, std::string_view query) {
  bool present = false;
  for (const auto& relative : relative_paths) {
    const std::string path = context.join(history.home(), relative);
    if (context.host().path_kind(path) == PathKind::Missing) continue;
    present = true;
    auto rows = context.host().query_sqlite(path, query);
    if (rows) {
      history.set_status("available");
      for (const auto& row : *rows) history.offer(row);
      return;
    }
    history.set_status(rows.error() == "unreadable" ? "unreadable" : "incompatible");
  }
  if (!present) history.set_status("missing");
}

}  // namespace orvane::extension_sdk
