/*
 * Reads and writes history index results and turns a raw answer into a result that callers can
 * use. The fold step parses the text, maps each kind of failure to a status, and passes the
 * reported projects through a filter that consults the disk. Only existing directories survive, in
 * resolved form, sorted and without repeats. Parsing itself leaves the project paths as they were
 * written.
 */
#include "orvane/agent-contracts/history_locator.hpp"

#include <algorithm>
#include <array>

#include <nlohmann/json.hpp>

#include "orvane/base/json.hpp"
#include "orvane/base/try.hpp"
#include "record_json.hpp"

namespace orvane::agent_contracts {

namespace fs = std::filesystem;
using detail::Json;

namespace {

// Used in both directions, for writing and for parsing. The refusal text in
// history_index_status_from_json spells these names out again, so a new status has to be added
// there too.
constexpr std::array<std::pair<HistoryIndexStatus, std::string_view>, 4> status_names = {{
    {HistoryIndexStatus::Available, "available"},
    {HistoryIndexStatus::Missing, "missing"},
    {HistoryIndexStatus::Unreadable, "unreadable"},
    {HistoryIndexStatus::Incompatible, "incompatible"},
}};

constexpr std::array<std::string_view, 9> excluded_components = {
    ".git", "dist", "build", "target", "vendor", "coverage", "artifacts", "e2e-evidence", "node_modules"};

// Matches whole components with exact case: "/src/build/app" is excluded, "/src/builder/app" is
// not.
bool has_excluded_component(const fs::path& path) {
  for (const auto& part : path) {
    const std::string& text = part.native();
    for (std::string_view excluded : excluded_components) {
      if (text == excluded) return true;
    }
  }
  return false;
}

// An empty flag counts as not cancelled.
bool is_set(const CancelFlag& cancel) { return cancel && cancel->load(std::memory_order_acquire); }

}  // namespace

std::string_view to_string(HistoryIndexStatus status) {
  for (const auto& [value, name] : status_names) {
    if (value == status) return name;
  }
  return "missing";
}

Json to_json(const HistoryCapability& capability) {
  Json out = Json::object();
  out["id"] = capability.id;
  out["name"] = capability.name;
  return out;
}

std::expected<Json, base::Error> to_json(const HistoryIndexResult& result) {
  Json projects = Json::array();
  for (const auto& project : result.projects) {
    ORVANE_TRY(text, detail::path_json(project));
    projects.push_back(std::move(*text));
  }
  Json out = Json::object();
  out["capability"] = to_json(result.capability);
  out["status"] = std::string(to_string(result.status));
  out["projects"] = std::move(projects);
  return out;
}

std::expected<HistoryCapability, base::Error> history_capability_from_json(const Json& value) {
  constexpr std::array<std::string_view, 2> keys = {"id", "name"};
  ORVANE_TRY(record, detail::record_fields(value, keys, "a history capability"));
  const auto& [id, name] = *record;
  ORVANE_TRY(id_text, detail::as_string(*id, keys[0]));
  ORVANE_TRY(name_text, detail::as_string(*name, keys[1]));
  return HistoryCapability{std::move(*id_text), std::move(*name_text)};
}

std::expected<HistoryIndexStatus, base::Error> history_index_status_from_json(const Json& value) {
  std::string text;
  if (value.is_string()) {
    text = value.get<std::string>();
  } else if (value.is_object() && value.size() == 1 && value.begin().value().is_null()) {
    text = value.begin().key();
  } else {
    return detail::refuse("invalid history status: expected a string or a one-key object");
  }
  for (const auto& [status, name] : status_names) {
    if (text == name) return status;
  }
  return detail::refuse("unknown variant `" + text +
                        "`, expected one of `available`, `missing`, `unreadable`, `incompatible`");
}

std::expected<HistoryIndexResult, base::Error> history_index_result_from_json(const Json& value) {
  // Only the object form is accepted here, whereas the nested capability may also be an array of
  // its two values.
  if (!value.is_object()) return detail::refuse("a history index result must be a JSON object");
  ORVANE_TRY(capability_field, detail::require_field(value, "capability"));
  ORVANE_TRY(capability, history_capability_from_json(**capability_field));
  ORVANE_TRY(status_field, detail::require_field(value, "status"));
  ORVANE_TRY(status, history_index_status_from_json(**status_field));
  ORVANE_TRY(projects, detail::strings_field(value, "projects"));
  HistoryIndexResult result{std::move(*capability), *status, {}};
  for (auto& project : *projects) result.projects.emplace_back(std::move(project));
  return result;
}

std::expected<HistoryIndexResult, base::Error> read_history_index_result(std::string_view text) {
  ORVANE_TRY(value, base::strict_json_ordered(text));
  return history_index_result_from_json(*value);
}

std::vector<fs::path> filter_history_projects(const fs::path& home, const std::vector<fs::path>& projects) {
  std::error_code error;
  fs::path home_form = fs::canonical(home, error);
  // Resolving fails when home does not exist, for example. The given spelling then stands in, so
  // the comparison below still has something to compare with.
  if (error) home_form = home;
  std::vector<fs::path> kept;
  for (const auto& project : projects) {
    // A relative path would be resolved against the current directory of this process, which has
    // nothing to do with the answer.
    if (!project.is_absolute()) continue;
    fs::path canonical = fs::canonical(project, error);
    if (error) continue;
    if (!fs::is_directory(canonical, error) || error) continue;
    // Tested on the resolved path, so a link "/w/app" that leads to "/w/build/app" is dropped.
    // Only home itself is dropped by the first test; directories below it stay.
    if (canonical == home_form || has_excluded_component(canonical)) continue;
    kept.push_back(std::move(canonical));
  }
  std::sort(kept.begin(), kept.end());
  // std::unique removes only neighbouring repeats, hence the sort first. Two links to one
  // directory end up as a single entry.
  kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
  return kept;
}

// The order of the tests decides the status: an unparsable answer gives Incompatible even when
// cancelled. Cancellation is tested before the filter, which saves the disk work. The result
// carries `own`, and the capability named in the answer is discarded.
HistoryIndexResult fold_history_answer(const HistoryCapability& own, const fs::path& home,
                                       const std::optional<std::string>& answer, const CancelFlag& cancel) {
  if (!answer) return {own, HistoryIndexStatus::Unreadable, {}};
  auto parsed = read_history_index_result(*answer);
  if (!parsed) return {own, HistoryIndexStatus::Incompatible, {}};
  if (is_set(cancel)) return {own, HistoryIndexStatus::Missing, {}};
  return {own, parsed->status, filter_history_projects(home, parsed->projects)};
}

}  // namespace orvane::agent_contracts
