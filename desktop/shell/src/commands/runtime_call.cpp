/*
 * Leases the opened runtime for a command, and writes a changed skill row with a second attempt on
 * a repaired copy when the first writing fails.
 */
#include "runtime_call.hpp"
#include "orvane/base/try.hpp"

#include <nlohmann/json.hpp>

#include "orvane/base/utf8.hpp"
#include "orvane/catalog/port_records.hpp"
#include "orvane/skills/model.hpp"

namespace orvane::desktop::commands {

std::expected<Lease, Rejection> lease_runtime(const DesktopState& state) {
  ORVANE_TRY(lease, state.host->lease());
  // A lease may be granted while its runtime pointer is null; refusing it here lets callers
  // dereference runtime() without a test of their own.
  if ((*lease)->runtime() == nullptr) return std::unexpected(Rejection(ApiError::simple("internal", "no runtime")));
  return std::move(*lease);
}

namespace {

std::filesystem::path lossy(const std::filesystem::path& path) {
  return std::filesystem::path(base::to_valid_utf8(path.native()));
}

}  // namespace

std::expected<nlohmann::ordered_json, base::Error> row_result(
    const catalog::port::OperationResult<skills::model::SkillRow>& result) {
  if (auto json = skills::model::to_json(result)) return json;
  // The repair changes a copy, so the caller's result keeps its exact path bytes.
  auto printable = result;
  for (auto& detail : printable.value.applications) {
    detail.agent.user_skills_path = lossy(detail.agent.user_skills_path);
    if (auto& entry = detail.application.entry_path) entry = base::to_valid_utf8(*entry);
  }
  return skills::model::to_json(printable);
}

}  // namespace orvane::desktop::commands
