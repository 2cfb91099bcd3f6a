// What a resolution reads without changing anything: the discovered candidate that names the
// agent's folder, its source revision, and the journal's answer for a request id seen before.

#include <nlohmann/json.hpp>

#include "orvane/base/try.hpp"
#include "lifecycle/support.hpp"
#include "lifecycle/text_results.hpp"
#include "agents/application_rows.hpp"
#include "orvane/persistence/lifecycle/lifecycle_error.hpp"
#include "lifecycle/agent_conflict.hpp"
#include "state/records/center_rows.hpp"

namespace orvane::persistence::lifecycle::agent_conflict {

namespace fs = std::filesystem;

namespace {

// The lookups share one path: a row is read by item id, then checked in memory against the plan's
// agent and entry path. The search by agent first gathers ids with SQL and puts each through that
// same check, so a found id and a revision asked for by id follow the same rules. Connections are
// taken per query, and failures pass straight up to the caller.
struct CandidateRow {
  std::string revision;
  std::string locator;
  std::string metadata;
  std::string relative_path;
  bool present = false;
};

// The inner join means an item whose source row is gone reads as no row. Presence needs both
// flags: item 1 and source 0 gives false, yet the row is still returned and the caller decides.
std::expected<std::optional<CandidateRow>, LifecycleError> candidate_row(const state::ManagedStorage& storage,
                                                                     std::string_view item_id) {
  ORVANE_TRY(held, storage.state_store().connection());
  ORVANE_TRY(statement, held->connection().prepare(
      "SELECT s.revision, s.locator, s.metadata_json, i.relative_path, (i.present AND s.present)"
      " FROM items i JOIN sources s ON s.id = i.source_id WHERE i.id = ?1"));
  statement->bind(1, item_id);
  ORVANE_TRY(row, statement->step());
  if (!*row) return std::optional<CandidateRow>();
  return std::optional<CandidateRow>(CandidateRow{statement->column_text(0), statement->column_text(1),
                                                  statement->column_text(2), statement->column_text(3),
                                                  statement->column_int64(4) != 0});
}

// The type check must come before get_ref, which throws when the value is not a string. A missing
// key or a number counts as no match.
bool is_text(const nlohmann::json& metadata, std::string_view key, std::string_view expected) {
  auto found = metadata.find(key);
  return found != metadata.end() && found->is_string() && found->get_ref<const std::string&>() == expected;
}

}  // namespace

std::expected<std::optional<std::string>, LifecycleError> candidate_id(const state::ManagedStorage& storage,
                                                                   const agent_contracts::AgentEntryPlan& plan) {
  std::vector<std::string> ids;
  {
    // The inner block lets go of this statement and connection before the loop below, where each
    // candidate_revision call takes a connection of its own.
    ORVANE_TRY(held, storage.state_store().connection());
    ORVANE_TRY(statement, held->connection().prepare(
        "SELECT i.id FROM items i JOIN sources s ON s.id = i.source_id"
        " WHERE i.present = 1 AND s.present = 1 AND i.kind = 'skill'"
        " AND json_extract(s.metadata_json, '$.agentSourceKind') = 'user'"
        " AND json_extract(s.metadata_json, '$.agentId') = ?1 ORDER BY i.id"));
    statement->bind(1, plan.agent_id);
    while (true) {
      ORVANE_TRY(row, statement->step());
      if (!*row) break;
      ids.push_back(statement->column_text(0));
    }
  }
  // SQL narrows by agent only; the path is compared here. Ids are in ascending order, so with two
  // matches the lower id wins. An error on one id ends the search instead of moving on to the
  // next.
  for (const auto& id : ids) {
    ORVANE_TRY(revision, candidate_revision(storage, id, plan));
    if (*revision) return std::optional<std::string>(id);
  }
  return std::optional<std::string>();
}

std::expected<std::optional<std::string>, LifecycleError> candidate_revision(const state::ManagedStorage& storage,
                                                                         std::string_view item_id,
                                                                         const agent_contracts::AgentEntryPlan& plan) {
  ORVANE_TRY(row, candidate_row(storage, item_id));
  // An unknown item answers none before the metadata or the disk is looked at, so a missing root
  // cannot turn it into a stale error.
  if (!*row) return std::optional<std::string>();
  // With exceptions off, bad JSON comes back as a discarded value, which is reported as stale.
  const auto metadata = nlohmann::json::parse((*row)->metadata, nullptr, false);
  if (metadata.is_discarded()) return failed(agent_conflict_stale);
  std::error_code error;
  // Only the root is resolved, and it must exist. Resolving the whole entry path would follow a
  // link at the entry itself. If /a/skills links to /b/skills, the entry /a/skills/pdf is compared
  // as /b/skills/pdf.
  const fs::path root = fs::canonical(plan.root_path, error);
  if (error) return failed(agent_conflict_stale);
  const fs::path entry_name = plan.entry_path.filename();
  // A path ending in a separator has an empty filename, and joining that would compare the root
  // itself.
  if (entry_name.empty()) return failed(agent_conflict_stale);
  const bool named = (*row)->present && metadata.is_object() && is_text(metadata, "agentSourceKind", "user") &&
                     is_text(metadata, "agentId", plan.agent_id) &&
                     agents::same_path(fs::path((*row)->locator) / (*row)->relative_path, root / entry_name);
  if (!named) return std::optional<std::string>();
  return std::optional<std::string>(std::move((*row)->revision));
}

std::expected<std::optional<std::string>, LifecycleError> completed_request(const state::ManagedStorage& storage,
                                                                        std::string_view request_id,
                                                                        std::string_view fingerprint) {
  // The shared helper gets the kind and a way to read a fingerprint from a stored payload. The
  // payload is parsed in full, so one that cannot be read gives an error, not a mismatch.
  return support::completed_request(storage, kind, request_id, fingerprint,
                                    [](std::string_view payload) -> std::expected<std::string, LifecycleError> {
                                      ORVANE_TRY(recorded, parse_mutation(payload));
                                      return std::move(recorded->fingerprint);
                                    });
}

}  // namespace orvane::persistence::lifecycle::agent_conflict
