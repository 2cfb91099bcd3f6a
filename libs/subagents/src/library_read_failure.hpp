#pragma once
// A failed read of the library as the feature's error, as `storage_error` maps a store's coded
// failure: judged by the code it carries (an unsafe native path by its text, for the detail).

#include <string>

#include "orvane/base/error.hpp"
#include "orvane/content-contracts/library_reader.hpp"
#include "orvane/subagents/subagents_error.hpp"

namespace orvane::subagents {

inline SubagentsError read_error(const content_contracts::LibraryReadError& failure) {
  return SubagentsError(failure);
}

}  // namespace orvane::subagents
