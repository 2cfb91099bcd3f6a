#pragma once
// Fetch and push against the cloud repository: what a push publishes and the transport's error.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "orvane/sync-contracts/git.hpp"

namespace orvane::sync_contracts {

// Failures of network git operations. Displays as its code; the git case shows the wrapped
// local repository code unchanged.
class SnapshotGitTransferError {
public:
  enum class Kind : std::uint8_t {
    RemoteInvalid,
    TransferBusy,
    RemoteChanged,
    RemoteGenerationChanged,
    PushRejected,
    UploadDeferred,
    CapacityExceeded,
    TransferUnavailable,
    Git,
  };

  SnapshotGitTransferError(Kind kind) : kind_(kind) {}  // NOLINT: implicit on purpose
  SnapshotGitTransferError(SnapshotGitError error) : kind_(Kind::Git), git_(std::move(error)) {}  // NOLINT

  Kind kind() const { return kind_; }
  std::string_view code() const;
  std::string_view message() const { return code(); }
  const std::optional<SnapshotGitError>& git_error() const { return git_; }

  friend bool operator==(const SnapshotGitTransferError&, const SnapshotGitTransferError&) = default;

private:
  Kind kind_;
  std::optional<SnapshotGitError> git_;
};

struct SnapshotGitPush {
  // The local commit the cloud branch is to point at.
  SnapshotGitRevision candidate;
  // The cloud revision the push replaces; absent when the cloud branch is empty.
  std::optional<SnapshotGitRevision> expected;

  friend bool operator==(const SnapshotGitPush&, const SnapshotGitPush&) = default;
};

}  // namespace orvane::sync_contracts
