#include <nlohmann/json.hpp>

#include "orvane/content-contracts/library_reader.hpp"

#include "orvane/base/try.hpp"
#include "orvane/content-contracts/skill_name.hpp"

namespace orvane::content_contracts {

nlohmann::ordered_json to_json(const StorageIssue& issue) {
  nlohmann::ordered_json value = nlohmann::ordered_json::object();
  value["operationId"] = issue.operation_id;
  value["kind"] = issue.kind;
  value["state"] = issue.state;
  return value;
}

LibraryReader::ReadResult<std::optional<CenterSnapshot>> LibraryReader::skill_named(std::string_view name) const {
  const std::string key = name_key(name);
  ORVANE_TRY(skills, list_skills());
  for (auto& skill : *skills)
    if (name_key(skill.name) == key) return std::optional<CenterSnapshot>(std::move(skill));
  return std::optional<CenterSnapshot>();
}

}  // namespace orvane::content_contracts
