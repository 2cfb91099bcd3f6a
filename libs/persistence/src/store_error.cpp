#include "orvane/persistence/store_error.hpp"

#include <algorithm>

#include "orvane/persistence/persistence_error.hpp"

namespace orvane::persistence {

namespace {

bool is_code(std::string_view text) {
  if (text.empty() || text.front() < 'a' || text.front() > 'z') return false;
  return std::ranges::all_of(text, [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; });
}

}  // namespace

std::string_view store_code_of(std::string_view text) {
  if (is_code(text)) return text;
  if (auto colon = text.find(':'); colon != std::string_view::npos && is_code(text.substr(0, colon)))
    return text.substr(0, colon);
  return store_failed_code;
}

StoreError::StoreError(std::string message) : code_(store_code_of(message)), message_(std::move(message)) {}

StoreError StoreError::from(const PersistenceError& error) {
  if (error.counts_as_busy()) return StoreError("busy");
  if (error.kind() == PersistenceError::Kind::IncompleteMutations) return StoreError("state_incomplete");
  return StoreError(std::string(error.code()), std::string(error.message()));
}

}  // namespace orvane::persistence
