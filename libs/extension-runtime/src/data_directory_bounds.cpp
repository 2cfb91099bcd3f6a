/*
 * Keeps the places an extension names in its manifest apart from the application's data directory.
 * The bounds hold several spellings of that directory, as written and with links resolved, and a
 * path is compared with them in its own spellings, because text alone would miss a link that leads
 * there. Manifest validation puts each declared root under the home directory and refuses the
 * manifest at the first one that touches a form.
 */
#include "orvane/extension-runtime/data_directory_bounds.hpp"

#include <algorithm>
#include <utility>

#include "agent_paths.hpp"
#include "manifest_refusal.hpp"
#include "orvane/base/build_settings.hpp"

namespace orvane::extension_runtime {
namespace {

namespace fs = std::filesystem;

// Adds up to two forms of a path and skips those already held. A relative path is ignored, since
// its meaning would depend on the working directory.
void add_form(std::vector<fs::path>& forms, const fs::path& path) {
  if (!path.is_absolute()) return;
  const fs::path lexical = path.lexically_normal();
  auto same = [&](const fs::path& form) { return same_path(form, lexical); };
  if (std::ranges::none_of(forms, same)) forms.push_back(lexical);
  if (auto resolved = normalize_existing_prefix(path)) {
    auto same_resolved = [&](const fs::path& form) { return same_path(form, *resolved); };
    if (std::ranges::none_of(forms, same_resolved)) forms.push_back(*resolved);
  }
}

}  // namespace

DataDirectoryBounds DataDirectoryBounds::of(const fs::path& data_directory, const fs::path& home,
                                            const std::optional<std::string>& xdg_data_home) {
  DataDirectoryBounds bounds;
  add_form(bounds.forms_, data_directory);
  // The usual place under the home directory is added even when the data directory in use is
  // elsewhere.
  if (home.is_absolute()) add_form(bounds.forms_, home / ".local" / "share" / base::bundle_identifier);
  if (xdg_data_home && fs::path(*xdg_data_home).is_absolute())
    add_form(bounds.forms_, fs::path(*xdg_data_home) / base::bundle_identifier);
  return bounds;
}

// Returns the first form that the path lies in or that lies in the path. The second direction
// matters too: with a form /home/u/.local/share/x, the path /home/u/.local is caught because it
// contains the directory.
std::optional<fs::path> DataDirectoryBounds::reached_by(const fs::path& path, LastName last) const {
  std::vector<fs::path> spellings{path.lexically_normal()};
  if (last == LastName::Resolved) {
    if (auto resolved = normalize_existing_prefix(path)) spellings.push_back(std::move(*resolved));
  } else if (const fs::path name = spellings.front().filename(); !name.empty() && spellings.front().has_parent_path()) {
    // Only the parent is resolved and the last name put back, so a link in the last position is
    // judged by where it stands, not by where it leads.
    if (auto resolved = normalize_existing_prefix(spellings.front().parent_path())) spellings.push_back(*resolved / name);
  }
  for (const fs::path& form : forms_)
    for (const fs::path& spelling : spellings)
      if (lies_within(spelling, form) || lies_within(form, spelling)) return form;
  return std::nullopt;
}

std::expected<void, PackageError> validate_manifest_places(const ExtensionManifest& manifest, const fs::path& home,
                                                           const DataDirectoryBounds& bounds) {
  if (bounds.empty() || !home.is_absolute()) return {};
  // Pairs each root with its manifest field for the message. The pointers refer into the manifest,
  // which outlives this list.
  std::vector<std::pair<std::string_view, const std::string*>> roots;
  if (!manifest.skill_root.empty()) roots.emplace_back("skill_root", &manifest.skill_root);
  for (const auto& root : manifest.subagent_roots) roots.emplace_back("subagent_roots", &root);
  for (const auto& [file, keys] : manifest.subagent_shared_config) roots.emplace_back("subagent_shared_config", &file);
  for (const auto& root : manifest.file_source_roots) roots.emplace_back("file_source_roots", &root);
  for (const auto& root : manifest.history_file_roots) roots.emplace_back("history_file_roots", &root);
  for (const auto& root : manifest.history_sqlite_roots) roots.emplace_back("history_sqlite_roots", &root);
  for (const auto& [field, root] : roots) {
    if (auto form = bounds.reached_by(home / *root)) {
      return refuse_manifest(std::string(field) + " " + *root + " reaches the data directory " + form->string());
    }
  }
  return {};
}

}  // namespace orvane::extension_runtime
