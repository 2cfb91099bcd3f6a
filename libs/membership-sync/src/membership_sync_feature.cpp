// The local half of sync: backups, import planning, protection and the applies.

#include "orvane/membership-sync/membership_sync_feature.hpp"

#include <set>
#include <utility>

#include "device_obstacles.hpp"
#include "orvane/base/try.hpp"
#include "orvane/snapshot-format/codec.hpp"
#include "orvane/snapshot-format/digest.hpp"
#include "orvane/snapshot-format/paths.hpp"
#include "orvane/snapshot-format/stored_bytes.hpp"

namespace orvane::membership_sync {
namespace {

namespace fs = std::filesystem;
namespace model = snapshot_format::model;
using sync_contracts::SnapshotFileTree;
using sync_contracts::SnapshotImportProtectionReceipt;
using ApplyKind = SnapshotApplyError::Kind;
using BaselineKind = sync_contracts::SnapshotBaselineError::Kind;

SnapshotApplyError stale() { return ApplyKind::Stale; }

// A snapshot that does not decode refuses the apply, naming the format's error.
constexpr auto invalid_for_apply = [](const snapshot_format::SnapshotError& error) {
  return SnapshotApplyError::snapshot_invalid(error);
};

// The capture names the library's member files; the sync's merges and its repository read them
// where they are, a piece at a time.
std::expected<SnapshotFileTree, SnapshotSyncApplyError> captured_tree(MembershipSyncFeature::LibraryRead tree) {
  // The early return turns a capture error into the sync's apply error, which lets both
  // capture_for_sync overloads share this step.
  ORVANE_TRY(captured, std::move(tree));
  return std::move(*captured);
}

// The account's lease for one guarded step.
std::expected<std::unique_ptr<account_contracts::AccountAccessLease>, SnapshotSyncApplyError> lease(
    const AccountGuard& guard) {
  // The lease lives as long as the returned pointer. Callers keep it in a local until they return,
  // so the guarded work happens while it is held.
  ORVANE_TRY(held, guard.authority->guard_access(guard.access));
  return std::move(*held);
}

}  // namespace

std::expected<fs::path, SnapshotBackupError> backup::destination(const sync_contracts::SnapshotBackupFolder& folder) {
  // Refuses both separators on every platform, since "a\b" is a single name on POSIX but two
  // components on Windows. The result is therefore one entry directly under the chosen parent.
  if (folder.name.find_first_of("/\\") != std::string::npos)
    return std::unexpected(SnapshotBackupError::Kind::FolderInvalid);
  if (!snapshot_format::paths::path(folder.name)) return std::unexpected(SnapshotBackupError::Kind::FolderInvalid);
  return folder.parent / folder.name;
}

MembershipSyncFeature::MembershipSyncFeature(MembershipSyncPorts ports) : ports_(std::move(ports)) {}

// Consumes the object it is called on and returns it with the port set, as in
// std::move(feature).with_sync_application(apply). Without that port submit_sync answers
// StateFailed, while backups and imports do not use it.
MembershipSyncFeature MembershipSyncFeature::with_sync_application(
    std::shared_ptr<sync_contracts::AccountSnapshotSyncApply> apply) && {
  sync_application_ = std::move(apply);
  return std::move(*this);
}

// Captures the library and encodes it as files. Each call captures anew, which is what lets the
// applies detect a change by comparing digests.
std::expected<SnapshotFileTree, SnapshotCaptureError> MembershipSyncFeature::snapshot_tree() const {
  ORVANE_TRY(snapshot, ports_.capture->capture_account_snapshot(*ports_.exporter));
  return base::failure_as(snapshot_format::encode_snapshot(std::move(*snapshot)),
                          SnapshotCaptureError::snapshot_invalid);
}

// Plans an import against the library as it is now. The local digest kept in the preview is the
// reference point: the applies capture again and refuse when the library no longer matches it.
std::expected<PreparedSnapshotImport, SnapshotBackupError> MembershipSyncFeature::prepare_snapshot_import(
    const model::AccountSnapshot& target, const SnapshotSourceMappings& mappings, const ReadTreeDigest* read) const {
  ORVANE_TRY_VOID(target.validate());
  // A mapping for a source the target does not contain refuses the whole request instead of being
  // ignored, so a mistyped key cannot pass unnoticed.
  for (const auto& [key, mapping] : mappings)
    if (!target.sources.contains(key)) return std::unexpected(SnapshotBackupError::Kind::SourceMappingInvalid);
  ORVANE_TRY(local, ports_.capture->capture_account_snapshot(*ports_.exporter));
  ORVANE_TRY(preview, preview_snapshot_import(*local, target, read));

  PreparedSnapshotImport prepared{std::move(*preview), target, {}};
  // Without a session the import's own planning says what is wrong; the preview names nothing.
  if (ports_.planner)
    if (auto session = ports_.planner->begin(); session)
      prepared.preview.device_obstacles = device_obstacles(*local, target, **session);
  for (const auto& [key, source] : target.sources) {
    // The restorer receives a string_view into this string, so it has to stay alive across the
    // call. It is empty when the user chose no folder for the source.
    std::optional<std::string> mapping;
    if (auto chosen = mappings.find(key); chosen != mappings.end()) mapping = chosen->second.string();
    auto restored = ports_.restorer->restore_source_configuration(
        source.object, key, mapping ? std::optional<std::string_view>(*mapping) : std::nullopt);
    if (restored) {
      prepared.sources[key] = {std::move(*restored)};
    } else {
      // One source that cannot be restored does not fail the import. Its code goes into the
      // preview, where the user sees it, and into the prepared sources as Deferred, so each target
      // source has an entry for the apply. Both feed the confirmation token.
      const std::string code(restored.error().code());
      prepared.preview.source_problems.push_back({key, source.object.provider_id, code});
      prepared.sources[key] = {sync_contracts::PreparedSourceConfiguration::Deferred{code}};
    }
  }
  return prepared;
}

std::expected<sync_contracts::SnapshotExportReceipt, SnapshotBackupError> MembershipSyncFeature::export_backup_folder(
    const sync_contracts::SnapshotBackupFolder& folder) const {
  ORVANE_TRY(destination, backup::destination(folder));
  return export_backup(*destination);
}

std::expected<sync_contracts::SnapshotExportReceipt, SnapshotBackupError> MembershipSyncFeature::export_backup(
    const fs::path& destination) const {
  ORVANE_TRY(tree, snapshot_tree());
  ORVANE_TRY(library_roots, ports_.capture->snapshot_backup_roots());
  // The library's own roots come first and those of the device session are appended; write_export
  // receives the combined list along with the destination.
  std::vector<fs::path> roots(library_roots->begin(), library_roots->end());
  {
    // The inner block ends the session before the export is written, as just its roots are needed.
    ORVANE_TRY(session, ports_.planner->begin());
    for (auto& root : (*session)->backup_roots()) roots.push_back(std::move(root));
  }
  ORVANE_TRY(receipt, ports_.directory->write_export(destination, *tree, roots));
  return std::move(*receipt);
}

std::expected<model::AccountSnapshot, SnapshotBackupError> MembershipSyncFeature::read_backup(
    const fs::path& folder) const {
  ORVANE_TRY(tree, ports_.directory->read_export(folder));
  ORVANE_TRY(snapshot, snapshot_format::decode_snapshot(std::move(*tree)));
  return std::move(*snapshot);
}

std::expected<PreparedSnapshotImport, SnapshotBackupError> MembershipSyncFeature::prepare_backup_import(
    const fs::path& folder, const SnapshotSourceMappings& mappings) const {
  // The backup's files are read once, as the digest of the tree they lie in is taken.
  ORVANE_TRY(read, ports_.directory->read_digested_export(folder));
  // Must be computed before the next step moves the tree away. Paired with the digest taken while
  // reading, it lets preview_snapshot_import reuse that digest when the target encodes back to the
  // same named files.
  const ReadTreeDigest digest{snapshot_format::named_files_digest(read->tree), std::move(read->digest)};
  ORVANE_TRY(target, snapshot_format::decode_snapshot(std::move(read->tree)));
  return prepare_snapshot_import(*target, mappings, &digest);
}

// Plans the import again from the folder instead of keeping the earlier preview. If the backup,
// the library or the prepared sources changed since in a way the preview shows, the new token
// differs from the confirmation and nothing is applied.
std::expected<sync_contracts::ProtectedSnapshotImportReceipt, SnapshotBackupError> MembershipSyncFeature::import_backup(
    const sync_contracts::SnapshotBackupImportRequest& request) const {
  std::optional<fs::path> protection;
  if (const auto* local = std::get_if<sync_contracts::SnapshotBackupProtectionChoice::LocalBackup>(
          &request.protection.value)) {
    // Resolved before the backup is read, so an unusable folder name fails early.
    ORVANE_TRY(destination, backup::destination(local->folder));
    protection = std::move(*destination);
  }
  ORVANE_TRY(prepared, prepare_backup_import(request.source, request.mappings));
  return apply_prepared_import(*prepared, request.confirmation, protection);
}

std::expected<std::unique_ptr<sync_contracts::SnapshotSourceOperationGuard>, SnapshotApplyError>
MembershipSyncFeature::source_boundary(const model::AccountSnapshot& local, const model::AccountSnapshot& target) const {
  // Gathers the providers of both sides, because an import can remove local sources as well as add
  // new ones. The set drops duplicates: three sources of one provider ask for it once.
  std::set<source_contracts::SourceProviderId> providers;
  for (const auto* snapshot : {&local, &target})
    for (const auto& [key, source] : snapshot->sources) {
      auto id = source_contracts::SourceProviderId::create(source.object.provider_id);
      if (!id) return std::unexpected(ApplyKind::SourceOperationsUnavailable);
      providers.insert(std::move(*id));
    }
  auto guard = ports_.boundary->acquire_import_boundary(providers);
  if (!guard) return std::unexpected(ApplyKind::SourceOperationsUnavailable);
  return std::move(*guard);
}

// Goes from checks to effects: the token, the target's files and the library are verified first,
// then the protection is written, and the library is changed last. A refusal by one of those
// checks leaves no backup behind.
std::expected<sync_contracts::ProtectedSnapshotImportReceipt, SnapshotBackupError>
MembershipSyncFeature::apply_prepared_import(const PreparedSnapshotImport& prepared, std::string_view confirmation,
                                             const std::optional<fs::path>& protection) const {
  // Recomputed from the prepared import itself, so a confirmation given for one preview does not
  // apply another.
  ORVANE_TRY(token, snapshot_import_confirmation(prepared.preview, prepared.sources));
  if (*token != confirmation) return std::unexpected(SnapshotBackupError::Kind::ConfirmationRequired);
  // The preview digested these files: unchanged since, they still have its digest (their bytes
  // are checked against their hashes once more as they are copied, and the written library
  // against that digest before the commit).
  if (!snapshot_format::stored_files_unchanged(prepared.target)) return std::unexpected(stale());
  std::string target_digest = prepared.preview.target_digest;

  // This first capture just tells which local providers need guarding.
  ORVANE_TRY(local, ports_.capture->capture_account_snapshot(*ports_.exporter));
  ORVANE_TRY(guard, source_boundary(*local, prepared.target));
  // Captured again now that the guard is held, so the comparison sees the library as it stands
  // with source operations held off. The same tree is then what the backup stores.
  ORVANE_TRY(tree, snapshot_tree());
  if (snapshot_format::snapshot_digest(*tree) != prepared.preview.local_digest) return std::unexpected(stale());

  ORVANE_TRY(session, ports_.planner->begin());
  ORVANE_TRY(receipt, protect_import(protection, *tree, **session));
  const sync_contracts::SnapshotImportPlan plan{prepared.preview.local_digest, prepared.target, prepared.sources,
                                                std::move(target_digest)};
  auto imported = ports_.apply->apply_account_snapshot(plan, *ports_.exporter, **session);
  // The protection is already written at this point, so the error carries its receipt and the
  // caller can tell the user where the backup lies.
  if (!imported) return std::unexpected(SnapshotBackupError::protected_apply(*receipt, imported.error()));
  return sync_contracts::ProtectedSnapshotImportReceipt{std::move(*imported), prepared.preview.source_problems,
                                                         std::move(*receipt)};
}

std::expected<SnapshotImportProtectionReceipt, SnapshotBackupError> MembershipSyncFeature::protect_import(
    const std::optional<fs::path>& protection, const SnapshotFileTree& tree,
    const sync_contracts::SnapshotDeviceSession& session) const {
  // Without a destination nothing is written; the receipt records that the user chose to overwrite
  // directly.
  if (!protection) return SnapshotImportProtectionReceipt{SnapshotImportProtectionReceipt::DirectOverwrite{}};
  ORVANE_TRY(library_roots, ports_.capture->snapshot_backup_roots());
  std::vector<fs::path> roots(library_roots->begin(), library_roots->end());
  for (auto& root : session.backup_roots()) roots.push_back(std::move(root));
  ORVANE_TRY(backup, ports_.directory->write_export(*protection, tree, roots));
  return SnapshotImportProtectionReceipt{SnapshotImportProtectionReceipt::LocalBackup{*protection, std::move(*backup)}};
}

std::expected<SnapshotFileTree, SnapshotSyncApplyError> MembershipSyncFeature::capture_for_sync(
    const AccountGuard& guard) const {
  ORVANE_TRY(held, lease(guard));
  return captured_tree(snapshot_tree());
}

std::expected<SnapshotFileTree, SnapshotSyncApplyError> MembershipSyncFeature::capture_for_sync(
    const AccountGuard& guard, std::future<LibraryRead> read_ahead) const {
  // The lease comes first: if it is refused, the result of the read is not used.
  ORVANE_TRY(held, lease(guard));
  // Waits for the read to finish. A future gives its result once, which is why it is taken by
  // value.
  return captured_tree(read_ahead.get());
}

std::expected<AppliedSyncState, SnapshotSyncApplyError> MembershipSyncFeature::apply_for_account(
    const AccountGuard& guard, std::string_view expected_local_digest, const SnapshotFileTree& tree,
    const std::optional<sync_contracts::SnapshotSyncBaseline>& previous,
    const sync_contracts::SnapshotSyncBaseline& baseline) const {
  ORVANE_TRY(held, lease(guard));
  // The baseline has to belong to the account whose lease is held; otherwise one account's state
  // would be recorded under another.
  if (baseline.binding.account_id != guard.access.account_id) return std::unexpected(BaselineKind::Stale);
  return apply_confirmed_sync(expected_local_digest, tree, previous, baseline);
}

// The apply without a user's review, so it checks more itself: an earlier baseline must exist, the
// tree must be the one the new baseline names, and the library must still have the digest the
// caller started from.
std::expected<AppliedSyncState, SnapshotSyncApplyError> MembershipSyncFeature::apply_confirmed_sync(
    std::string_view expected_local_digest, const SnapshotFileTree& tree,
    const std::optional<sync_contracts::SnapshotSyncBaseline>& previous,
    const sync_contracts::SnapshotSyncBaseline& baseline) const {
  if (!previous) return std::unexpected(BaselineKind::Stale);
  ORVANE_TRY_VOID(baseline.validate());
  // The baseline is stored as the description of this tree. With another digest in it, later
  // passes would compare against a state the library was not given.
  if (snapshot_format::snapshot_digest(tree) != baseline.accepted.snapshot_digest)
    return std::unexpected(BaselineKind::Invalid);
  ORVANE_TRY(target, base::failure_as(snapshot_format::decode_snapshot(tree), invalid_for_apply));
  // No source mappings are passed, as there is no user here to choose folders.
  ORVANE_TRY(prepared, prepare_snapshot_import(*target, {}));
  if (prepared->preview.local_digest != expected_local_digest) return std::unexpected(stale());
  return submit_sync({std::move(*prepared), tree, baseline, previous});
}

// The import was planned during the review and is not planned again here; submit_sync compares the
// library with the digest that plan was made from.
std::expected<AppliedSyncState, SnapshotSyncApplyError> MembershipSyncFeature::apply_reviewed_sync(
    const AccountGuard& guard, const SnapshotSyncApplyRequest& request) const {
  ORVANE_TRY(held, lease(guard));
  if (request.baseline.binding.account_id != guard.access.account_id) return std::unexpected(BaselineKind::Stale);
  return submit_sync(request);
}

// The common last step of both sync applies. Callers hold the account lease, and this function
// adds the source guard and the device session, which stay alive until the apply has returned.
std::expected<AppliedSyncState, SnapshotSyncApplyError> MembershipSyncFeature::submit_sync(
    const SnapshotSyncApplyRequest& request) const {
  if (!sync_application_) return std::unexpected(ApplyKind::StateFailed);
  ORVANE_TRY(tree, snapshot_tree());
  if (snapshot_format::snapshot_digest(*tree) != request.prepared.preview.local_digest)
    return std::unexpected(stale());
  // Decodes the tree just compared instead of capturing once more, so the guarded providers belong
  // to exactly the state whose digest matched.
  ORVANE_TRY(current, base::failure_as(snapshot_format::decode_snapshot(*tree), invalid_for_apply));
  ORVANE_TRY(guard, source_boundary(*current, request.prepared.target));
  ORVANE_TRY(session, ports_.planner->begin());
  const sync_contracts::SnapshotSyncApplyPlan plan{
      {request.prepared.preview.local_digest, request.prepared.target, request.prepared.sources},
      request.baseline,
      request.previous,
      request.tree};
  // The plan carries the new baseline together with the previous one, so the port receives the
  // library change and its record in a single call.
  ORVANE_TRY(imported, sync_application_->apply_synchronized_snapshot(plan, *ports_.exporter, **session));
  return AppliedSyncState{std::move(*imported), request.baseline, std::nullopt};
}

std::expected<SnapshotImportProtectionReceipt, SnapshotSyncApplyError> MembershipSyncFeature::protect_history_restore(
    const AccountGuard& guard, std::string_view expected_local_digest,
    const std::optional<fs::path>& protection) const {
  ORVANE_TRY(held, lease(guard));
  ORVANE_TRY(tree, snapshot_tree());
  // Checked before writing, so the backup cannot hold a library other than the one reviewed. The
  // check also runs for a direct overwrite, where no folder is written.
  if (snapshot_format::snapshot_digest(*tree) != expected_local_digest) return std::unexpected(stale());
  ORVANE_TRY(session, ports_.planner->begin());
  ORVANE_TRY(receipt, protect_import(protection, *tree, **session));
  return std::move(*receipt);
}

}  // namespace orvane::membership_sync
