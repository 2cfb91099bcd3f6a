#pragma once
// Whether a request repeated under the id of a journal row was done before. Each store reads the
// row in its own way and answers in its own error type; the verdict is the same for all of them.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "orvane/agent-applications/agent_application_store.hpp"
#include "orvane/base/try.hpp"
#include "orvane/persistence/state/journal.hpp"

namespace orvane::persistence::state {

// From which state on a repeated request counts as done: "completed" only, or already
// "committed" (a store whose answer stands once its change is committed, its clean-up pending).
enum class DoneFrom : std::uint8_t { Completed, Committed };

// None when no row has the id; the id when the row is of `kind`, done (see `DoneFrom`), and its
// payload's fingerprint (`fingerprint_of(payload)`, an expected text in `Error`) is the request's;
// otherwise "application_request_conflict", "application_request_rolled_back" or, while the row
// is unfinished, "application_recovery_required", each as `Error(code)`.
template <class Error, class FingerprintOf>
std::expected<std::optional<std::string>, Error> completed_request(const std::optional<JournalRow>& row,
                                                                   std::string_view kind, std::string_view fingerprint,
                                                                   const FingerprintOf& fingerprint_of,
                                                                   DoneFrom done_from = DoneFrom::Completed) {
  auto refused = [](std::string_view code) { return std::unexpected(Error(std::string(code))); };
  if (!row) return std::optional<std::string>();
  if (row->kind != kind) return refused(agent_applications::application_request_conflict_code);
  ORVANE_TRY(recorded, fingerprint_of(row->payload));
  if (*recorded != fingerprint) return refused(agent_applications::application_request_conflict_code);
  const bool done = row->state == to_string(JournalState::Completed) ||
                    (done_from == DoneFrom::Committed && row->state == to_string(JournalState::Committed));
  if (done) return std::optional<std::string>(row->id);
  if (row->state == to_string(JournalState::RolledBack))
    return refused(agent_applications::application_request_rolled_back_code);
  return refused(agent_applications::application_recovery_required_code);
}

}  // namespace orvane::persistence::state
