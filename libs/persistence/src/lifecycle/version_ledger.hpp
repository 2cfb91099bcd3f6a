#pragma once
// The version history of library skills as the library repository uses it: a commit of an
// artifact's files in the private version repository, and the skill's version ref
// (`refs/skills/<center id>`) moved only from the value it was recorded with.
//
// `GitVersionLedger` implements this over `git`; the library repository only drives it and
// never holds the database lock while it runs. Failures are store errors carrying their text (for
// example "version_ref_changed" when the ref no longer holds the expected value).

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/try.hpp"
#include "orvane/persistence/lifecycle/lifecycle_error.hpp"
#include "state/records/library_records.hpp"

namespace orvane::persistence::lifecycle::version_ledger {

using state::library::CenterSnapshot;
using state::library::PreparedIngestVersion;

struct PreparedVersion {
  // The skill's version ref before the new commit; none when the ref does not exist.
  std::optional<std::string> previous_ref;
  // The commit built for the artifact; none when no version was asked for.
  std::optional<PreparedIngestVersion> version;
};

// One new version of a batch: the commit of the artifact's files for the skill, parented on
// `parent_revision` or else the ref's current value.
struct VersionRequest {
  CenterSnapshot center;
  std::string artifact_hash;
  std::string reason;
  std::optional<std::string> parent_revision;
  // The caller has just published the artifact itself, from bytes checked against their digests
  // (or found the published copy sound): its bytes are not measured again.
  bool just_published = false;
};

// One ref move of a batch, as `finalize_version_ref` takes it.
struct VersionRefMove {
  std::string center_id;
  std::optional<std::string> expected_previous;
  std::optional<std::string> new_revision;
};

class VersionLedger {
public:
  virtual ~VersionLedger() = default;

  // Reads the skill's version ref. With `create_version` it also builds a commit of the
  // artifact's files whose parent is `parent_revision`, or else the ref's current value; the ref
  // itself does not move.
  virtual std::expected<PreparedVersion, LifecycleError> prepare_version(
      const std::filesystem::path& git_executable, const CenterSnapshot& center, std::string_view artifact_hash,
      std::string_view reason, bool create_version, const std::optional<std::string>& parent_revision) = 0;

  // Moves the ref from `expected_previous` to `new_revision`; nothing without a new revision.
  virtual std::expected<void, LifecycleError> finalize_version_ref(const std::filesystem::path& git_executable,
                                                                   std::string_view center_id,
                                                                   const std::optional<std::string>& expected_previous,
                                                                   const std::optional<std::string>& new_revision) = 0;

  // Puts the ref back from `new_revision` to `expected_previous` (removing it when there was
  // none); nothing when it already holds the previous value or there is no new revision.
  virtual std::expected<void, LifecycleError> rollback_version_ref(const std::filesystem::path& git_executable,
                                                                   std::string_view center_id,
                                                                   const std::optional<std::string>& expected_previous,
                                                                   const std::optional<std::string>& new_revision) = 0;

  // `prepare_version` with a new version for each request, in order; the first failure stops
  // the batch, and commits already written stay unreferenced. A ledger may write the whole
  // batch with a few git processes.
  virtual std::expected<std::vector<PreparedVersion>, LifecycleError> prepare_versions(
      const std::filesystem::path& git_executable, std::span<const VersionRequest> requests) {
    std::vector<PreparedVersion> prepared;
    for (const VersionRequest& request : requests) {
      ORVANE_TRY(version, prepare_version(git_executable, request.center, request.artifact_hash, request.reason, true,
                                          request.parent_revision));
      prepared.push_back(std::move(*version));
    }
    return prepared;
  }

  // `finalize_version_ref` for each move. A ledger that moves them in one transaction moves
  // none when one is refused.
  virtual std::expected<void, LifecycleError> finalize_version_refs(const std::filesystem::path& git_executable,
                                                                    std::span<const VersionRefMove> moves) {
    for (const VersionRefMove& move : moves) {
      auto moved = finalize_version_ref(git_executable, move.center_id, move.expected_previous, move.new_revision);
      if (!moved) return moved;
    }
    return {};
  }
};

}  // namespace orvane::persistence::lifecycle::version_ledger
