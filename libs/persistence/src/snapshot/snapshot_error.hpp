#pragma once
// The snapshot wing's failure: capturing the account and importing a snapshot. A thin type on
// persistence's coded record: built implicitly from any of persistence's failures (kept whole),
// from a coded `base::Error`, or from a text that names its code.

#include <string>
#include <utility>

#include "orvane/base/error.hpp"
#include "orvane/persistence/store_error.hpp"

namespace orvane::persistence::snapshot {

class SnapshotError : public StoreError {
public:
  SnapshotError(std::string message) : StoreError(std::move(message)) {}  // NOLINT: implicit, a text is a failure
  SnapshotError(const char* message) : StoreError(message) {}  // NOLINT
  SnapshotError(std::string code, std::string message) : StoreError(std::move(code), std::move(message)) {}
  SnapshotError(const base::Error& failure, int system_error = 0) : StoreError(failure, system_error) {}  // NOLINT
  SnapshotError(StoreError failure) : StoreError(std::move(failure)) {}  // NOLINT: implicit, a wing's failure passes on
};

}  // namespace orvane::persistence::snapshot
