#pragma once
// The version history of library skills as the library repository uses it: a commit of an
// artifact's files in the private version repository, and the skill's version ref
// (`refs/skills/<center id>`) moved only from the value it was recorded with.
//
// The lifecycle store implements this over `git`; the library repository only drives it and
// never holds the database lock while it runs. Failures are store errors carrying their text (for
// example "version_ref_changed" when the ref no longer holds the expected value).

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/persistence/persistence_error.hpp"
#include "orvane/persistence/repositories/library_records.hpp"

namespace orvane::persistence::library {

struct PreparedVersion {
  // The skill's version ref before the new commit; none when the ref does not exist.
  std::optional<std::string> previous_ref;
  // The commit built for the artifact; none when no version was asked for.
  std::optional<PreparedIngestVersion> version;
};

class VersionLedger {
public:
  virtual ~VersionLedger() = default;

  // Reads the skill's version ref. With `create_version` it also builds a commit of the
  // artifact's files whose parent is `parent_revision`, or else the ref's current value; the ref
  // itself does not move.
  virtual std::expected<PreparedVersion, StoreError> prepare_version(const std::filesystem::path& git_executable,
                                                                     const CenterSnapshot& center,
                                                                     std::string_view artifact_hash,
                                                                     std::string_view reason, bool create_version,
                                                                     const std::optional<std::string>& parent_revision) = 0;

  // Moves the ref from `expected_previous` to `new_revision`; nothing without a new revision.
  virtual std::expected<void, StoreError> finalize_version_ref(const std::filesystem::path& git_executable,
                                                               std::string_view center_id,
                                                               const std::optional<std::string>& expected_previous,
                                                               const std::optional<std::string>& new_revision) = 0;

  // Puts the ref back from `new_revision` to `expected_previous` (removing it when there was
  // none); nothing when it already holds the previous value or there is no new revision.
  virtual std::expected<void, StoreError> rollback_version_ref(const std::filesystem::path& git_executable,
                                                               std::string_view center_id,
                                                               const std::optional<std::string>& expected_previous,
                                                               const std::optional<std::string>& new_revision) = 0;
};

}  // namespace orvane::persistence::library
