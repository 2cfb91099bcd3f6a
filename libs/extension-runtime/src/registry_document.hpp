#pragma once
// Reads the text of `registry.json` as one JSON value. As strict as every other document (a key
// repeated within an object, nesting above 127 levels, text after the value are refused), except
// for the members of the top-level `records` object: a record id given twice is no error, and
// the later record is the one that counts.

#include <expected>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "orvane/extension-runtime/registry_error.hpp"

namespace orvane::extension_runtime {

std::expected<nlohmann::json, RegistryError> read_registry_document(std::string_view document);

}  // namespace orvane::extension_runtime
