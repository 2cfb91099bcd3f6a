#pragma once
// A failure of the state a running source operation keeps across processes (unreadable, empty,
// or held by another operation): a stable snake_case code and its English text, such as
// "operation_state_changed" and "source operation state changed". The gates a refresh or a
// source check passes before it commits answer it.
//
// It is the failure of managed state: a state file's own failure passes on as it is, under its
// code and with its cause, and a text names its code as `base::StateTextError` reads it.

#include "orvane/base/text_error.hpp"

namespace orvane::sources {

using OperationStateError = base::StateTextError;

}  // namespace orvane::sources
