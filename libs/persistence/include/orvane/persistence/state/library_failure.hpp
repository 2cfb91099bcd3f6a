#pragma once
// The library store's steps fail with the catalog's own error, so that its code ("busy",
// "repository") reaches the catalog unchanged. The store itself produces two of its cases:
// busy ("managed state is busy") and a repository failure ("library repository failed: " and a
// message).

#include "orvane/content-contracts/library_error.hpp"

namespace orvane::persistence::state {

using LibraryFailure = content_contracts::LibraryError;

// The same error; kept for the stores' helpers that answer the catalog's ports.
inline const content_contracts::LibraryError& to_library_error(const LibraryFailure& failure) { return failure; }

}  // namespace orvane::persistence::state
