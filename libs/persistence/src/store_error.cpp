#include "orvane/persistence/store_error.hpp"

#include "orvane/base/text_code.hpp"
#include "orvane/persistence/persistence_error.hpp"

namespace orvane::persistence {

std::string_view store_code_of(std::string_view text) { return base::text_code(text, store_failed_code); }

StoreError::StoreError(std::string message) : code_(store_code_of(message)), message_(std::move(message)) {}

StoreError StoreError::from(const PersistenceError& error) {
  if (error.counts_as_busy()) return StoreError("busy");
  if (error.kind() == PersistenceError::Kind::IncompleteMutations) return StoreError("state_incomplete");
  return StoreError(std::string(error.code()), std::string(error.message()));
}

StoreError StoreError::as_displayed(const PersistenceError& error) {
  return StoreError(std::string(error.code()), std::string(error.message()));
}

}  // namespace orvane::persistence
