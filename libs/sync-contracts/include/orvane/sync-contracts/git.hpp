#pragma once
// Records of the local sync repository: a checked git revision, the cloud's acceptance of a
// snapshot, and the repository's error. Plain values.
//
// JSON: a revision is a string; an acceptance is written {"revision","snapshotDigest"} and read
// through its wire form, which may also carry "physicalBytes" and "acceptedAtUnixMicros"
// (unsigned integers or null, checked and dropped). Reader failures are `base::Error` values
// (see records.hpp); a revision that breaks the rule fails with the code and message
// "snapshot_git_revision_invalid".

#include <array>
#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "orvane/base/error.hpp"
#include "orvane/snapshot-format/snapshot_error.hpp"

namespace orvane::sync_contracts {

using snapshot_format::SnapshotError;

// Failures of the local sync repository. Displays as its code; the snapshot case shows the
// wrapped format code unchanged.
enum class SnapshotGitErrorKind : std::uint8_t {
  Busy,
  Unavailable,
  RepositoryInvalid,
  RevisionInvalid,
  TreeInvalid,
  ResourceLimit,
  HeadChanged,
  Cancelled,
  Snapshot,
};
class SnapshotGitError
    : public base::KindError<SnapshotGitError, SnapshotGitErrorKind, SnapshotError, SnapshotGitErrorKind::Snapshot> {
public:
  using KindError::KindError;
  static std::string_view kind_code(Kind kind);
  // The wrapped format error of the snapshot case.
  const std::optional<SnapshotError>& snapshot_error() const { return wrapped(); }
};

// A git object id: 40 or 64 lowercase hex digits, not all "0". Valid by construction; ordered
// and compared as its text.
class SnapshotGitRevision {
public:
  static std::expected<SnapshotGitRevision, SnapshotGitError> parse(std::string_view text);
  static std::expected<SnapshotGitRevision, SnapshotGitError> from(std::string&& text);
  // Whether `parse` takes the text, without making a revision of it.
  static bool is_valid_text(std::string_view text);

  const std::string& text() const { return text_; }

  friend auto operator<=>(const SnapshotGitRevision&, const SnapshotGitRevision&) = default;

private:
  explicit SnapshotGitRevision(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

// The cloud's record of an accepted snapshot. The digest is not checked here.
struct SnapshotAcceptance {
  SnapshotGitRevision revision;
  std::string snapshot_digest;

  friend bool operator==(const SnapshotAcceptance&, const SnapshotAcceptance&) = default;
};

inline constexpr std::string_view revision_invalid_code = "snapshot_git_revision_invalid";

nlohmann::ordered_json to_json(const SnapshotGitRevision& revision);
nlohmann::ordered_json to_json(const SnapshotAcceptance& acceptance);

std::expected<SnapshotGitRevision, base::Error> snapshot_git_revision_from_json(const nlohmann::json& value);
std::expected<SnapshotAcceptance, base::Error> snapshot_acceptance_from_json(const nlohmann::json& value);

}  // namespace orvane::sync_contracts
