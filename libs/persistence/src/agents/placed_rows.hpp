#pragma once
// The rows of many applications that place a link, written with a few statements of many rows
// each: the same rows `write_application` writes one statement at a time, for requests of
// thousands of links, where running each statement costs more than its row.

#include <span>

#include "agents/application_rows.hpp"

namespace orvane::persistence::agents {

// Inside the caller's transaction, for records whose entries the caller has checked: upserts
// each record's application and managed-entry rows and records its intent as enabled.
base::Result<void, AgentsError> write_placed_applications(sqlite::Connection& connection,
                                                          std::span<const ApplicationMutation> records);

}  // namespace orvane::persistence::agents
