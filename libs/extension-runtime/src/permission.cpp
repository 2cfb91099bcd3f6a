/*
 * Turns a permission into its two spellings and reads it back from text. Both tables are indexed
 * by the enum's numeric value, so their order has to follow that of `Permission`, and a new
 * permission needs an entry in each.
 */
#include "orvane/extension-runtime/permission.hpp"

#include <algorithm>
#include <array>

#include "orvane/base/enum_text.hpp"
#include "orvane/base/json_fields.hpp"

namespace orvane::extension_runtime {

namespace {

constexpr std::array<std::string_view, 7> texts = {"file_sources", "git_sources", "history_files", "history_sqlite",
                                                   "cli_probe",    "cli_invoke",  "subagent_files"};
constexpr std::array<std::string_view, 7> names = {"FileSources", "GitSources", "HistoryFiles", "HistorySqlite",
                                                   "CliProbe",    "CliInvoke",  "SubagentFiles"};

}  // namespace

std::string_view to_text(Permission permission) { return texts[static_cast<std::size_t>(permission)]; }

std::string_view message_name(Permission permission) { return names[static_cast<std::size_t>(permission)]; }

std::optional<Permission> permission_from_text(std::string_view text) {
  return base::enum_from_text<Permission>(texts, text);
}

// Takes hyphens for underscores: `git-sources` becomes `git_sources` before the exact lookup,
// which therefore accepts either spelling.
std::optional<Permission> permission_from_typed(std::string_view text) {
  std::string name(text);
  std::ranges::replace(name, '-', '_');
  return permission_from_text(name);
}

std::string unknown_permission_message(std::string_view text) {
  std::string message = "unknown variant " + base::json_fields::backticked(text) + ", expected one of ";
  // The separator goes before each entry but the first, so the list ends without a stray comma.
  for (std::size_t i = 0; i < texts.size(); ++i) message += (i == 0 ? "" : ", ") + base::json_fields::backticked(texts[i]);
  return message;
}

}  // namespace orvane::extension_runtime
