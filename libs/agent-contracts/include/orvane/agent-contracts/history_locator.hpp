#pragma once
// How the project-history source learns the project folders an agent has worked in: one
// locator per agent, and the records of its answer (also the JSON format of an agent
// extension's history export).

#include <atomic>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "orvane/base/error.hpp"

namespace orvane::agent_contracts {

// A shared flag that another thread may set to stop a lookup (read with acquire ordering).
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

struct HistoryCapability {
  std::string id;
  std::string name;

  friend bool operator==(const HistoryCapability&, const HistoryCapability&) = default;
};

enum class HistoryIndexStatus { Available, Missing, Unreadable, Incompatible };

// "available", "missing", "unreadable", "incompatible".
std::string_view to_string(HistoryIndexStatus status);

struct HistoryIndexResult {
  HistoryCapability capability;
  HistoryIndexStatus status = HistoryIndexStatus::Missing;
  std::vector<std::filesystem::path> projects;

  friend bool operator==(const HistoryIndexResult&, const HistoryIndexResult&) = default;
};

nlohmann::ordered_json to_json(const HistoryCapability& capability);
// "invalid_path_text" for a project path that is not UTF-8.
std::expected<nlohmann::ordered_json, base::Error> to_json(const HistoryIndexResult& result);

// Both keys required, unknown keys ignored, or the array [id, name].
std::expected<HistoryCapability, base::Error> history_capability_from_json(const nlohmann::ordered_json& value);
// A JSON string, or a one-key object whose value is null; the key/text must be one of the four
// values exactly.
std::expected<HistoryIndexStatus, base::Error> history_index_status_from_json(const nlohmann::ordered_json& value);
// All three keys required, unknown keys ignored; text is read strictly.
std::expected<HistoryIndexResult, base::Error> history_index_result_from_json(const nlohmann::ordered_json& value);
std::expected<HistoryIndexResult, base::Error> read_history_index_result(std::string_view text);

// One agent's history locator. Neither operation fails; the result always names the locator's
// own agent. `locate` may take long; callers run several at once and set the flag to stop.
class HistoryLocatorCapability {
public:
  virtual ~HistoryLocatorCapability() = default;

  virtual HistoryCapability capability() const = 0;
  virtual HistoryIndexResult locate(const std::filesystem::path& home, const CancelFlag& cancel) const = 0;
};

// The project list a locator may hand out: absolute paths of directories that exist now, in
// canonical form, never the home itself, never one with a component named ".git", "dist",
// "build", "target", "vendor", "coverage", "artifacts", "e2e-evidence" or "node_modules";
// sorted by components and without duplicates. Other entries are dropped silently.
std::vector<std::filesystem::path> filter_history_projects(const std::filesystem::path& home,
                                                           const std::vector<std::filesystem::path>& projects);

// Folds one call of an agent into the locator's result. `answer` is the agent's JSON text, or
// none when the call failed ("unreadable"); text that does not read is "incompatible"; a flag
// set after a readable answer gives "missing". The capability is always `own`.
HistoryIndexResult fold_history_answer(const HistoryCapability& own, const std::filesystem::path& home,
                                       const std::optional<std::string>& answer, const CancelFlag& cancel);

}  // namespace orvane::agent_contracts
