#pragma once
// The failure of a storage port: the failure of managed state, a stable snake_case code and the
// English text that callers wrap into their own errors. The state database keeps the code its
// steps gave (such as "busy" or "state_failed").
//
// Built implicitly from a text too (a store that answers text, a test's fake): the text names
// its code (a bare code, or a code and ":" in front), and any other text has the code
// "state_failed". Any other failure that has a code and a text of its own (a store step's, a
// library's) becomes one with both kept, and its cause.

#include "orvane/base/text_error.hpp"

namespace orvane::sources {

using StorageError = base::StateTextError;

}  // namespace orvane::sources
