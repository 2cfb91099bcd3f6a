/*
 * Builds a storage error from one text, from which its code is also worked out.
 */
#include "orvane/sources/storage_error.hpp"

#include "orvane/base/text_code.hpp"

namespace orvane::sources {

// The message is moved last; code_ must be declared first to read it whole.
StorageError::StorageError(std::string message)
    : code_(base::text_code(message, storage_failed_code)), message_(std::move(message)) {}

}  // namespace orvane::sources
