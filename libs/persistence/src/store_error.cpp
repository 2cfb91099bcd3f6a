#include "orvane/persistence/store_error.hpp"

#include <cstring>

#include "orvane/base/text_code.hpp"
#include "orvane/sqlite/sqlite_failure.hpp"

namespace orvane::persistence {

std::string_view store_code_of(std::string_view text) { return base::text_code(text, store_failed_code); }

StoreError::StoreError(std::string message) : code_(store_code_of(message)), message_(std::move(message)) {}

StoreError StoreError::from(const StoreError& error) {
  if (error.kind_ == Kind::Step) return error;
  StoreError made = error.counts_as_busy()                       ? StoreError("busy")
                    : error.kind_ == Kind::IncompleteMutations ? StoreError("state_incomplete")
                                                               : StoreError(error.code_, error.message_);
  static_cast<base::Caused&>(made) = error;  // the cause it named, if any
  return made;
}

StoreError StoreError::of(const sqlite::SqliteFailure& failure) {
  return base::caused_by(StoreError(failure.text()), failure.error_code());
}

StoreError StoreError::as_displayed(const StoreError& error) {
  StoreError made(error.code_, error.message_);
  static_cast<base::Caused&>(made) = error;
  return made;
}

bool StoreError::counts_as_busy() const {
  if (kind_ == Kind::Busy) return true;
  return kind_ == Kind::Database && sqlite::SqliteFailure(static_cast<int>(number_), {}).is_busy();
}

std::string os_error_text(int error_number) {
  return std::string(std::strerror(error_number)) + " (os error " + std::to_string(error_number) + ")";
}

std::string system_error_text(int error_number) {
  const char* description = ::strerrordesc_np(error_number);
  std::string text = description ? description : "Unknown error " + std::to_string(error_number);
  return text + " (os error " + std::to_string(error_number) + ")";
}

bool is_write_refusal(int error_number) {
  return error_number == EROFS || error_number == EACCES || error_number == EPERM;
}

}  // namespace orvane::persistence
