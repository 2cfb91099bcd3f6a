#include "skills_snapshot_text.hpp"

#include <algorithm>
#include <atomic>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "orvane/agent-contracts/descriptor_text.hpp"
#include "orvane/base/json.hpp"
#include "orvane/base/thread_start.hpp"
#include "orvane/base/try.hpp"
#include "orvane/base/utf8.hpp"
#include "orvane/catalog/port_records.hpp"
#include "sorted_writer.hpp"

namespace orvane::cli {
namespace {

namespace model = orvane::skills::model;
using agent_contracts::AgentDescriptor;

// Each agent's sorted text, made on first sight.
class AgentTexts {
public:
  std::expected<std::string_view, base::Error> of(const AgentDescriptor& agent) {
    for (const auto& [known, text] : texts_)
      if (agent_contracts::same_text(known, agent)) return std::string_view(text);
    ORVANE_TRY(record, agent_contracts::to_json(agent));
    std::string text;
    append_sorted_compact(*record, text);
    return std::string_view(texts_.emplace_back(agent, std::move(text)).second);
  }

private:
  std::vector<std::pair<AgentDescriptor, std::string>> texts_;
};

void append_key(std::string_view key, std::string& out) {
  out.push_back('"');
  out.append(key);
  out.append("\":");
}

void append_optional_text(const std::optional<std::string>& text, std::string& out) {
  if (text) append_sorted_text(*text, out);
  else out.append("null");
}

// Keys in byte order: actions, contentRelation, entryPath, extensionFailure, reasonCode,
// relationExists, state.
std::expected<void, base::Error> append_application(const model::SkillApplicationSnapshot& shown, std::string& out) {
  out.push_back('{');
  append_key("actions", out);
  out.push_back('[');
  for (std::size_t at = 0; at < shown.actions.size(); ++at) {
    if (at > 0) out.push_back(',');
    base::append_json_string(out, agent_applications::to_string(shown.actions[at]));
  }
  out.append("],");
  if (shown.content_relation) {
    append_key("contentRelation", out);
    base::append_json_string(out, content_contracts::to_string(*shown.content_relation));
    out.push_back(',');
  }
  append_key("entryPath", out);
  // The entry path is checked as it is written rather than copied (a failure ends the whole text).
  if (const auto& entry = shown.entry_path) {
    if (!base::append_json_string_if_utf8(out, *entry)) return std::unexpected(catalog::port::path_text(*entry).error());
  } else {
    out.append("null");
  }
  out.push_back(',');
  if (const auto& failed = shown.extension_failure) {
    append_key("extensionFailure", out);
    out.push_back('{');
    append_key("code", out);
    append_sorted_text(failed->code, out);
    out.push_back(',');
    append_key("extensionId", out);
    append_sorted_text(failed->extension_id, out);
    out.push_back(',');
    append_key("message", out);
    append_sorted_text(failed->message, out);
    out.push_back(',');
    append_key("operation", out);
    append_sorted_text(failed->operation, out);
    out.append("},");
  }
  append_key("reasonCode", out);
  append_optional_text(shown.reason_code, out);
  out.push_back(',');
  append_key("relationExists", out);
  out.append(shown.relation_exists ? "true" : "false");
  out.push_back(',');
  append_key("state", out);
  base::append_json_string(out, agent_applications::to_string(shown.state));
  out.push_back('}');
  return {};
}

// Keys in byte order: command, disabledReason, revision, state.
void append_master(const model::MasterControl& control, std::string& out) {
  out.push_back('{');
  append_key("command", out);
  base::append_json_string(out, model::to_string(control.command));
  out.push_back(',');
  if (control.disabled_reason) {
    append_key("disabledReason", out);
    append_sorted_text(*control.disabled_reason, out);
    out.push_back(',');
  }
  append_key("revision", out);
  append_sorted_text(control.revision, out);
  out.push_back(',');
  append_key("state", out);
  base::append_json_string(out, model::to_string(control.state));
  out.push_back('}');
}

// Keys in byte order: applications (each: agent, application, revision), artifactHash, id,
// master, name.
std::expected<void, base::Error> append_row(const model::SkillRow& row, AgentTexts& agents, std::string& out) {
  out.push_back('{');
  append_key("applications", out);
  out.push_back('[');
  for (std::size_t at = 0; at < row.applications.size(); ++at) {
    const auto& detail = row.applications[at];
    if (at > 0) out.push_back(',');
    ORVANE_TRY(agent, agents.of(detail.agent));
    out.push_back('{');
    append_key("agent", out);
    out.append(*agent);
    out.push_back(',');
    append_key("application", out);
    ORVANE_TRY_VOID(append_application(detail.application, out));
    out.push_back(',');
    append_key("revision", out);
    append_sorted_text(detail.revision, out);
    out.push_back('}');
  }
  out.append("],");
  append_key("artifactHash", out);
  append_sorted_text(row.artifact_hash, out);
  out.push_back(',');
  append_key("id", out);
  append_sorted_text(row.id, out);
  out.push_back(',');
  append_key("master", out);
  if (row.master) append_master(*row.master, out);
  else out.append("null");
  out.push_back(',');
  append_key("name", out);
  append_sorted_text(row.name, out);
  out.push_back('}');
  return {};
}

// A large library's rows are written by up to eight threads at once, a run of rows at a time, each
// run into its own text, and joined in order; the first failing run holds the record's first
// failure. Runs are taken in turn rather than shared out beforehand: a helper that starts late
// (waking an idle processor can take a millisecond here) then writes fewer of them.
constexpr std::size_t parallel_text_floor = 256;
constexpr unsigned most_text_threads = 8;
constexpr std::size_t rows_per_run = 32;

struct RowsText {
  std::string text;
  std::optional<base::Error> failure;
};

// Rows [begin, end), comma-separated; then, when the rows are `released`, those rows are let go
// on this thread (freeing a thousand rows took as long as writing them).
void append_rows(const std::vector<model::SkillRow>& rows, std::size_t begin, std::size_t end, AgentTexts& agents,
                 RowsText& out, std::vector<model::SkillRow>* released) {
  out.text.reserve((end - begin) * 1536);
  for (std::size_t at = begin; at < end && !out.failure; ++at) {
    if (at > begin) out.text.push_back(',');
    if (auto written = append_row(rows[at], agents, out.text); !written) out.failure = std::move(written.error());
  }
  if (released != nullptr)
    for (std::size_t at = begin; at < end; ++at) (*released)[at] = model::SkillRow{};
}

// The rows' texts in order, comma-separated: each run's text is a part of its own (joining them
// would copy the whole answer once more).
std::expected<void, base::Error> append_all_rows(const std::vector<model::SkillRow>& rows, const AgentTexts& agents,
                                                 std::vector<std::string>& parts,
                                                 std::vector<model::SkillRow>* released) {
  const unsigned threads = base::sharing_threads(rows.size(), parallel_text_floor, most_text_threads);
  const std::size_t run_rows = threads > 1 ? rows_per_run : std::max<std::size_t>(rows.size(), 1);
  std::vector<RowsText> runs((rows.size() + run_rows - 1) / run_rows);
  std::vector<AgentTexts> own(threads, agents);
  std::atomic<std::size_t> next{0};
  base::run_slots(threads, [&](unsigned slot) {
    for (std::size_t run = next++; run < runs.size(); run = next++)
      append_rows(rows, run * run_rows, std::min(rows.size(), (run + 1) * run_rows), own[slot], runs[run], released);
  });
  bool written = false;
  for (auto& run : runs) {
    if (run.failure) return std::unexpected(std::move(*run.failure));
    if (run.text.empty()) continue;
    if (written) parts.back().push_back(',');
    parts.push_back(std::move(run.text));
    written = true;
  }
  return {};
}

template <typename Item, typename Write>
void append_array(const std::vector<Item>& items, std::string& out, Write write) {
  out.push_back('[');
  for (std::size_t at = 0; at < items.size(); ++at) {
    if (at > 0) out.push_back(',');
    write(items[at]);
  }
  out.push_back(']');
}

}  // namespace

namespace {

std::expected<std::vector<std::string>, base::Error> snapshot_parts(const model::SkillsSnapshot& snapshot,
                                                                    std::vector<model::SkillRow>* released,
                                                                    SnapshotRowTexts* written = nullptr) {
  // The parts are made in the record's own order, so that the first failure is the record's.
  AgentTexts agent_texts;
  std::string agents = "[";
  for (std::size_t at = 0; at < snapshot.agents.size(); ++at) {
    if (at > 0) agents.push_back(',');
    ORVANE_TRY(text, agent_texts.of(snapshot.agents[at]));
    agents.append(*text);
  }
  agents.push_back(']');
  // The left-out agents go before the skills in the text and after them in the record: a
  // failure of theirs waits until every row was written, so that the first failure stays the
  // record's, and the rows go straight into the answer.
  const auto left_out = model::to_json(snapshot.left_out_agents);

  // Keys in byte order: agents, builtIns, leftOutAgents, skills, storageIssues, total.
  std::string out;
  out.reserve(agents.size() + 4096);
  out.push_back('{');
  append_key("agents", out);
  out.append(agents);
  out.push_back(',');
  append_key("builtIns", out);
  append_array(snapshot.built_ins, out, [&](const model::BuiltInSkill& skill) { append_sorted_compact(model::to_json(skill), out); });
  out.push_back(',');
  append_key("leftOutAgents", out);
  if (left_out) append_sorted_compact(*left_out, out);
  out.push_back(',');
  append_key("skills", out);
  out.push_back('[');
  std::vector<std::string> parts;
  parts.push_back(std::move(out));
  bool taken = false;
  if (written != nullptr) {
    ORVANE_TRY(moved, std::move(*written).move_into(parts, snapshot.skills.size()));
    taken = *moved;
  }
  if (!taken) ORVANE_TRY_VOID(append_all_rows(snapshot.skills, agent_texts, parts, released));
  if (!left_out) return std::unexpected(left_out.error());
  std::string tail = "],";
  append_key("storageIssues", tail);
  append_array(snapshot.storage_issues, tail,
               [&](const catalog::port::StorageIssue& issue) { append_sorted_compact(catalog::port::to_json(issue), tail); });
  tail.push_back(',');
  append_key("total", tail);
  tail.append(std::to_string(snapshot.skills.size()));
  tail.push_back('}');
  parts.push_back(std::move(tail));
  return parts;
}

std::expected<std::string, base::Error> joined(std::expected<std::vector<std::string>, base::Error> parts) {
  if (!parts) return std::unexpected(std::move(parts.error()));
  std::size_t size = 0;
  for (const auto& part : *parts) size += part.size();
  std::string text;
  text.reserve(size);
  for (const auto& part : *parts) text.append(part);
  return text;
}

}  // namespace

std::expected<std::string, base::Error> skills_snapshot_text(const model::SkillsSnapshot& snapshot) {
  return joined(snapshot_parts(snapshot, nullptr));
}

std::expected<std::string, base::Error> skills_snapshot_text(model::SkillsSnapshot&& snapshot) {
  return joined(snapshot_parts(snapshot, &snapshot.skills));
}

std::expected<std::vector<std::string>, base::Error> skills_snapshot_parts(model::SkillsSnapshot&& snapshot) {
  return snapshot_parts(snapshot, &snapshot.skills);
}

std::expected<std::vector<std::string>, base::Error> skills_snapshot_parts(const model::SkillsSnapshot& snapshot) {
  return snapshot_parts(snapshot, nullptr);
}

std::expected<std::vector<std::string>, base::Error> skills_snapshot_parts(const model::SkillsSnapshot& snapshot,
                                                                           SnapshotRowTexts&& rows) {
  return snapshot_parts(snapshot, nullptr, &rows);
}

void SnapshotRowTexts::rows(std::size_t count) { texts_.assign(count, std::string()); }

void SnapshotRowTexts::built(std::size_t index, const model::SkillRow& row) {
  // Each thread keeps the agents' texts it wrote for this watcher's rows. A cache left by an
  // earlier watcher at the same address would still be right: texts are found by the whole agent.
  thread_local struct {
    const SnapshotRowTexts* owner = nullptr;
    AgentTexts agents;
  } seen;
  if (seen.owner != this) {
    seen.owner = this;
    seen.agents = AgentTexts();
  }
  std::string& out = texts_.at(index);
  out.reserve(1536);
  if (auto written = append_row(row, seen.agents, out); !written) {
    std::lock_guard lock(failing_);
    if (index < first_failing_) {
      first_failing_ = index;
      failure_ = std::move(written.error());
    }
  }
}

std::expected<bool, base::Error> SnapshotRowTexts::move_into(std::vector<std::string>& parts, std::size_t count) && {
  if (texts_.size() != count || std::ranges::any_of(texts_, &std::string::empty)) return false;
  if (failure_) return std::unexpected(std::move(*failure_));
  for (std::size_t at = 0; at < texts_.size(); ++at) {
    if (at > 0) parts.back().push_back(',');
    parts.push_back(std::move(texts_[at]));
  }
  return true;
}

}  // namespace orvane::cli
