/*
 * Writes skill and agent records as compact JSON text, hashes such text into request digests and
 * revisions, and derives a skill's switch from how many of its agents are enabled. A revision can
 * be reached from the records or from texts written beforehand; both ways must feed the same
 * bytes, or unchanged data would appear changed. The hash is fed strictly in order: the skill,
 * then each agent with its application, then the closing brackets. Some digests are kept per
 * thread and reused, so each must be finished before its next use.
 */
#include "applications.hpp"

#include <cstddef>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "orvane/agent-applications/agent_application_store.hpp"
#include "orvane/base/json.hpp"
#include "orvane/base/sha256.hpp"
#include "orvane/base/utf8.hpp"
#include "orvane/base/try.hpp"
#include "support.hpp"

namespace orvane::skills::applications {
namespace {

// With three details, none enabled gives Off and Enable, two give Mixed and Enable, three give On
// and Disable. Callers return early for an empty list: there 0 equals the size, and Off would be
// paired with Disable.
model::MasterControl master_from(std::span<const model::AgentApplicationDetail> details, std::string revision) {
  std::size_t enabled = 0;
  for (const auto& detail : details)
    if (detail.application.state == model::ApplicationState::Enabled) ++enabled;
  model::MasterControl control;
  control.state = enabled == 0                ? model::SkillAggregateState::Off
                  : enabled == details.size() ? model::SkillAggregateState::On
                                              : model::SkillAggregateState::Mixed;
  control.command = enabled == details.size() ? model::SkillApplicationCommand::Disable
                                              : model::SkillApplicationCommand::Enable;
  control.revision = std::move(revision);
  return control;
}

// Only the text is escaped. The key goes in as it stands, so it must be a plain name without
// quotes or backslashes, and the commas between members are left to the caller.
void append_json_member(std::string_view key, std::string_view text, std::string& out) {
  out.push_back('"');
  out.append(key);
  out.append("\":");
  base::append_json_string(out, text);
}

// Whether every text of the record is UTF-8: only then is it written here.
bool all_utf8(const model::SkillApplicationSnapshot& shown) {
  if (shown.entry_path && !base::is_valid_utf8(*shown.entry_path)) return false;
  if (shown.reason_code && !base::is_valid_utf8(*shown.reason_code)) return false;
  if (const auto& failed = shown.extension_failure)
    return base::is_valid_utf8(failed->extension_id) && base::is_valid_utf8(failed->operation) &&
           base::is_valid_utf8(failed->code) && base::is_valid_utf8(failed->message);
  return true;
}

}  // namespace

// The text is put together by hand and must stay equal to the record's JSON, since revisions hash
// it. A member added to the record has to be added here in the same place, and in `all_utf8` too
// if it holds free text.
std::expected<std::string, SkillsError> application_text(const model::SkillApplicationSnapshot& shown) {
  // Anything the writer could refuse takes the record's own way, which refuses it with its own words.
  if (!all_utf8(shown)) return compact_text(model::to_json(shown));
  // The record's members in its own order: state, relationExists, reasonCode, actions, entryPath,
  // contentRelation, extensionFailure.
  // Sized once: a snapshot writes one for every skill in every agent.
  std::string out;
  // Only an estimate that saves allocations; a longer text, such as one with an extension failure,
  // still grows the string.
  out.reserve(160 + (shown.entry_path ? shown.entry_path->size() : 0) +
              (shown.reason_code ? shown.reason_code->size() : 0));
  out.push_back('{');
  append_json_member("state", agent_applications::to_string(shown.state), out);
  out.append(shown.relation_exists ? ",\"relationExists\":true" : ",\"relationExists\":false");
  out.append(",\"reasonCode\":");
  // An absent reason or entry path is written as null, whereas an absent content relation or
  // extension failure leaves its key out altogether. Mixing the two up would change the bytes and
  // with them the revision.
  if (shown.reason_code) base::append_json_string(out, *shown.reason_code);
  else out.append("null");
  out.append(",\"actions\":[");
  // The comma goes in front of each action but the first, so an empty list comes out as [].
  for (std::size_t at = 0; at < shown.actions.size(); ++at) {
    if (at > 0) out.push_back(',');
    base::append_json_string(out, agent_applications::to_string(shown.actions[at]));
  }
  out.append("],\"entryPath\":");
  if (shown.entry_path) base::append_json_string(out, *shown.entry_path);
  else out.append("null");
  if (shown.content_relation) {
    out.push_back(',');
    append_json_member("contentRelation", content_contracts::to_string(*shown.content_relation), out);
  }
  if (const auto& failed = shown.extension_failure) {
    out.append(",\"extensionFailure\":{");
    append_json_member("extensionId", failed->extension_id, out);
    out.push_back(',');
    append_json_member("operation", failed->operation, out);
    out.push_back(',');
    append_json_member("code", failed->code, out);
    out.push_back(',');
    append_json_member("message", failed->message, out);
    out.push_back('}');
  }
  out.push_back('}');
  return out;
}

// Follows the same rule as `application_text`: member order, names and the null for a missing
// origin must match the record's JSON, and a text that is not UTF-8 takes the slower way so that
// it fails with the writer's error.
std::expected<std::string, SkillsError> skill_text(const model::CenterSnapshot& skill) {
  const bool utf8 = base::is_valid_utf8(skill.id) && base::is_valid_utf8(skill.name) &&
                    base::is_valid_utf8(skill.artifact_hash) &&
                    (!skill.origin_item_id || base::is_valid_utf8(*skill.origin_item_id));
  if (!utf8) return compact_text(content_contracts::to_json(skill));
  // The record's members in its own order: id, kind, name, artifactHash, originItemId.
  std::string out;
  out.reserve(80 + skill.id.size() + skill.name.size() + skill.artifact_hash.size() +
              (skill.origin_item_id ? skill.origin_item_id->size() : 0));
  out.push_back('{');
  append_json_member("id", skill.id, out);
  out.push_back(',');
  append_json_member("kind", content_contracts::to_string(skill.kind), out);
  out.push_back(',');
  append_json_member("name", skill.name, out);
  out.push_back(',');
  append_json_member("artifactHash", skill.artifact_hash, out);
  out.append(",\"originItemId\":");
  if (skill.origin_item_id) base::append_json_string(out, *skill.origin_item_id);
  else out.append("null");
  out.push_back('}');
  return out;
}

// The digest depends on member order, because an ordered_json is written in the order of
// insertion: the same members inserted differently give another digest.
std::expected<std::string, SkillsError> digest(const nlohmann::ordered_json& value) {
  try {
    // `dump` throws on a string that is not UTF-8; the catch turns that into an error value, so
    // callers need not expect this exception.
    return base::sha256_hex(value.dump());
  } catch (const nlohmann::json::exception& error) {
    return std::unexpected(SkillsError::state(error.what()));
  }
}

// Keeps the reader's message but replaces its code, so malformed text is reported under the same
// code as a missing field.
std::expected<nlohmann::json, base::Error> strict_request(std::string_view text) {
  auto value = base::strict_json(text);
  if (!value) {
    return std::unexpected(base::Error(std::string(agent_applications::invalid_application_request_code),
                                       std::string(value.error().message())));
  }
  return std::move(*value);
}

// Lets a caller pass the result of a fallible `to_json` straight in; a failed conversion becomes a
// state error and nothing is hashed.
std::expected<std::string, SkillsError> digest(const std::expected<nlohmann::ordered_json, base::Error>& value) {
  if (!value) return std::unexpected(support::state_error(value.error()));
  return digest(*value);
}

std::expected<std::string, SkillsError> compact_text(const nlohmann::ordered_json& value) {
  try {
    return value.dump();
  } catch (const nlohmann::json::exception& error) {
    return std::unexpected(SkillsError::state(error.what()));
  }
}

std::expected<std::string, SkillsError> compact_text(const std::expected<nlohmann::ordered_json, base::Error>& value) {
  if (!value) return std::unexpected(support::state_error(value.error()));
  return compact_text(*value);
}

// The compact text of [skill, [[agent, application], ...]] is streamed into the digest piece by
// piece rather than built as one JSON value.
namespace {

// For skill S and pairs (A1,P1) and (A2,P2) the three helpers feed [S,[[A1,P1],[A2,P2]]], and with
// no pairs [S,[]]. The texts go in unescaped, so each must already be complete JSON.
void begin_revision(base::Sha256& hash, std::string_view skill) {
  hash.update("[");
  hash.update(skill);
  hash.update(",[");
}

void add_to_revision(base::Sha256& hash, std::string_view agent, std::string_view application, bool first) {
  hash.update(first ? "[" : ",[");
  hash.update(agent);
  hash.update(",");
  hash.update(application);
  hash.update("]");
}

// Finishing also readies the object for a new digest, which the per-thread reuse below depends on.
std::string end_revision(base::Sha256& hash) {
  hash.update("]]");
  return base::to_hex(hash.finish());
}

}  // namespace

std::string revision_of_texts(std::string_view skill,
                              std::span<const std::pair<std::string_view, std::string_view>> rows) {
  // Setting up a digest costs more than hashing a row's text: one per thread is reused.
  thread_local base::Sha256 hash;
  // From here to `end_revision` there is no early return, so the next call on this thread does not
  // find a half-fed digest.
  begin_revision(hash, skill);
  bool first = true;
  for (const auto& [agent, application] : rows) {
    add_to_revision(hash, agent, application, first);
    first = false;
  }
  return end_revision(hash);
}

std::expected<std::string, SkillsError> applications_revision(
    const model::CenterSnapshot& skill,
    std::span<const std::pair<const model::AgentDescriptor*, const model::SkillApplicationSnapshot*>> rows) {
  ORVANE_TRY(skill_json, skill_text(skill));
  std::vector<std::pair<std::string, std::string>> texts;
  texts.reserve(rows.size());
  for (const auto& [agent, application] : rows) {
    ORVANE_TRY(agent_text, compact_text(agent_contracts::to_json(*agent)));
    ORVANE_TRY(application_text, compact_text(model::to_json(*application)));
    texts.emplace_back(std::move(*agent_text), std::move(*application_text));
  }
  // The views point into the strings of `texts`, so they are made only after the last one is
  // added. Both lists live until the hash is done.
  std::vector<std::pair<std::string_view, std::string_view>> views(texts.begin(), texts.end());
  return revision_of_texts(*skill_json, views);
}

std::expected<std::optional<model::MasterControl>, SkillsError> master_control(
    const model::CenterSnapshot& skill, std::span<const model::AgentApplicationDetail> details) {
  if (details.empty()) return std::optional<model::MasterControl>();
  std::vector<std::pair<const model::AgentDescriptor*, const model::SkillApplicationSnapshot*>> rows;
  // Holds pointers into `details`, not copies; they are used only during this call.
  for (const auto& detail : details) rows.emplace_back(&detail.agent, &detail.application);
  ORVANE_TRY(revision, applications_revision(skill, rows));
  return master_from(details, std::move(*revision));
}

// Computes the switch's revision and each detail's own in one pass. For pairs P1, P2, P3 the
// switch covers all three, while the details cover P1, P2 and P3 alone, each after the same skill
// prefix.
std::optional<model::MasterControl> master_control_of_texts(
    std::string_view skill, std::span<model::AgentApplicationDetail> details,
    std::span<const std::pair<std::string_view, std::string_view>> rows) {
  if (details.empty()) return std::nullopt;
  // Every revision of the row starts with the skill; the switch's and the first detail's also
  // share the first pair. One digest per thread for each of the three states.
  thread_local base::Sha256 started;
  thread_local base::Sha256 running;
  thread_local base::Sha256 one;
  begin_revision(started, skill);
  // Copying a digest copies its progress, so the skill's text is hashed once however many agents
  // follow.
  running = started;
  for (std::size_t at = 0; at < rows.size() && at < details.size(); ++at) {
    const auto& [agent, application] = rows[at];
    add_to_revision(running, agent, application, at == 0);
    if (at == 0) {
      // After the first pair `running` holds exactly what the first detail's revision needs. The
      // copy must be taken now, before the second pair goes in.
      one = running;
    } else {
      // A later detail starts again from the skill prefix. Its pair is the only one in its list,
      // hence `true` and no leading comma.
      one = started;
      add_to_revision(one, agent, application, true);
    }
    // Closes only the copy; `running` stays open for the pairs still to come.
    details[at].revision = end_revision(one);
  }
  // `started` was never finished: it begins afresh for the next row.
  started.finish();
  return master_from(details, end_revision(running));
}

}  // namespace orvane::skills::applications
