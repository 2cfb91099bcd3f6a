#include "orvane/catalog/port.hpp"

#include "orvane/base/try.hpp"
#include "orvane/content-contracts/skill_name.hpp"

namespace orvane::catalog::port {

ReadResult<std::optional<CenterSnapshot>> CatalogPort::skill_named(std::string_view name) const {
  const std::string key = content_contracts::name_key(name);
  ORVANE_TRY(skills, list_skills());
  for (auto& skill : *skills)
    if (content_contracts::name_key(skill.name) == key) return std::optional<CenterSnapshot>(std::move(skill));
  return std::optional<CenterSnapshot>();
}

}  // namespace orvane::catalog::port
