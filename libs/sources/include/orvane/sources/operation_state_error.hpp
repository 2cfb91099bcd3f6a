#pragma once
// A failure of the state a running source operation keeps across processes (unreadable, empty,
// or held by another operation): its English text, such as "source operation state changed".
// The gates a refresh or a source check passes before it commits answer it.

#include "orvane/base/text_error.hpp"

namespace orvane::sources {

struct OperationStateErrorTag;
using OperationStateError = base::TextError<OperationStateErrorTag>;

}  // namespace orvane::sources
