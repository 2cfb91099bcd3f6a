#pragma once
// A failure of the state a running source operation keeps across processes (unreadable, empty,
// or held by another operation): a stable snake_case code and its English text, such as
// "operation_state_changed" and "source operation state changed". The gates a refresh or a
// source check passes before it commits answer it.
//
// Built implicitly from a text too (a test's fake gate): the text names its code (a bare code,
// or a code and ":" in front), and any other text has the code "operation_state_failed".
// A state file's own failure passes on as it is, under its code and with its cause.

#include <string>
#include <string_view>

#include "orvane/base/text_error.hpp"

namespace orvane::sources {

struct OperationStateTag {
  static constexpr std::string_view fallback_code = "operation_state_failed";
};
using OperationStateError = base::TextError<OperationStateTag>;

// Against a bare text, the text alone: what callers compared while the failure was its text.
inline bool operator==(const OperationStateError& error, const std::string& text) { return error.message() == text; }

}  // namespace orvane::sources
