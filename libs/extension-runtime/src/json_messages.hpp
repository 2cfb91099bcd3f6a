#pragma once
// Messages of failed JSON reads, for details that must say where a document went wrong.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace orvane::extension_runtime {

// The exception's text without the library's "[json.exception.…] " prefix.
std::string json_exception_message(const nlohmann::json::exception& error);

// Why the strict reader refused `document`: the plain reader's message with its line and
// column when the text is not JSON at all, else a description of the strict rule it breaks.
std::string describe_strict_json_failure(std::string_view document);

}  // namespace orvane::extension_runtime
