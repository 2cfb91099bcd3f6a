/*
 * Pins the error codes of the sync port and the limits of a commit description. An error is built
 * from a bare kind, through a factory that attaches details, or by wrapping a lower-level error. A
 * wrapped baseline or capture error keeps its own code, and the outer `kind()` tells where it came
 * from. A snapshot or provider error is instead put under an outer code and stays reachable
 * through an accessor. Code that matches on these strings depends on them staying as they are.
 */
#include <gtest/gtest.h>

#include "orvane/sync-contracts/port.hpp"

namespace orvane::sync_contracts {
namespace {

TEST(SyncPortErrors, CodesInDeclarationOrderAndWrappedCodesUnchanged) {
  using C = SnapshotCaptureError::Kind;
  const std::pair<C, const char*> capture[] = {
      {C::Busy, "busy"},
      {C::StateIncomplete, "state_incomplete"},
      {C::StateFailed, "state_failed"},
      {C::ContentUnavailable, "snapshot_content_unavailable"},
      {C::ContentNotSaved, "snapshot_content_not_saved"},
      {C::SourceConfigurationUnavailable, "snapshot_source_configuration_unavailable"},
      {C::SnapshotInvalid, "snapshot_invalid"},
  };
  for (auto [kind, code] : capture) EXPECT_EQ(SnapshotCaptureError(kind).message(), code);
  // The provider's own code sits in `details()`, below the outer capture code. The second overload
  // also records which provider failed.
  auto unavailable = SnapshotCaptureError::source_configuration_unavailable(
      source_contracts::SourceProviderError("provider_not_found", "saved source Provider is unavailable", false));
  EXPECT_EQ(unavailable.code(), "snapshot_source_configuration_unavailable");
  EXPECT_EQ(unavailable.details()->code(), "provider_not_found");
  auto named = SnapshotCaptureError::source_configuration_unavailable(
      "git", source_contracts::SourceProviderError("provider_not_found", "gone", false));
  EXPECT_EQ(named.provider_id(), "git");
  EXPECT_EQ(named.details()->code(), "provider_not_found");
  EXPECT_EQ(SnapshotCaptureError::content_unavailable("Review").skill_name(), "Review");
  EXPECT_EQ(SnapshotCaptureError::content_not_saved("Review").code(), "snapshot_content_not_saved");
  auto duplicate = SnapshotCaptureError::snapshot_invalid(snapshot_format::SnapshotError::carried("duplicate_portable_source"));
  EXPECT_EQ(duplicate.code(), "snapshot_invalid");
  EXPECT_EQ(duplicate.snapshot_error()->code(), "duplicate_portable_source");

  using A = SnapshotApplyError::Kind;
  // `Baseline` and `Capture` have no row: their code comes from the error they wrap, as checked
  // after the loop.
  const std::pair<A, const char*> apply[] = {
      {A::AgentOriginalRestoreRequired, "agent_original_restore_required"},
      {A::AgentExtensionInactive, "agent_extension_inactive"},
      {A::DeviceConflict, "snapshot_import_device_conflict"},
      {A::SourceOperationsUnavailable, "snapshot_import_source_operations_unavailable"},
      {A::Stale, "snapshot_import_stale"},
      {A::SourceMappingConflict, "snapshot_import_source_mapping_conflict"},
      {A::StateFailed, "state_failed"},
      {A::StateIncomplete, "state_incomplete"},
      {A::SnapshotInvalid, "snapshot_invalid"},
  };
  for (auto [kind, code] : apply) EXPECT_EQ(SnapshotApplyError(kind).message(), code);
  // Wrapping keeps two stale errors apart: a stale baseline reports `snapshot_baseline_stale`,
  // while `A::Stale` reports `snapshot_import_stale`.
  EXPECT_EQ(SnapshotApplyError(SnapshotBaselineError::Kind::Stale).code(), "snapshot_baseline_stale");
  EXPECT_EQ(SnapshotApplyError(SnapshotBaselineError::Kind::Stale).kind(), A::Baseline);
  EXPECT_EQ(SnapshotApplyError(SnapshotCaptureError(C::Busy)).code(), "busy");
  EXPECT_EQ(SnapshotApplyError(SnapshotCaptureError(C::Busy)).kind(), A::Capture);
  auto inactive = SnapshotApplyError::agent_extension_inactive({"codex"});
  EXPECT_EQ(inactive.code(), "agent_extension_inactive");
  EXPECT_EQ(inactive.agent_ids(), std::vector<std::string>{"codex"});
  // `code()` stays the general `snapshot_invalid`, and `detail()` gives the exact reason, taken
  // either from a plain string or from the code of a `SnapshotError`.
  auto incomplete = SnapshotApplyError::snapshot_invalid(std::string(incomplete_source_resolution));
  EXPECT_EQ(incomplete.code(), "snapshot_invalid");
  EXPECT_EQ(incomplete.detail(), "incomplete_source_resolution");
  EXPECT_EQ(SnapshotApplyError::snapshot_invalid(snapshot_format::SnapshotError::carried("unsafe_path")).detail(),
            "unsafe_path");

  using D = SnapshotDirectoryError::Kind;
  // An invalid backup has no row, because it is built below with a detail text or from a snapshot
  // error.
  const std::pair<D, const char*> directory[] = {
      {D::DestinationManaged, "snapshot_export_destination_managed"},
      {D::DestinationExists, "snapshot_export_destination_exists"},
      {D::StorageUnavailable, "snapshot_backup_storage_unavailable"},
  };
  for (auto [kind, code] : directory) EXPECT_EQ(SnapshotDirectoryError(kind).message(), code);
  auto manifest = SnapshotDirectoryError::backup_invalid("manifest digest differs");
  EXPECT_EQ(manifest.code(), "snapshot_backup_invalid");
  EXPECT_EQ(manifest.detail(), "manifest digest differs");
  // Converting a snapshot error yields the same code as `backup_invalid`, with the inner error
  // kept.
  SnapshotDirectoryError snapshot(snapshot_format::SnapshotError::carried("incomplete_snapshot"));
  EXPECT_EQ(snapshot.code(), "snapshot_backup_invalid");
  EXPECT_EQ(snapshot.snapshot_error()->code(), "incomplete_snapshot");
}

TEST(SnapshotCommitDescription, RequiresAShortMessageAndATimeAfterTheEpoch) {
  // Time 0 is accepted; -1 further down is refused, so the epoch itself counts as valid.
  EXPECT_TRUE((SnapshotCommitDescription{std::string(save_local_snapshot_message), 0}.is_valid()));
  // 1024 characters still pass and 1025 fail.
  EXPECT_TRUE((SnapshotCommitDescription{std::string(1024, 'm'), 1}.is_valid()));
  EXPECT_FALSE((SnapshotCommitDescription{std::string(1025, 'm'), 1}.is_valid()));
  EXPECT_FALSE((SnapshotCommitDescription{" \n\t", 1}.is_valid()));
  // The explicit length 3 matters: without it the string would end at the NUL and become a plain
  // "a", which wouldn't test the NUL at all.
  EXPECT_FALSE((SnapshotCommitDescription{std::string("a\0b", 3), 1}.is_valid()));
  EXPECT_FALSE((SnapshotCommitDescription{"message", -1}.is_valid()));
}

}  // namespace
}  // namespace orvane::sync_contracts
