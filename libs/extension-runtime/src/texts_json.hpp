#pragma once
// A list of texts as a JSON array, in the given order.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvane::extension_runtime {

inline nlohmann::ordered_json texts_json(const std::vector<std::string>& texts) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& text : texts) list.push_back(text);
  return list;
}

}  // namespace orvane::extension_runtime
