/*
 * Shortens the JSON library's exception texts, and explains a strict reader's refusal by parsing
 * the same document again with the plain parser.
 */
#include "json_messages.hpp"

namespace orvane::extension_runtime {

std::string json_exception_message(const nlohmann::json::exception& error) {
  std::string_view text = error.what();
  if (text.starts_with("[json.exception.")) {
    // In "[json.exception.parse_error.101] parse error", the search stops at "] " and the added 2
    // skips both characters, leaving "parse error".
    if (const std::size_t end = text.find("] "); end != std::string_view::npos) text.remove_prefix(end + 2);
  }
  return std::string(text);
}

std::string describe_strict_json_failure(std::string_view document) {
  try {
    [[maybe_unused]] const auto value = nlohmann::json::parse(document);
  } catch (const nlohmann::json::exception& error) {
    return json_exception_message(error);
  }
  if (document.starts_with("\xEF\xBB\xBF")) return "document starts with a byte-order mark";
  // The plain reader accepts it, so a strict rule failed.
  return "a key is repeated within one object, or the document nests too deeply";
}

}  // namespace orvane::extension_runtime
