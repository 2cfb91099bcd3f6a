// The source check of a library skill: preparation, the provider's member check, and the commit
// of what it found through the source-check commit session.

#include <optional>

#include "orvane/base/error_cause.hpp"
#include "orvane/base/try.hpp"
#include "orvane/base/uuid.hpp"
#include "orvane/skills/skills_feature.hpp"
#include "support.hpp"

namespace orvane::skills {
namespace {

using catalog::port::ContentSourceSnapshot;
using catalog::port::ContentSourceState;
using catalog::port::StoredContentOrigin;
using source_check::PreparedSkillSourceCheck;
using source_check::SkillSourceCheckControl;

constexpr std::string_view operations_unavailable = "source operation persistence is unavailable";

// Matches on kind and code together, so an error of another kind that carries the code "cancelled"
// still counts as an ordinary failure. conclude_source_check relies on this to decide whether a
// failed check is stored for the skill or only ends the operation.
bool is_cancellation(const SkillsError& error) {
  return (error.kind() == SkillsError::Kind::Unavailable || error.kind() == SkillsError::Kind::Operation) &&
         error.code() == "cancelled";
}

// The running operation of a check whose caller waits for its end: the end's commit is flushed and
// carries this row to the disk with it, so the row need not wait for the disk on its own. Lost
// alone with the disk's cache, it loses nothing the caller was told of.
std::expected<void, SkillsError> store_awaited_start(sources::SourceOperationRepository* operations,
                                                     const PreparedSkillSourceCheck& prepared) {
  // The repository arrives as a raw pointer that may be null. Failing here stops
  // start_and_execute_source_check before the provider is asked.
  if (operations == nullptr) return std::unexpected(SkillsError::state(operations_unavailable));
  ORVANE_TRY_VOID(support::state_step(operations->save_source_operation_unflushed(prepared.operation)));
  return {};
}

source_contracts::SourceProviderId provider_id(const StoredContentOrigin& origin) {
  return source_contracts::SourceProviderId::unchecked(origin.source.provider_id);
}

// The skill's source as shown where no check is stored.
ContentSourceSnapshot unchecked_source(const std::optional<StoredContentOrigin>& origin) {
  ContentSourceSnapshot snapshot;
  // Without an origin only the state is set; source id and name keep their defaults, so readers
  // must look at the state first.
  if (!origin) {
    snapshot.state = ContentSourceState::NoSource;
    return snapshot;
  }
  snapshot.state = ContentSourceState::Unchecked;
  snapshot.source_id = origin->source.id;
  snapshot.source_name = origin->source.name;
  return snapshot;
}

}  // namespace

// A stored check wins and is returned as it was saved, without comparing it to the present library
// content. The origin is read only when no check is stored, to tell NoSource from Unchecked.
std::expected<ContentSourceSnapshot, SkillsError> SkillsFeature::local_source_snapshot(std::string_view center_id) const {
  ORVANE_TRY(stored, catalog_->source_check(center_id));
  if (*stored) return std::move(**stored);
  ORVANE_TRY(origin, catalog_->skill_origin(center_id));
  return unchecked_source(*origin);
}

// Gathers everything a check needs but saves no operation: the Running row exists only in memory
// until start_source_check or start_and_execute_source_check stores it. The baseline keeps the
// skill, origin and previous check as they were read here, and the commit session is later opened
// against exactly that state.
std::expected<PreparedSkillSourceCheck, SkillsError> SkillsFeature::prepare_source_check(std::string_view center_id) const {
  ORVANE_TRY(skill, center_skill(*catalog_, center_id));
  ORVANE_TRY_VOID(restore_missing_content(*skill));
  ORVANE_TRY(origin, catalog_->skill_origin(center_id));
  // Rejected before an operation id is made, so a skill without a source leaves no operation
  // behind.
  if (!*origin) return std::unexpected(support::unavailable("source_not_associated", "Skill has no source association"));
  const std::string operation_id = base::uuid_v7();
  ORVANE_TRY(stored, catalog_->source_check(center_id));

  PreparedSkillSourceCheck prepared;
  prepared.operation.id = operation_id;
  prepared.operation.kind = sources::SourceOperationKind::CheckContent;
  prepared.operation.state = sources::SourceOperationState::Running;
  prepared.operation.targets = {skill->id, (*origin)->item_id};
  prepared.operation.source_scope = {(*origin)->source.provider_id, (*origin)->source.id};
  prepared.operation.cancellable = true;
  prepared.operation.cancel_requested = false;
  // The displayed source is copied out of the stored check here because the next statement moves
  // that check into the baseline. The targets and source scope above likewise had to be filled
  // before skill and origin are moved.
  prepared.source = *stored ? **stored : unchecked_source(*origin);
  prepared.baseline = {std::move(*skill), std::move(**origin), std::move(*stored)};
  return prepared;
}

// Returns while the check is still Running, with no provider call made yet, so it uses the
// ordinary save rather than the unflushed one of store_awaited_start.
std::expected<void, SkillsError> SkillsFeature::start_source_check(const PreparedSkillSourceCheck& prepared) const {
  if (!source_operations_) return std::unexpected(SkillsError::state(operations_unavailable));
  ORVANE_TRY_VOID(support::state_step(source_operations_->save_source_operation(prepared.operation)));
  return {};
}

base::Result<catalog::port::OperationResult<ContentSourceSnapshot>, SkillsError> SkillsFeature::check_source(
    std::string_view center_id) const {
  ORVANE_TRY(prepared, prepare_source_check(center_id));
  // The control is passed by reference through the whole chain, and this local outlives it because
  // the check completes within the call.
  source_check::ImmediateSourceCheckControl control;
  return start_and_execute_source_check(std::move(*prepared), control);
}

base::Result<catalog::port::OperationResult<ContentSourceSnapshot>, SkillsError>
SkillsFeature::start_and_execute_source_check(PreparedSkillSourceCheck prepared,
                                              SkillSourceCheckControl& control) const {
  // One after the other on this thread: the store does not wait for the disk, so asking the
  // provider on another thread meanwhile would only add that thread's start and wake-up.
  ORVANE_TRY_VOID(store_awaited_start(source_operations_.get(), prepared));
  return execute_source_check(std::move(prepared), control);
}

// Distinguishes a provider that is not registered from one that is registered but reports itself
// unavailable; the latter passes on the provider's own code and message, which can end up as the
// stored reason code of a failed check.
std::expected<std::shared_ptr<source_contracts::SourceProviderCapability>, SkillsError> SkillsFeature::source_provider(
    const StoredContentOrigin& origin) const {
  const auto found = source_providers_.find(origin.source.provider_id);
  if (found == source_providers_.end())
    return std::unexpected(
        support::unavailable("provider_not_found", "Source Provider was not found: " + origin.source.provider_id));
  // Kept in a local so that the pointer taken from its availability stays valid while code and
  // message are read.
  const auto descriptor = found->second->descriptor();
  if (const auto* unavailable = descriptor.availability.unavailability())
    return std::unexpected(support::unavailable(unavailable->code, unavailable->message));
  return found->second;
}

std::expected<source_contracts::ProviderMemberCheckResult, SkillsError> SkillsFeature::refresh_origin(
    const StoredContentOrigin& origin, const source_contracts::SourceCancellationToken& cancellation) const {
  // Looked up even when source_checker_ will do the work, so a missing or unavailable provider
  // fails the same way on both routes.
  ORVANE_TRY(provider, source_provider(origin));
  const source_contracts::ProviderMemberCheckRequest request{support::known_source(origin), origin.item.relative_path};
  // The checker, when present, addresses the provider by id; otherwise the provider found above is
  // called directly. Both get the same request and cancellation token.
  ORVANE_TRY(checked, source_checker_ ? source_checker_->check_member(provider_id(origin), request, cancellation)
                                      : (*provider)->check_member(request, cancellation));
  // A missing member leaves here as an error with the code "source_removed". conclude_source_check
  // recognises that code and turns it back into a normal result, so the two strings must stay
  // equal.
  if (std::holds_alternative<source_contracts::ProviderMemberCheckResult::Missing>(checked->value))
    return std::unexpected(support::unavailable("source_removed", "Associated source member no longer exists"));
  return std::move(*checked);
}

// Reads the member's content and accepts it only if its hash equals the one expected, whichever of
// the two forms the provider delivers. Bytes that changed since the check end as
// "source_check_stale" instead of being returned.
auto SkillsFeature::read_checked_source(const StoredContentOrigin& origin,
                                        std::string_view expected_content_hash) const
    -> std::expected<SourceContent, SkillsError> {
  ORVANE_TRY(provider, source_provider(origin));
  source_contracts::ProviderReadRequest request;
  request.source = support::known_source(origin);
  request.item_id = origin.item_id;
  request.name = origin.item.name;
  request.kind = origin.item_kind;
  request.relative_path = origin.item.relative_path;
  request.expected_content_hash = std::string(expected_content_hash);
  request.read_token = origin.item.read_token;
  // The caller has no way to cancel this read; the token exists only because the calls require
  // one.
  const source_contracts::SourceCancellationToken never_cancelled;
  const auto stale = [] {
    return std::unexpected(support::unavailable("source_check_stale", "Source bytes do not match the checked content"));
  };
  ORVANE_TRY(named, source_checker_
                        ? source_checker_->read_member_files(provider_id(origin), request, never_cancelled)
                        : (*provider)->read_files(request, never_cancelled));
  // An empty optional is not an error: it means the member was not delivered as named files, and
  // the whole bundle is read below instead. A failed call has already returned above and does not
  // fall back.
  if (*named) {
    if ((*named)->content_hash() != expected_content_hash) return stale();
    return SourceContent(std::move(**named));
  }
  ORVANE_TRY(bundle, source_checker_ ? source_checker_->read_member(provider_id(origin), request, never_cancelled)
                                     : (*provider)->read(request, never_cancelled));
  if (bundle->content_hash() != expected_content_hash) return stale();
  return SourceContent(std::move(*bundle));
}

// Compares the caller's values with the stored check and recomputes the confirmation from the
// skill's present artifact hash. If a check was confirmed for artifact A and the skill now has
// artifact B, the confirmation differs even though revision and content hash still match. A stored
// check lacking revision or hash does not match either.
std::expected<void, SkillsError> SkillsFeature::validate_checked_source(const model::CenterSnapshot& skill,
                                                                        const ContentSourceSnapshot& stored,
                                                                        std::string_view confirmation,
                                                                        std::string_view source_revision,
                                                                        std::string_view content_hash) const {
  const bool same = stored.source_revision == source_revision && stored.observed_content_hash == content_hash &&
                    support::source_confirmation(skill.id, skill.artifact_hash, source_revision, content_hash) ==
                        confirmation;
  if (!same) return std::unexpected(support::unavailable("source_check_stale", "Source changed after it was checked"));
  return {};
}

base::Result<catalog::port::OperationResult<ContentSourceSnapshot>, SkillsError> SkillsFeature::execute_source_check(
    PreparedSkillSourceCheck prepared, SkillSourceCheckControl& control) const {
  // Must be its own statement: the next one moves prepared away, and origin and token are read
  // from it here.
  auto refreshed = refresh_origin(prepared.baseline.origin, prepared.cancellation);
  return conclude_source_check(std::move(prepared), control, std::move(refreshed));
}

// Turns the provider's answer into a snapshot and an operation end, then stores both. With a
// commit session they go in together; after a cancellation, or when no session could be opened,
// only the operation's end is saved. snapshot and error may both be set, since a failed check is
// itself worth storing for the skill.
base::Result<catalog::port::OperationResult<ContentSourceSnapshot>, SkillsError> SkillsFeature::conclude_source_check(
    PreparedSkillSourceCheck prepared, SkillSourceCheckControl& control,
    std::expected<source_contracts::ProviderMemberCheckResult, SkillsError> refreshed) const {
  // These references point into prepared.baseline, so only prepared.operation may be moved out
  // before the function ends.
  const auto& baseline = prepared.baseline;
  const std::string& artifact_hash = baseline.center.artifact_hash;
  ContentSourceSnapshot observed;
  observed.source_id = baseline.origin.source.id;
  observed.source_name = baseline.origin.source.name;
  observed.checked_artifact_hash = artifact_hash;
  observed.checked_at = support::unix_timestamp();

  std::optional<ContentSourceSnapshot> snapshot;
  std::optional<SkillsError> error;
  // The code is copied before the failure is moved into error. Revision and hash already set in
  // observed are kept.
  const auto fail_with = [&](SkillsError failure) {
    observed.state = ContentSourceState::Failed;
    observed.reason_code = std::string(failure.code());
    error = std::move(failure);
  };
  // Removal is a finding, not a failure: error stays empty, so the operation ends as a completed
  // check with the state SourceRemoved.
  if (!refreshed && refreshed.error().code() == "source_removed") {
    observed.state = ContentSourceState::SourceRemoved;
    observed.reason_code = "source_removed";
  } else if (!refreshed) {
    fail_with(std::move(refreshed.error()));
  } else {
    const auto& present = std::get<source_contracts::ProviderMemberCheckResult::Present>(refreshed->value);
    observed.source_revision = present.snapshot.revision;
    observed.observed_content_hash = present.member.content_hash;
    // Without a hash nothing can be compared, so the check fails, though the revision seen is
    // still recorded.
    if (!present.member.content_hash) {
      fail_with(support::unavailable("source_check_incomplete", "Source check did not return a content hash"));
    } else if (*present.member.content_hash == artifact_hash) {
      observed.state = ContentSourceState::Unchanged;
    } else {
      // The confirmation binds skill, library artifact, source revision and source hash;
      // validate_checked_source rebuilds it from the same four values. With library hash A and
      // source hash B the state is UpdateAvailable, with A on both sides Unchanged and no
      // confirmation.
      observed.state = ContentSourceState::UpdateAvailable;
      observed.confirmation = support::source_confirmation(baseline.center.id, artifact_hash, present.snapshot.revision,
                                                           *present.member.content_hash);
    }
  }
  snapshot = std::move(observed);

  std::unique_ptr<catalog::source_check::SourceCheckCommitSession> session;
  // A cancelled check learned nothing about the source, so no session is opened and the skill's
  // earlier check is left as it is.
  if (error && is_cancellation(*error)) {
    snapshot.reset();
  } else {
    if (!source_check_commit_) return std::unexpected(SkillsError::state("source check commit port is unavailable"));
    auto begun = source_check_commit_->begin_source_check_commit(baseline);
    if (!begun) {
      // The finding belongs to a baseline the session did not accept, so it is dropped and the
      // error takes its place.
      snapshot.reset();
      error = SkillsError::source_check(std::move(begun.error()));
    } else {
      session = std::move(*begun);
    }
  }

  if (session) {
    if (!error) {
      // The library content is hashed only now, with the session open, because it may have changed
      // while the provider was being asked. It is skipped when the check has already failed.
      auto current = catalog_->skill_content_hash(baseline.center);
      std::optional<SkillsError> unreadable;
      if (!current) unreadable = support::state_error(current.error());
      else if (!*current) unreadable = support::unavailable("center_content_missing", "Center content is missing");
      if (unreadable) {
        // The provider's answer is kept in the snapshot, but without a readable library copy the
        // comparison means nothing, so the state becomes Failed and the confirmation is withdrawn.
        snapshot->state = ContentSourceState::Failed;
        snapshot->reason_code = std::string(unreadable->code());
        snapshot->confirmation.reset();
        error = std::move(*unreadable);
      } else if (**current != artifact_hash && snapshot->source_revision && snapshot->observed_content_hash) {
        // The library copy was edited in place: the update cannot be taken in before the edits are saved.
        snapshot->state = ContentSourceState::UpdateAvailable;
        // This also overrides Unchanged: with recorded hash A, source hash A and library content
        // C, the result is still UpdateAvailable with this reason. Dropping the confirmation keeps
        // validate_checked_source from accepting it. A removed source has no revision or hash and
        // keeps its state.
        snapshot->reason_code = "source_sync_conflict";
        snapshot->confirmation.reset();
      }
    }
    // Last chance to stop before anything is written. A gate error and a plain false both drop the
    // snapshot, yet the commit below still runs so that the operation does not stay Running.
    auto gate = control.before_commit();
    if (!gate) {
      snapshot.reset();
      error = base::caused_by(SkillsError::state("source check commit gate failed: " + gate.error().message()),
                              gate.error());
    } else if (!*gate) {
      snapshot.reset();
      error = support::unavailable("cancelled", "source operation cancelled");
    }
    // The error is copied, not moved, because it is returned to the caller after the commit.
    source_check::CheckOutcome outcome =
        error ? source_check::CheckOutcome(std::unexpected(*error)) : source_check::CheckOutcome(snapshot);
    // The operation's end must be set before the commit, which writes it along with the snapshot.
    // An empty snapshot is passed on as such after a refused gate.
    source_check::set_check_terminal(prepared.operation, outcome);
    ORVANE_TRY_VOID(session->commit(snapshot, prepared.operation));
    // The session is closed before the control hears of the end. If the commit fails, the function
    // has returned already and finish is not called.
    session.reset();
    (void)control.finish(prepared.operation.state, prepared.operation.diagnostics);
    // A failed check reaches the caller as an error even though its Failed snapshot has just been
    // stored.
    if (error) return std::unexpected(std::move(*error));
    return source_check::ObservedSourceCheck{std::move(snapshot)}.into_result(std::move(prepared.operation));
  }

  // Nothing to store for the skill: only the operation's end is recorded.
  source_check::CheckOutcome outcome =
      error ? source_check::CheckOutcome(std::unexpected(*error)) : source_check::CheckOutcome(std::nullopt);
  source_check::set_check_terminal(prepared.operation, outcome);
  if (!source_operations_) return std::unexpected(SkillsError::state(operations_unavailable));
  // Uses the ordinary save: no session commit follows that could carry this row to the disk.
  ORVANE_TRY_VOID(support::state_step(source_operations_->save_source_operation(prepared.operation)));
  (void)control.finish(prepared.operation.state, prepared.operation.diagnostics);
  // Here the error travels inside the outcome, together with the finished operation, rather than
  // being returned directly.
  return source_check::ObservedSourceCheck{std::move(outcome)}.into_result(std::move(prepared.operation));
}

}  // namespace orvane::skills
