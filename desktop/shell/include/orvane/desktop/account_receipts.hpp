#pragma once
// What the desktop answers after a call that may have replaced local state with cloud or backup
// state: the runtime's own receipt, written flat, and "presentationProblem", the public code with
// which re-applying the saved preferences afterwards failed (null when they were re-applied, or
// did not need to be). A failed re-application never turns the answer into a failure: the
// library change was committed before the preferences were read again.

#include <expected>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "orvane/bootstrap/runtime_account.hpp"
#include "orvane/desktop/shell_error.hpp"
#include "orvane/sync-contracts/backup.hpp"
#include "orvane/sync-contracts/synchronization.hpp"

namespace orvane::desktop {

// Re-applies the saved preferences to the running desktop; the failure's public code.
using Reapply = std::function<std::expected<void, ShellError>()>;

// The outcome of `reapply` as a presentation problem.
std::optional<std::string> presentation_problem(const Reapply& reapply);

namespace account::synchronization {

// {"report","presentationProblem"}.
struct DesktopSyncReceipt {
  sync_contracts::SnapshotSyncReport report;
  std::optional<std::string> presentation_problem;
};
nlohmann::ordered_json to_json(const DesktopSyncReceipt& receipt);

// A pass's receipt: the preferences are re-applied after a "confirmed" report only; any other
// report leaves them alone.
DesktopSyncReceipt sync_receipt(sync_contracts::SnapshotSyncReport report, const Reapply& reapply);

}  // namespace account::synchronization

namespace account::review {

// {"imported","accepted","protection","sourceProblems","presentationProblem"}.
struct DesktopReviewReceipt {
  bootstrap::SnapshotSyncReviewReceipt receipt;
  std::optional<std::string> presentation_problem;
};
nlohmann::ordered_json to_json(const DesktopReviewReceipt& receipt);

}  // namespace account::review

namespace backup {

// {"operationId","targetDigest","cleanupPending","deviceProblems","protection","sourceProblems",
// "presentationProblem"}: the import receipt's own keys at the top.
struct DesktopImportReceipt {
  sync_contracts::ProtectedSnapshotImportReceipt receipt;
  std::optional<std::string> presentation_problem;
};
nlohmann::ordered_json to_json(const DesktopImportReceipt& receipt);

}  // namespace backup

}  // namespace orvane::desktop
