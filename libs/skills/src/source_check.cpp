/*
 * Turns the outcome of a source check into the forms that are stored, returned or sent. An outcome
 * is an error, nothing, or a snapshot of the content's source, and each function has to treat
 * these apart. One path writes it into the operation's record, another hands it to the caller as a
 * result, and the snapshot itself is built by comparing two content hashes.
 */
#include <nlohmann/json.hpp>

#include "orvane/skills/source_check.hpp"

#include "support.hpp"

namespace orvane::skills::source_check {
namespace {

using catalog::port::ContentSourceState;
using sources::SourceCheckOutcome;

// Unchecked counts as unchanged, while having no source counts as failed. There is no default
// label, so compilers that warn about unhandled enumerators will point here when a state is added.
SourceCheckOutcome check_outcome_of(ContentSourceState state) {
  switch (state) {
    case ContentSourceState::Unchecked:
    case ContentSourceState::Unchanged: return SourceCheckOutcome::Unchanged;
    case ContentSourceState::UpdateAvailable: return SourceCheckOutcome::UpdateAvailable;
    case ContentSourceState::SourceRemoved: return SourceCheckOutcome::SourceRemoved;
    case ContentSourceState::NoSource:
    case ContentSourceState::Failed: break;
  }
  return SourceCheckOutcome::Failed;
}

}  // namespace

void set_check_terminal(sources::SourceOperation& operation, const CheckOutcome& outcome) {
  operation.cancellable = false;
  if (!outcome) {
    const SkillsError& error = outcome.error();
    // The code alone does not decide: an error of another kind that carries "cancelled" is still
    // recorded as failed.
    const bool cancelled =
        (error.kind() == SkillsError::Kind::Unavailable || error.kind() == SkillsError::Kind::Operation) &&
        error.code() == "cancelled";
    operation.cancel_requested = cancelled;
    operation.state = cancelled ? sources::SourceOperationState::Cancelled : sources::SourceOperationState::Failed;
    operation.message = std::string(error.message());
    operation.diagnostics = {source_contracts::SourceProviderError(error.code(), error.message(), false)};
    // Drops any earlier result, so a failed or cancelled operation does not keep one.
    operation.check_result.reset();
    return;
  }
  operation.cancel_requested = false;
  // With neither error nor snapshot, the operation's state and result stay as they were, and just
  // the two cancel flags are cleared.
  if (!*outcome) return;
  const ContentSourceSnapshot& snapshot = **outcome;
  operation.state = sources::SourceOperationState::Completed;
  sources::SourceCheckResult result;
  // Targets are read by position, content first and origin second. With one target the origin is
  // empty, and with none both are.
  result.content_id = operation.targets.empty() ? std::string() : operation.targets[0];
  result.origin_id = operation.targets.size() < 2 ? std::string() : operation.targets[1];
  result.outcome = check_outcome_of(snapshot.state);
  result.source_revision = snapshot.source_revision;
  result.checked_at = snapshot.checked_at.value_or(0);
  operation.check_result = std::move(result);
}

// Consumes the observed check. An error is passed on as it is, and an outcome without a snapshot
// becomes a state error.
std::expected<catalog::port::OperationResult<ContentSourceSnapshot>, SkillsError> ObservedSourceCheck::into_result(
    sources::SourceOperation operation) && {
  if (!outcome) return std::unexpected(std::move(outcome).error());
  if (!*outcome) return std::unexpected(SkillsError::state("source check result is missing"));
  return catalog::port::OperationResult<ContentSourceSnapshot>{std::move(operation.id), std::move(operation.targets),
                                                               std::move(**outcome)};
}

// Equal hashes give Unchanged and no confirmation. Different ones, such as "a1" checked and "b2"
// observed, give UpdateAvailable with a confirmation made from the skill's id, both hashes and the
// source revision, so a change in any of these calls for a new one.
ContentSourceSnapshot pending_source_check(std::string_view center_id, std::string_view checked_artifact_hash,
                                           std::string_view source_revision, std::string_view observed_content_hash,
                                           const std::optional<std::string>& source_id,
                                           const std::optional<std::string>& source_name) {
  ContentSourceSnapshot check;
  const bool unchanged = observed_content_hash == checked_artifact_hash;
  check.state = unchanged ? ContentSourceState::Unchanged : ContentSourceState::UpdateAvailable;
  if (!unchanged)
    check.confirmation =
        support::source_confirmation(center_id, checked_artifact_hash, source_revision, observed_content_hash);
  check.source_id = source_id;
  check.source_name = source_name;
  check.source_revision = std::string(source_revision);
  check.checked_artifact_hash = std::string(checked_artifact_hash);
  check.observed_content_hash = std::string(observed_content_hash);
  check.checked_at = support::unix_timestamp();
  return check;
}

// ordered_json keeps the keys in the order written here, where the plain json type would sort
// them.
nlohmann::ordered_json to_json(const catalog::port::OperationResult<ContentSourceSnapshot>& result) {
  return nlohmann::ordered_json{{"operationId", result.operation_id},
                                {"affected", result.affected},
                                {"value", catalog::port::to_json(result.value)}};
}

}  // namespace orvane::skills::source_check
