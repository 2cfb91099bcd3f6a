// Taking a checked source update into the library, the source conflict that local edits raise,
// and saving those edits as the skill's content.

#include <algorithm>
#include <variant>

#include "orvane/base/try.hpp"
#include "orvane/skills/skills_feature.hpp"
#include "support.hpp"

namespace orvane::skills {
namespace {

using catalog::port::ContentSourceSnapshot;
using catalog::port::ContentSourceState;
using model::SourceConflictPreview;
using model::SourceConflictResolution;
using model::SourceConflictResolutionResult;

// The two reasons go to the catalog with a published bundle. The conflict code does double duty:
// it is the error that a blocked sync returns and the reason_code written into the stored check,
// by which update_source and preview_source_conflict recognise a conflict later. Changing its text
// would leave conflicts that are already stored unrecognised.
constexpr std::string_view source_sync_reason = "source_sync";
constexpr std::string_view center_changes_reason = "center_changes";
constexpr std::string_view sync_conflict_code = "source_sync_conflict";

// Every refusal that a new preview could settle carries this one code, so a caller tells the cases
// apart only by the message.
SkillsError conflict_stale(std::string_view message) { return support::unavailable("source_conflict_stale", message); }
SkillsError center_content_missing() { return support::unavailable("center_content_missing", "Center content is missing"); }

// A working copy that cannot be saved as it stands: the user mends the named entry, not the
// state. The reader's texts say which entry and why; an edit during the reading is retried.
SkillsError unsaved_working_copy(const catalog::CatalogError& failure) {
  const std::string_view text = failure.message();
  // Matched as substrings of the catalog's own wording, so the two must change together. A text
  // that is not listed here falls through to a plain state error, without the advice to mend the
  // entry.
  for (std::string_view held : {"center content contains a redirected path", "center content contains a special file",
                                "center content path is not UTF-8"}) {
    if (text.find(held) != std::string_view::npos)
      return support::unavailable("unsafe_content",
                                  std::string(text) + "; replace it with a regular file or remove it, then save again");
  }
  return support::state_error(failure);
}

// A save that met an edit of the working copy (while it was read, or between the reading and the
// recording) is retried: it changes nothing, and the next save records the edit.
SkillsError raced_save(SkillsError error) {
  // Only the generic code is looked at: an error that already has a specific one, such as
  // skill_manifest_missing or busy, keeps it even if its text happens to contain one of the
  // phrases below.
  if (error.code() != "state_failed") return error;
  const std::string_view text = error.detail();
  for (std::string_view raced :
       {"center content changed during observation", "center content changed before preservation"})
    if (text.find(raced) != std::string_view::npos)
      return SkillsError::operation("busy",
                                    std::string(text) + "; the working copy changed while it was saved, save again");
  return error;
}

// An empty optional means that no check is recorded, which is not a failure here. Each caller
// decides: update_source carries on, while sync_source and the conflict methods refuse.
std::expected<std::optional<ContentSourceSnapshot>, SkillsError> stored_check(const catalog::port::CatalogPort& catalog,
                                                                             std::string_view center_id) {
  ORVANE_TRY(stored, catalog.source_check(center_id));
  return std::move(*stored);
}

// The content hash of the library copy now.
std::expected<std::string, SkillsError> actual_content_hash(const catalog::port::CatalogPort& catalog,
                                                            const model::CenterSnapshot& skill) {
  ORVANE_TRY(current, catalog.skill_content_hash(skill));
  // An absent copy becomes an error, so callers always compare a real hash and never take missing
  // content for an edit.
  if (!*current) return std::unexpected(center_content_missing());
  return std::move(**current);
}

// The origin as the check just saw it. The saved source is as its last refresh left it, and a git
// source is read at its recorded commit: after a push that is the older commit, whose bytes are
// not the ones checked (a shallow cache may not even hold it). The member is read where it was
// checked instead, as a member check reads it.
catalog::port::StoredContentOrigin as_checked(catalog::port::StoredContentOrigin origin,
                                              const source_contracts::ProviderMemberCheckResult::Present& present) {
  // The source id is the one field of those known_source hands to a provider that stays as stored.
  // The origin is taken by value, so the caller's copy keeps its saved revision and token.
  auto& source = origin.source;
  source.provider_key = present.snapshot.provider_key;
  source.name = present.snapshot.name;
  source.locator = present.snapshot.locator;
  source.revision = present.snapshot.revision;
  source.provider_state = present.snapshot.provider_state;
  source.metadata = present.snapshot.metadata;
  origin.item.read_token = present.member.read_token;
  return origin;
}

// Used once the local edits are already recorded. The failure is put into the result instead of
// replacing it, so the caller still learns the operation id and the saved hash.
SourceConflictResolutionResult with_source_error(SourceConflictResolutionResult result, std::string_view code) {
  result.source_synced = false;
  result.source_error_code = std::string(code);
  result.source_error_message = std::string(code);
  return result;
}

}  // namespace

// Which token is expected depends on the stored check. With a conflict recorded it must be the
// preview's save_center_then_sync_confirmation; otherwise it is the confirmation of the available
// update, which sync_source compares.
std::expected<SourceConflictResolutionResult, SkillsError> SkillsFeature::update_source(
    std::string_view center_id, std::string_view confirmation) const {
  ORVANE_TRY(stored, stored_check(*catalog_, center_id));
  if (*stored && (*stored)->reason_code == sync_conflict_code)
    return resolve_source_conflict(center_id, SourceConflictResolution::SaveCenterThenSync, confirmation);
  // Read before the sync, because the result reports the hash the library held before the source
  // replaced it.
  ORVANE_TRY(skill, center_skill(*catalog_, center_id));
  ORVANE_TRY(synced, sync_source(center_id, confirmation));
  return SourceConflictResolutionResult{std::move(synced->operation_id), std::move(synced->affected), true, true,
                                        skill->artifact_hash, true, std::nullopt, std::nullopt};
}

// Publishes the source's content only if three things still hold: the stored check is the one the
// caller confirmed, the library copy has no unsaved edits, and the source still delivers what was
// checked. Everything up to the publish step leaves the skill's recorded version alone, though a
// detected edit does rewrite the stored check as a conflict.
std::expected<catalog::port::OperationResult<model::CenterSnapshot>, SkillsError> SkillsFeature::sync_source(
    std::string_view center_id, std::string_view confirmation) const {
  ORVANE_TRY(skill, center_skill(*catalog_, center_id));
  ORVANE_TRY_VOID(restore_missing_content(*skill));
  ORVANE_TRY(stored, stored_check(*catalog_, center_id));
  if (!*stored) return std::unexpected(support::unavailable("confirmation_required", "Check the source first"));
  const ContentSourceSnapshot& check = **stored;
  // The check must also have been made against the version recorded now. If the check was taken at
  // hash A and a save has since moved the skill to B, the confirmation still matches but the
  // update is refused.
  if (check.state != ContentSourceState::UpdateAvailable || check.confirmation != confirmation ||
      check.checked_artifact_hash != skill->artifact_hash)
    return std::unexpected(support::unavailable("source_check_stale", "Source check confirmation is missing or stale"));
  const auto git = git_executable();
  if (!git)
    return std::unexpected(
        support::unavailable("git_unavailable", "Git is required to save a recoverable version before updating"));
  // Looked at before the source is contacted, so a known local edit ends the call without the cost
  // of a refresh.
  ORVANE_TRY_VOID(ensure_source_sync_content_unchanged(*skill, check));
  ORVANE_TRY(origin, catalog_->skill_origin(center_id));
  if (!*origin) return std::unexpected(support::unavailable("source_not_associated", "Skill has no source association"));

  const source_contracts::SourceCancellationToken never_cancelled;
  ORVANE_TRY(refreshed, refresh_origin(**origin, never_cancelled));
  // std::get throws for any other alternative, so this relies on refresh_origin reporting a member
  // that is not present as an error. The references taken from here on point into `refreshed`,
  // which has to live until the synced record is filled.
  const auto& present = std::get<source_contracts::ProviderMemberCheckResult::Present>(refreshed->value);
  if (!present.member.content_hash)
    return std::unexpected(
        support::unavailable("source_check_incomplete", "Source check did not return a content hash"));
  const std::string& revision = present.snapshot.revision;
  const std::string& content_hash = *present.member.content_hash;
  ORVANE_TRY_VOID(validate_checked_source(*skill, check, confirmation, revision, content_hash));
  // The member is read with the expected hash at hand, from the place the refresh just saw and not
  // from the saved revision.
  ORVANE_TRY(bundle, read_checked_source(as_checked(**origin, present), content_hash));
  // Asked a second time because the refresh and the read take time. An edit made meanwhile would
  // otherwise be replaced by the source's files without having been saved as a version.
  ORVANE_TRY_VOID(ensure_source_sync_content_unchanged(*skill, check));

  // After publishing, library and source hold the same bytes, so both hashes are the source's.
  // Confirmation and reason code stay at their defaults, which also ends the use of the token just
  // spent.
  ContentSourceSnapshot synced;
  synced.state = ContentSourceState::Unchanged;
  synced.source_id = check.source_id;
  synced.source_name = check.source_name;
  synced.source_revision = revision;
  synced.checked_artifact_hash = content_hash;
  synced.observed_content_hash = content_hash;
  synced.checked_at = support::unix_timestamp();
  // The bundle is a variant; the generic lambda lets each of its forms reach its own
  // publish_skill_bundle overload.
  const auto publish = [&](const auto& content) {
    return catalog_->publish_skill_bundle(*skill, content, source_sync_reason, git, synced);
  };
  ORVANE_TRY(published, std::visit(publish, *bundle));
  return std::move(*published);
}

// Despite its name it also writes. When the copy's hash differs from the recorded one, it stores a
// conflict and then returns the conflict error, even though the write succeeded. If the write
// itself fails, that failure is returned instead.
std::expected<void, SkillsError> SkillsFeature::ensure_source_sync_content_unchanged(
    const model::CenterSnapshot& skill, const ContentSourceSnapshot& stored) const {
  ORVANE_TRY(actual, actual_content_hash(*catalog_, skill));
  if (*actual == skill.artifact_hash) return {};
  ContentSourceSnapshot conflict;
  conflict.state = ContentSourceState::UpdateAvailable;
  conflict.source_id = stored.source_id;
  conflict.source_name = stored.source_name;
  conflict.source_revision = stored.source_revision;
  // Say the recorded version is A, the edited copy B and the checked source C: the conflict stores
  // A here and C as the observed hash. B is not stored; preview_source_conflict hashes the copy
  // again, so later edits are taken into account.
  conflict.checked_artifact_hash = skill.artifact_hash;
  conflict.observed_content_hash = stored.observed_content_hash;
  conflict.reason_code = std::string(sync_conflict_code);
  conflict.checked_at = support::unix_timestamp();
  ORVANE_TRY_VOID(catalog_->save_source_check(skill.id, stored, conflict));
  return std::unexpected(
      support::unavailable(sync_conflict_code, "Center content must be saved before synchronizing"));
}

std::expected<std::vector<model::SourceConflictAffectedCenter>, SkillsError> SkillsFeature::affected_conflict_centers(
    std::string_view artifact_hash, std::string_view edited_hash) const {
  ORVANE_TRY(skills, catalog_->list_skills());
  std::vector<model::SourceConflictAffectedCenter> affected;
  for (const auto& skill : *skills) {
    // The recorded hash is compared first since it costs nothing, while the next step has to hash
    // the skill's files. A skill whose copy is missing is passed over, not reported as an error.
    if (skill.artifact_hash != artifact_hash) continue;
    // Only the skills whose own copy holds the edit: another skill of that artifact is not edited.
    ORVANE_TRY(seen, catalog_->skill_content_hash(skill));
    if (!*seen || **seen != edited_hash) continue;
    ORVANE_TRY(impact, catalog_->skill_removal_impact(skill.id));
    affected.push_back({skill.id, skill.name, std::move(impact->managed_entry_paths)});
  }
  return affected;
}

std::expected<SourceConflictPreview, SkillsError> SkillsFeature::preview_source_conflict(
    std::string_view center_id) const {
  ORVANE_TRY(skill, center_skill(*catalog_, center_id));
  ORVANE_TRY(stored, stored_check(*catalog_, center_id));
  constexpr std::string_view not_current = "Source conflict is no longer current";
  if (!*stored) return std::unexpected(conflict_stale(not_current));
  const ContentSourceSnapshot& check = **stored;
  // A check in state Failed still counts as long as it carries the conflict code, so a conflict is
  // not lost merely because of that state.
  const bool marked = check.state == ContentSourceState::UpdateAvailable || check.state == ContentSourceState::Failed;
  if (!marked || check.reason_code != sync_conflict_code || check.checked_artifact_hash != skill->artifact_hash)
    return std::unexpected(conflict_stale(not_current));
  ORVANE_TRY(actual, actual_content_hash(*catalog_, *skill));
  if (!check.source_revision) return std::unexpected(conflict_stale("Source conflict has no checked revision"));
  if (!check.observed_content_hash) return std::unexpected(conflict_stale("Source conflict has no checked content"));
  // Equal hashes mean the edits have been undone since the conflict was stored, so there is
  // nothing left to save or keep.
  if (*actual == skill->artifact_hash) return std::unexpected(conflict_stale(not_current));
  ORVANE_TRY(affected, affected_conflict_centers(skill->artifact_hash, *actual));
  // The tokens are digests of the preview, so the order of this list matters. Sorting by id gives
  // the same token however the catalog happens to list its skills.
  std::ranges::sort(*affected, {}, &model::SourceConflictAffectedCenter::center_id);

  SourceConflictPreview preview;
  preview.center_id = skill->id;
  preview.saved_artifact_hash = skill->artifact_hash;
  preview.actual_content_hash = std::move(*actual);
  preview.source_revision = *check.source_revision;
  preview.source_content_hash = *check.observed_content_hash;
  preview.affected_centers = std::move(*affected);
  preview.git_available = git_executable().has_value();
  // Computed last, when every fact is in place: a field set after this point would not be covered
  // by the tokens, and resolve_source_conflict would compare something other than what was shown.
  ORVANE_TRY(keep, support::source_conflict_confirmation(preview, SourceConflictResolution::KeepCenter));
  ORVANE_TRY(save, support::source_conflict_confirmation(preview, SourceConflictResolution::SaveCenterThenSync));
  preview.keep_center_confirmation = std::move(*keep);
  preview.save_center_then_sync_confirmation = std::move(*save);
  return preview;
}

std::expected<SourceConflictResolutionResult, SkillsError> SkillsFeature::resolve_source_conflict(
    std::string_view center_id, SourceConflictResolution resolution, std::string_view confirmation) const {
  ORVANE_TRY(skill, center_skill(*catalog_, center_id));
  ORVANE_TRY_VOID(restore_missing_content(*skill));
  // The preview is built afresh and its token compared with the caller's. A further edit, a
  // different source revision or another affected skill changes the digest, so a choice made on
  // old facts is refused.
  ORVANE_TRY(preview, preview_source_conflict(center_id));
  const std::string& token = resolution == SourceConflictResolution::KeepCenter
                                 ? preview->keep_center_confirmation
                                 : preview->save_center_then_sync_confirmation;
  if (token != confirmation) return std::unexpected(conflict_stale("Source conflict preview is stale"));
  const auto git = git_executable();
  // Only the choice that goes on to replace the content insists on Git. Keeping the center's
  // content proceeds without it, and version_recorded in the result tells whether a version was
  // made.
  if (resolution == SourceConflictResolution::SaveCenterThenSync && !git)
    return std::unexpected(support::unavailable("source_conflict_requires_git",
                                                "Git is required to save center changes before using the source"));
  ORVANE_TRY(stored, stored_check(*catalog_, center_id));
  if (!*stored) return std::unexpected(conflict_stale("Source conflict is no longer current"));

  catalog::port::SourceConflictPreservationRequest request;
  request.center_id = std::string(center_id);
  request.saved_artifact_hash = preview->saved_artifact_hash;
  request.actual_content_hash = preview->actual_content_hash;
  request.source_revision = preview->source_revision;
  request.source_content_hash = preview->source_content_hash;
  for (const auto& center : preview->affected_centers)
    request.centers.push_back({center.center_id, center.name, center.managed_entry_paths});
  // The check as just read is sent along with its successor. The pending check pairs the edited
  // hash, which becomes the saved content, with the same source revision and hash, so the sync
  // that may follow finds an update to confirm.
  request.expected_source_check = **stored;
  request.pending_source_check = source_check::pending_source_check(
      center_id, preview->actual_content_hash, preview->source_revision, preview->source_content_hash,
      (*stored)->source_id, (*stored)->source_name);
  request.git_executable = git;
  ORVANE_TRY(preserved, catalog_->preserve_source_conflict(request));

  SourceConflictResolutionResult saved{std::move(preserved->operation_id),
                                       std::move(preserved->affected),
                                       true,
                                       false,
                                       preview->actual_content_hash,
                                       preserved->version_recorded,
                                       std::nullopt,
                                       std::nullopt};
  if (resolution == SourceConflictResolution::KeepCenter) return saved;
  return finish_source_sync(center_id, *preview, std::move(saved));
}

// Returns a plain result and not an expected, since the edits are saved by now and a failing sync
// must not hide that.
SourceConflictResolutionResult SkillsFeature::finish_source_sync(std::string_view center_id,
                                                                 const SourceConflictPreview& preview,
                                                                 SourceConflictResolutionResult saved) const {
  if (preview.actual_content_hash == preview.source_content_hash) {
    // The saved edits already are the source's content: a fresh check confirms it.
    auto checked = check_source(center_id);
    if (!checked) return with_source_error(std::move(saved), checked.error().code());
    const ContentSourceSnapshot& check = checked->value;
    // Revision and hash must both be those of the preview. If the source has moved on in the
    // meantime, the edits stay saved but the result says the check is stale.
    if (check.state == ContentSourceState::Unchanged && check.observed_content_hash == preview.source_content_hash &&
        check.source_revision == preview.source_revision) {
      saved.source_synced = true;
      return saved;
    }
    return with_source_error(std::move(saved), "source_check_stale");
  }
  // With edits B and source C, the token is built over B, the revision and C. sync_source accepts
  // it only if the pending check stored with the edits carries the same confirmation.
  const std::string token = support::source_confirmation(center_id, preview.actual_content_hash,
                                                         preview.source_revision, preview.source_content_hash);
  auto synced = sync_source(center_id, token);
  if (!synced) return with_source_error(std::move(saved), synced.error().code());
  // The id now names the sync, while the affected list and the saved hash remain those of the
  // preservation.
  saved.operation_id = std::move(synced->operation_id);
  saved.source_synced = true;
  return saved;
}

std::expected<catalog::port::OperationResult<model::CenterSnapshot>, SkillsError> SkillsFeature::save_local_content(
    std::string_view center_id) const {
  auto saved = save_local_content_once(center_id);
  if (!saved) return std::unexpected(raced_save(std::move(saved).error()));
  return saved;
}

std::expected<catalog::port::OperationResult<model::CenterSnapshot>, SkillsError>
SkillsFeature::save_local_content_once(std::string_view center_id) const {
  ORVANE_TRY(skill, center_skill(*catalog_, center_id));
  ORVANE_TRY_VOID(restore_missing_content(*skill));
  // The files are named, not held: a working copy of any size is saved in bounded memory.
  auto bundle = catalog_->skill_content_files(*skill);
  if (!bundle) return std::unexpected(unsaved_working_copy(bundle.error()));
  if (!*bundle) return std::unexpected(center_content_missing());
  // A version without its manifest would no longer be a skill.
  const auto& files = (*bundle)->files;
  // Only an exact match at the top level counts: "docs/SKILL.md" or "skill.md" does not make the
  // copy a skill.
  if (std::none_of(files.begin(), files.end(), [](const auto& file) { return file.path == "SKILL.md"; }))
    return std::unexpected(support::unavailable(
        "skill_manifest_missing", "the working copy has no SKILL.md: " + ((*bundle)->root / "SKILL.md").string() +
                                      "; restore or rename it, then save again"));
  // No synced check goes along, unlike in sync_source, because these bytes come from the user and
  // not from the source.
  ORVANE_TRY(published,
             catalog_->publish_skill_bundle(*skill, **bundle, center_changes_reason, git_executable(), std::nullopt));
  return std::move(*published);
}

}  // namespace orvane::skills
