/*
 * Writes sync, review and import receipts as JSON, each with a "presentationProblem" beside the
 * result itself. That field is null or the text of a failed reapply, so such a failure is reported
 * without turning the finished operation into an error.
 */
#include <nlohmann/json.hpp>

#include "orvane/desktop/account_receipts.hpp"

namespace orvane::desktop {
namespace {

nlohmann::ordered_json problem_json(const std::optional<std::string>& problem) {
  return problem ? nlohmann::ordered_json(*problem) : nlohmann::ordered_json(nullptr);
}

}  // namespace

std::optional<std::string> presentation_problem(const Reapply& reapply) {
  auto applied = reapply();
  if (!applied) return applied.error().message();
  return std::nullopt;
}

namespace account::synchronization {

nlohmann::ordered_json to_json(const DesktopSyncReceipt& receipt) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["report"] = sync_contracts::to_json(receipt.report);
  out["presentationProblem"] = problem_json(receipt.presentation_problem);
  return out;
}

DesktopSyncReceipt sync_receipt(sync_contracts::SnapshotSyncReport report, const Reapply& reapply) {
  // Read before the report is moved into the receipt; asking the moved-from report afterwards
  // could give a wrong answer.
  const bool confirmed = std::holds_alternative<sync_contracts::SnapshotSyncReport::Confirmed>(report.value);
  DesktopSyncReceipt receipt{std::move(report), std::nullopt};
  // Any other outcome leaves `reapply` uncalled and the problem empty.
  if (confirmed) receipt.presentation_problem = presentation_problem(reapply);
  return receipt;
}

}  // namespace account::synchronization

namespace account::review {

nlohmann::ordered_json to_json(const DesktopReviewReceipt& receipt) {
  nlohmann::ordered_json out = bootstrap::to_json(receipt.receipt);
  out["presentationProblem"] = problem_json(receipt.presentation_problem);
  return out;
}

}  // namespace account::review

namespace backup {

nlohmann::ordered_json to_json(const DesktopImportReceipt& receipt) {
  // The import's own fields stay at the top level, and the keys below are set beside them; one of
  // the same name would be overwritten.
  nlohmann::ordered_json out = sync_contracts::to_json(receipt.receipt.imported);
  out["protection"] = sync_contracts::to_json(receipt.receipt.protection);
  nlohmann::ordered_json problems = nlohmann::ordered_json::array();
  for (const auto& problem : receipt.receipt.source_problems) problems.push_back(sync_contracts::to_json(problem));
  out["sourceProblems"] = std::move(problems);
  out["presentationProblem"] = problem_json(receipt.presentation_problem);
  return out;
}

}  // namespace backup

}  // namespace orvane::desktop
