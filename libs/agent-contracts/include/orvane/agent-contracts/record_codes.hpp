#pragma once
// Failure codes of this library's record readers and writers.

#include <string_view>

namespace orvane::agent_contracts {

// A JSON record that does not have the documented shape (the message names the key at fault).
inline constexpr std::string_view invalid_agent_record_code = "invalid_agent_record";
// A path that cannot be written as JSON text.
inline constexpr std::string_view invalid_path_text_code = "invalid_path_text";
inline constexpr std::string_view invalid_path_text_message = "path contains invalid UTF-8 characters";

}  // namespace orvane::agent_contracts
