#pragma once
// The pieces of a library skill's source check that live outside the feature's own methods: the
// gate a running check asks before it commits, how a finished check is written into its source
// operation, how an observed check becomes the feature's result, and the check recorded when a
// source conflict is resolved.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "orvane/catalog/port_records.hpp"
#include "orvane/catalog/source_check.hpp"
#include "orvane/skills/skills_error.hpp"
#include "orvane/source-contracts/source_cancellation_token.hpp"
#include "orvane/source-contracts/source_provider_error.hpp"
#include "orvane/sources/operation_state_error.hpp"
#include "orvane/sources/source_operation_records.hpp"

namespace orvane::skills::source_check {

using catalog::port::ContentSourceSnapshot;

// The gate of a running check; the runtime's cancellation monitor implements it.
class SkillSourceCheckControl {
public:
  virtual ~SkillSourceCheckControl() = default;
  // True: commit (the check can no longer be cancelled); false: the user asked to cancel; an
  // error: do not commit. The same gate as a refresh's, so one monitor can serve both.
  virtual std::expected<bool, sources::OperationStateError> before_commit() = 0;
  // Records the check's end; the feature ignores the answer.
  virtual std::expected<void, sources::OperationStateError> finish(
      sources::SourceOperationState state, const std::vector<source_contracts::SourceProviderError>& failures) = 0;
};

// The control of a check run on the caller's thread: always commits, records nothing.
class ImmediateSourceCheckControl final : public SkillSourceCheckControl {
public:
  std::expected<bool, sources::OperationStateError> before_commit() override { return true; }
  std::expected<void, sources::OperationStateError> finish(
      sources::SourceOperationState, const std::vector<source_contracts::SourceProviderError>&) override {
    return {};
  }
};

// A check between its preparation and its run; in memory only. The runtime cancels the check by
// cancelling `cancellation`, which the provider's member check observes.
struct PreparedSkillSourceCheck {
  // As first stored: "check_content", running, cancellable, targets [skill id, origin item id].
  sources::SourceOperation operation;
  source_contracts::SourceCancellationToken cancellation;
  // What the skill shows while the check runs.
  ContentSourceSnapshot source;
  catalog::source_check::SourceCheckBaseline baseline;
};

// {"operationId","affected","value"} with the check's camelCase form as value.
nlohmann::ordered_json to_json(const catalog::port::OperationResult<ContentSourceSnapshot>& result);

// What a check came to: a snapshot, nothing, or an error.
using CheckOutcome = std::expected<std::optional<ContentSourceSnapshot>, SkillsError>;

// Gives a check's operation its final form: no longer cancellable; a snapshot completes it with
// its `checkResult`; an error fails it (or cancels it, for the code "cancelled") with one
// diagnostic carrying the error's code and text.
void set_check_terminal(sources::SourceOperation& operation, const CheckOutcome& outcome);

struct ObservedSourceCheck {
  CheckOutcome outcome;

  // The error as it is; "source check result is missing" for no snapshot; otherwise the
  // snapshot with the operation's id and targets.
  std::expected<catalog::port::OperationResult<ContentSourceSnapshot>, SkillsError> into_result(
      sources::SourceOperation operation) &&;
};

// The check stored when a source conflict is resolved: "unchanged" when the source shows the
// library copy's content, else "update_available" with its confirmation; checked now.
ContentSourceSnapshot pending_source_check(std::string_view center_id, std::string_view checked_artifact_hash,
                                           std::string_view source_revision, std::string_view observed_content_hash,
                                           const std::optional<std::string>& source_id,
                                           const std::optional<std::string>& source_name);

}  // namespace orvane::skills::source_check
