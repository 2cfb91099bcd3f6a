#pragma once
// The receipts of subagent requests: a request id is the id of its "configure_subagents" row,
// so a repeated request is answered from that row without touching any file.
// Each call takes the connection lock for its one query.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/base/error.hpp"
#include "agents/native_journal.hpp"
#include "orvane/subagents/subagent_records.hpp"
namespace orvane::persistence::state {
class ManagedStorage;
}  // namespace orvane::persistence::state


namespace orvane::persistence::agents {
}

namespace orvane::persistence::agents::native_configuration::receipts {

struct Record {
  std::string kind;
  std::string state;
  Journal journal;
};

// The row of the id, or none. "application_request_conflict" for a row of another kind,
// "subagent_state_invalid" for a journal that does not read, "subagent_storage_failed" when the
// database cannot be asked.
std::expected<std::optional<Record>, base::Error> record(const state::ManagedStorage& storage, std::string_view id);

// None for a new request; the id when the same request (same fingerprint, byte for byte) was
// committed. "application_request_conflict" for another fingerprint,
// "application_request_rolled_back", and "application_recovery_required" while it is prepared.
std::expected<std::optional<std::string>, base::Error> request(const state::ManagedStorage& storage, std::string_view id,
                                                               std::string_view fingerprint);

// The outcome of the request, or none. A committed row reads "completed" with clean-up pending;
// subagent ids (of the changes and the observed subagents) and agent ids (of the installation
// changes) are sorted and distinct.
std::expected<std::optional<subagents::SubagentOperation>, base::Error> operation(const state::ManagedStorage& storage,
                                                                                  std::string_view id);

}  // namespace orvane::persistence::agents::native_configuration::receipts
