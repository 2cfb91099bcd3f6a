#pragma once
// The agents wing's failure: agent entries, their applications and native configuration. A thin
// type on persistence's coded record: built implicitly from any of persistence's failures (kept
// whole), from a coded `base::Error`, or from a text that names its code.

#include <expected>
#include <string>
#include <utility>

#include "orvane/base/error.hpp"
#include "orvane/persistence/store_error.hpp"

namespace orvane::persistence::agents {

class AgentsError : public StoreError {
public:
  AgentsError(std::string message) : StoreError(std::move(message)) {}  // NOLINT: implicit, a text is a failure
  AgentsError(const char* message) : StoreError(message) {}  // NOLINT
  AgentsError(std::string code, std::string message) : StoreError(std::move(code), std::move(message)) {}
  AgentsError(const base::Error& failure, int system_error = 0) : StoreError(failure, system_error) {}  // NOLINT
  AgentsError(StoreError failure) : StoreError(std::move(failure)) {}  // NOLINT: implicit, a wing's failure passes on
};

template <class T>
using AgentsResult = std::expected<T, AgentsError>;

}  // namespace orvane::persistence::agents
