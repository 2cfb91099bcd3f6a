/*
 * Runs completed_request over a table of journal rows and checks its verdict on a request of kind
 * "apply" with fingerprint "f". A verdict is an error, an empty value for a request not seen
 * before, or the id of the row that already did the work. Each case is flattened to one string so
 * that the three outcomes can sit in one column.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "state/database/repeated_request.hpp"

namespace orvane::persistence::state {
namespace {

// The row's payload is the request's fingerprint itself; "unreadable" does not read.
std::expected<std::string, base::Error> fingerprint_of(std::string_view payload) {
  // The error has to come out of completed_request as it is, which the last case of the table
  // checks.
  if (payload == "unreadable") return std::unexpected(base::Error("state_invalid"));
  return std::string(payload);
}

TEST(RepeatedRequest, ARowIsDoneOnceCompletedOrAlreadyOnceCommittedWhereTheStoreSaysSo) {
  // The "committed" rows with matching kind and fingerprint show what done_from decides: from
  // Completed they still need recovery, from Committed they give the id. The kind and fingerprint
  // cases are rows that would otherwise count as done, so a conflict has to win over the state.
  const struct {
    std::optional<std::string_view> state;  // none: no row has the id
    std::string_view kind;
    std::string_view payload;
    DoneFrom done_from;
    std::string_view answer;  // "-" for a new request, the id when done, else the code
  } cases[] = {
      {std::nullopt, "apply", "f", DoneFrom::Completed, "-"},
      {std::nullopt, "apply", "f", DoneFrom::Committed, "-"},
      {"completed", "apply", "f", DoneFrom::Completed, "r1"},
      {"completed", "apply", "f", DoneFrom::Committed, "r1"},
      {"committed", "apply", "f", DoneFrom::Completed, "application_recovery_required"},
      {"committed", "apply", "f", DoneFrom::Committed, "r1"},
      {"prepared", "apply", "f", DoneFrom::Committed, "application_recovery_required"},
      {"rolled_back", "apply", "f", DoneFrom::Committed, "application_request_rolled_back"},
      {"completed", "other", "f", DoneFrom::Committed, "application_request_conflict"},
      {"committed", "apply", "g", DoneFrom::Committed, "application_request_conflict"},
      {"committed", "apply", "unreadable", DoneFrom::Committed, "state_invalid"},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(std::string(each.state.value_or("no row")) + " " + std::string(each.kind) + " " +
                 std::string(each.payload) + (each.done_from == DoneFrom::Committed ? " from committed" : ""));
    // Stays empty when the case has no state; the kind and payload of such a case are then not
    // used.
    std::optional<JournalRow> row;
    if (each.state)
      row = JournalRow{"r1", std::string(each.kind), std::string(*each.state), std::string(each.payload)};
    const auto verdict = completed_request<base::Error>(row, "apply", "f", fingerprint_of, each.done_from);
    // Two layers are unwrapped: the outer one holds the error code, the inner one the id, with "-"
    // standing for no id.
    const std::string answer = !verdict ? std::string(verdict.error().code()) : verdict->value_or("-");
    EXPECT_EQ(answer, each.answer);
  }
}

}  // namespace
}  // namespace orvane::persistence::state
