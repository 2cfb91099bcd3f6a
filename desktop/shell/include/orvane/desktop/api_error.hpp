#pragma once
// The desktop's wire form of a failure and of a source operation, as the front end reads them.
//
// `ApiError` is the programs' one public error record (`bootstrap::PublicError`), written with its
// snake_case keys in one fixed order everywhere: a command's rejection and a diagnostic inside an event alike.

#include <string>

#include <nlohmann/json_fwd.hpp>

#include "orvane/bootstrap/public_error.hpp"
#include "orvane/sources/source_operation_records.hpp"

namespace orvane::desktop {

// The one public record of a failure, shared with the command line.
using ApiError = bootstrap::PublicError;

// The public form of a source operation in the desktop's events.
nlohmann::ordered_json public_operation_snapshot(const sources::SourceOperation& operation);

// The JSON text of a value; text that is not UTF-8 is written with U+FFFD in its place, so
// that an answer of work that was done is never lost to a bad byte.
std::string wire_text(const nlohmann::ordered_json& value);
std::string wire_text(const nlohmann::json& value);

}  // namespace orvane::desktop
