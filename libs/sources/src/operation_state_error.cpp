/*
 * Builds an error from one text, from which its code is also worked out.
 */
#include "orvane/sources/operation_state_error.hpp"

#include "orvane/base/text_code.hpp"

namespace orvane::sources {

// The code is taken from the message before the move empties it, so code_ has to be declared ahead
// of message_.
OperationStateError::OperationStateError(std::string message)
    : code_(base::text_code(message, operation_state_failed_code)), message_(std::move(message)) {}

}  // namespace orvane::sources
