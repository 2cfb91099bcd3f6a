/*
 * Adds JSON output for storage issues and a lookup by name that scans the list of skills.
 */
#include <nlohmann/json.hpp>

#include "orvane/content-contracts/library_reader.hpp"

#include "orvane/base/try.hpp"
#include "orvane/base/wire_json.hpp"
#include "orvane/content-contracts/skill_name.hpp"

namespace orvane::content_contracts {

nlohmann::ordered_json to_json(const StorageIssue& issue) { return base::wire::write(issue); }

base::Result<std::optional<CenterSnapshot>, LibraryReadError> LibraryReader::skill_named(std::string_view name) const {
  const std::string key = name_key(name);
  ORVANE_TRY(skills, list_skills());
  // Both sides are compared as name keys, so names differing only in ASCII case match. The first
  // match in list order wins, and no match is an empty optional, not an error.
  for (auto& skill : *skills)
    if (name_key(skill.name) == key) return std::optional<CenterSnapshot>(std::move(skill));
  return std::optional<CenterSnapshot>();
}

}  // namespace orvane::content_contracts
