#pragma once
// Fetch and push against the cloud repository: what a push publishes and the transport's error.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "orvane/base/error.hpp"
#include "orvane/sync-contracts/git.hpp"

namespace orvane::sync_contracts {

// Failures of network git operations. Displays as its code; the git case shows the wrapped
// local repository code unchanged.
enum class SnapshotGitTransferErrorKind : std::uint8_t {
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
class SnapshotGitTransferError : public base::KindError<SnapshotGitTransferError, SnapshotGitTransferErrorKind,
                                                        SnapshotGitError, SnapshotGitTransferErrorKind::Git> {
public:
  using KindError::KindError;
  static std::string_view kind_code(Kind kind);
  const std::optional<SnapshotGitError>& git_error() const { return wrapped(); }
};

struct SnapshotGitPush {
  // The local commit the cloud branch is to point at.
  SnapshotGitRevision candidate;
  // The cloud revision the push replaces; absent when the cloud branch is empty.
  std::optional<SnapshotGitRevision> expected;

  friend bool operator==(const SnapshotGitPush&, const SnapshotGitPush&) = default;
};

}  // namespace orvane::sync_contracts
