#pragma once
// The lifecycle wing's failure: the library's content, versions, origins, conflicts and removal. A
// thin type on persistence's coded record: built implicitly from any of persistence's failures
// (kept whole), from a coded `base::Error`, or from a text that names its code.

#include <string>
#include <utility>

#include "orvane/base/error.hpp"
#include "orvane/persistence/store_error.hpp"

namespace orvane::persistence::lifecycle {

class LifecycleError : public StoreError {
public:
  LifecycleError(std::string message) : StoreError(std::move(message)) {}  // NOLINT: implicit, a text is a failure
  LifecycleError(const char* message) : StoreError(message) {}  // NOLINT
  LifecycleError(std::string code, std::string message) : StoreError(std::move(code), std::move(message)) {}
  LifecycleError(const base::Error& failure, int system_error = 0) : StoreError(failure, system_error) {}  // NOLINT
  LifecycleError(StoreError failure) : StoreError(std::move(failure)) {}  // NOLINT: implicit, a wing's failure passes on
};

}  // namespace orvane::persistence::lifecycle
