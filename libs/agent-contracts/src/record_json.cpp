/*
 * Turns a path into a JSON string, refusing invalid UTF-8 early because nlohmann would store it
 * and throw only at dump().
 */
#include <nlohmann/json.hpp>

#include "record_json.hpp"

namespace orvane::agent_contracts::detail {

std::expected<Json, base::Error> path_json(const std::filesystem::path& path) {
  const std::string& text = path.native();
  if (!is_valid_utf8(text)) {
    return std::unexpected(
        base::Error(std::string(invalid_path_text_code), std::string(invalid_path_text_message)));
  }
  return Json(text);
}

}  // namespace orvane::agent_contracts::detail
