#pragma once
// Units of work of the subagent store, whose failures are `base::Error` values: the frame's own
// failures (the connection lock, BEGIN IMMEDIATE, COMMIT) become "busy" when the database is
// busy and "subagent_storage_failed" otherwise, with the storage's text as the message.

#include <string>

#include "orvane/base/error.hpp"
#include "orvane/persistence/state/state_error.hpp"
#include "orvane/persistence/state/state_store.hpp"
#include "orvane/subagents/subagent_store.hpp"

namespace orvane::persistence::state {

template <>
struct StateErrorConversion<base::Error> {
  static base::Error convert(state::StateError error) {
    const auto code = error.counts_as_busy() ? subagents::busy_code : subagents::subagent_storage_failed_code;
    return base::Error(std::string(code), std::string(error.message()));
  }
};

}  // namespace orvane::persistence::state
