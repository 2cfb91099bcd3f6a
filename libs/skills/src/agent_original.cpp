/*
 * Restores or exports an agent's original content. A restore has two steps: the preview gathers
 * the facts and hashes them into a confirmation, and the restore gathers them again and calls the
 * catalog only if the new hash equals the one sent back. Both the restore and the export hand the
 * catalog a request ID with a digest of the request; the restore looks that pair up first, so a
 * repeated request gets its earlier operation ID. The readers turn strict JSON text into the
 * request structs, and a failing step ends the call with its error.
 */
#include <nlohmann/json.hpp>

#include "orvane/skills/agent_original.hpp"

#include "orvane/base/json.hpp"
#include "orvane/base/json_fields.hpp"
#include "orvane/base/path_json.hpp"
#include "orvane/base/try.hpp"
#include "orvane/base/uuid.hpp"
#include "applications.hpp"
#include "orvane/skills/skills_feature.hpp"
#include "support.hpp"

namespace orvane::skills::agent_original {

namespace fields = base::json_fields;
using agent_applications::EntryObservation;
using nlohmann::ordered_json;

namespace {

constexpr std::string_view request_code = "invalid_application_request";

// Compares the spelling only: "a/./b" and "a/x/../b" both equal "a/b". The disk is not consulted,
// so a symlink and its target count as different paths.
bool same_path(const std::filesystem::path& left, const std::filesystem::path& right) {
  return left.lexically_normal() == right.lexically_normal();
}

// The request's own form, but with the destination kept byte for byte: a folder name that is not
// UTF-8 is still a destination (a UTF-8 one is the same text, so its fingerprint is unchanged).
std::expected<ordered_json, base::Error> fingerprint_input(const model::ExportAgentOriginalRequest& request) {
  // Works on a copy, because the destination must be empty before the conversion: a path that is
  // not UTF-8 could make it fail as a whole.
  auto without_destination = request;
  without_destination.destination.clear();
  ORVANE_TRY(value, model::to_json(without_destination));
  (*value)["destination"] = base::byte_preserving_path_value(request.destination);
  // Assigning to a key that an ordered_json already holds keeps its place, so filling the
  // destination in afterwards does not reorder the members, and the digest depends on their order.
  return std::move(*value);
}

// Hashes what the user agreed to: the original, the skill, the planned entry and the identity of
// what stands there. The request ID and fingerprint stay out, since the preview has neither; with
// them the two steps could never reach the same token. The order of the array is part of the hash.
std::expected<std::string, SkillsError> restore_confirmation(const RestoreFacts& facts) {
  ORVANE_TRY(entry, agent_contracts::to_json(facts.request.entry));
  ordered_json value = ordered_json::array();
  value.push_back(facts.request.original_id);
  value.push_back(content_contracts::to_json(facts.request.center));
  value.push_back(std::move(*entry));
  value.push_back(facts.request.expected_entry_identity);
  return applications::digest(value);
}

}  // namespace

std::expected<ordered_json, base::Error> to_json(const AgentOriginalRestorePreview& preview) {
  ORVANE_TRY(original, catalog::agent_original::to_json(preview.original));
  ordered_json value = ordered_json::object();
  value["original"] = std::move(*original);
  value["confirmation"] = preview.confirmation;
  return value;
}

std::expected<model::RestoreAgentOriginalRequest, base::Error> read_restore_agent_original_request(std::string_view text) {
  ORVANE_TRY(value, applications::strict_request(text));
  ORVANE_TRY_VOID(fields::require_object(*value, "restore request", request_code));
  model::RestoreAgentOriginalRequest request;
  // Pairs each key with the member it fills. The first missing or mistyped one ends the read with
  // its error, and the half-filled request is dropped with the function.
  for (auto [key, field] : {std::pair{"centerId", &request.center_id}, std::pair{"agentId", &request.agent_id},
                            std::pair{"originalId", &request.original_id},
                            std::pair{"confirmation", &request.confirmation},
                            std::pair{"requestId", &request.request_id}}) {
    ORVANE_TRY(read, fields::require_string(*value, key, request_code));
    *field = std::move(*read);
  }
  return request;
}

std::expected<model::ExportAgentOriginalRequest, base::Error> read_export_agent_original_request(std::string_view text) {
  ORVANE_TRY(value, applications::strict_request(text));
  ORVANE_TRY_VOID(fields::require_object(*value, "export request", request_code));
  // Runs before any field is read, so a request with an extra key is refused even when its four
  // known fields are right.
  ORVANE_TRY_VOID(
      fields::refuse_unknown_keys(*value, {"centerId", "originalId", "destination", "requestId"}, request_code));
  model::ExportAgentOriginalRequest request;
  ORVANE_TRY(center, fields::require_string(*value, "centerId", request_code));
  ORVANE_TRY(original, fields::require_string(*value, "originalId", request_code));
  ORVANE_TRY(destination, fields::require_string(*value, "destination", request_code));
  ORVANE_TRY(request_id, fields::require_string(*value, "requestId", request_code));
  request.center_id = std::move(*center);
  request.original_id = std::move(*original);
  request.destination = std::move(*destination);
  request.request_id = std::move(*request_id);
  return request;
}

// Reads the present state and changes nothing. Preview and restore both come through here, so both
// work under the same conditions. The request ID and fingerprint are left for the restore to fill
// in.
std::expected<RestoreFacts, SkillsError> original_restore_facts(const SkillsFeature& feature, std::string_view center_id,
                                                                std::string_view agent_id, std::string_view original_id) {
  const auto& catalog = *feature.catalog();
  ORVANE_TRY(skill, SkillsFeature::center_skill(catalog, center_id));
  ORVANE_TRY(context, feature.application_context(*skill, agent_id));
  // Both must hold: the agent has a relation to the skill, and the entry was observed as current.
  // Any other observation is refused as stale, so a restore does not replace an entry that differs
  // from what is managed.
  if (!context->relation || context->observation != EntryObservation::current())
    return std::unexpected(
        support::unavailable("agent_conflict_stale", "The Agent entry is no longer managed and unchanged"));
  ORVANE_TRY(originals, catalog.agent_original_contents(center_id));
  // The ID alone is not enough. The original must also belong to this agent and to the path the
  // plan gives now, so one kept for an earlier entry path counts as unavailable.
  const AgentOriginalContent* found = nullptr;
  for (const auto& original : *originals)
    if (original.id == original_id && original.agent_id == agent_id &&
        same_path(original.entry_path, context->plan.entry_path)) {
      found = &original;
      break;
    }
  if (found == nullptr)
    return std::unexpected(
        support::unavailable("original_content_unavailable", "The original Agent content is unavailable"));
  // Taken from the entry path at this moment. It goes into the confirmation and into the store
  // request, so a preview's token no longer matches once the entry has another identity.
  ORVANE_TRY(identity, support::store_step(catalog.skill_directory_identity(context->plan.entry_path)));
  AgentOriginalRestoreRequest request;
  request.original_id = std::string(original_id);
  request.center = *skill;
  request.entry = context->plan;
  request.expected_entry_identity = std::move(*identity);
  // Copies the original, because `found` points into a list that ends with this function.
  return RestoreFacts{*found, std::move(request)};
}

std::expected<AgentOriginalRestorePreview, SkillsError> preview_agent_original_restore(const SkillsFeature& feature,
                                                                                      std::string_view center_id,
                                                                                      std::string_view agent_id,
                                                                                      std::string_view original_id) {
  // The original shown and the token come from the same reading, so the token vouches for exactly
  // what the user sees. Nothing is reserved in between; the restore reads everything again.
  ORVANE_TRY(facts, original_restore_facts(feature, center_id, agent_id, original_id));
  ORVANE_TRY(token, restore_confirmation(*facts));
  return AgentOriginalRestorePreview{std::move(facts->original), std::move(*token)};
}

std::expected<catalog::port::OperationResult<model::SkillRow>, SkillsError> restore_agent_original(
    const SkillsFeature& feature, const model::RestoreAgentOriginalRequest& request) {
  if (!base::is_uuid(request.request_id))
    return std::unexpected(support::unavailable(request_code, "Request ID must be a UUID"));
  const auto& catalog = *feature.catalog();
  ORVANE_TRY(digest, applications::digest(model::to_json(request)));
  // Two layers: a failed lookup returns here, while an empty inner value means that the request is
  // new.
  ORVANE_TRY(known, support::store_step(catalog.agent_original_restore_request(request.request_id, *digest)));
  std::string operation_id;
  // A known request skips the facts and the confirmation. Its own restore may have changed the
  // entry, and checking again could then refuse a request that already succeeded.
  if (*known) {
    operation_id = std::move(**known);
  } else {
    ORVANE_TRY(facts, original_restore_facts(feature, request.center_id, request.agent_id, request.original_id));
    ORVANE_TRY(token, restore_confirmation(*facts));
    if (*token != request.confirmation)
      return std::unexpected(support::unavailable("agent_conflict_stale", "The Agent entry changed; check it again"));
    // Filled in only after the token was compared, as the token does not cover them. The store
    // gets the same ID and digest that the lookup above uses.
    facts->request.request_id = request.request_id;
    facts->request.fingerprint = *digest;
    ORVANE_TRY(restored, catalog.restore_agent_original(facts->request));
    operation_id = std::move(*restored);
  }
  // Read after the restore, so the row shows the state it left behind. An error from here on does
  // not undo the restore; the same request sent again goes through the lookup first.
  ORVANE_TRY(skill, SkillsFeature::center_skill(catalog, request.center_id));
  ORVANE_TRY(row, feature.row_for_agents(*skill, feature.detected_agent_descriptors()));
  // The affected entry names skill and agent together: center "c1" and agent "a1" give "c1:a1".
  return catalog::port::OperationResult<model::SkillRow>{
      std::move(operation_id), {request.center_id + ":" + request.agent_id}, std::move(*row)};
}

std::expected<catalog::port::OperationResult<std::filesystem::path>, SkillsError> export_agent_original(
    const SkillsFeature& feature, const model::ExportAgentOriginalRequest& request) {
  // Goes through `fingerprint_input` instead of the plain record, so that a destination that is
  // not UTF-8 still gets a digest.
  ORVANE_TRY(digest, applications::digest(fingerprint_input(request)));
  const catalog::port::AgentOriginalExportRequest store_request{request.center_id, request.original_id,
                                                                request.destination, request.request_id, *digest};
  ORVANE_TRY(exported, feature.catalog()->export_agent_original(store_request));
  // The value is the destination as requested, and the only affected ID is the skill's.
  return catalog::port::OperationResult<std::filesystem::path>{std::move(*exported), {request.center_id},
                                                               request.destination};
}

}  // namespace orvane::skills::agent_original
