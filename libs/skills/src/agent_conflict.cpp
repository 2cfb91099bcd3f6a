/*
 * Settles the case where an agent's entry path for a library skill holds a directory that no
 * relation claims. An observation gathers the facts: skill, planned entry, content hashes,
 * directory identity and candidate. A preview digests those facts into a token, and resolving
 * observes again and commits only if the new digest equals the token sent back. Nothing is held
 * here between the two calls, so both must build their facts by the same path. The comparison uses
 * the same observation but loads the full contents and gives no token.
 */
#include <nlohmann/json.hpp>

#include "orvane/skills/agent_conflict.hpp"

#include "orvane/base/json.hpp"
#include "orvane/base/json_fields.hpp"
#include "orvane/base/try.hpp"
#include "orvane/base/utf8.hpp"
#include "orvane/base/uuid.hpp"
#include "applications.hpp"
#include "orvane/skills/skills_feature.hpp"
#include "support.hpp"

namespace orvane::skills::agent_conflict {

namespace fields = base::json_fields;
using agent_applications::EntryObservation;
using content_contracts::SkillContentRelation;
using nlohmann::ordered_json;

namespace {

// Used both for a malformed request and for a request id that is not a UUID.
constexpr std::string_view request_code = "invalid_application_request";
// Says that what was observed no longer holds, as opposed to a badly formed request.
constexpr std::string_view stale_code = "agent_conflict_stale";
// Both the one choice a request may carry and the choice written into the observed facts, so it is
// part of what the preview token is built from.
constexpr std::string_view use_center = "use_center";
// Compared as text with the code of a store error. If the two spellings drift apart, a folder that
// cannot be copied ends the whole observation instead of becoming a refusal within it.
constexpr std::string_view catalog_port_agent_folder_unsupported = "agent_folder_unsupported";

SkillsError stale(std::string_view message) { return support::unavailable(stale_code, message); }

// Accepts the choice as a plain string or as an object whose single key is the choice:
// "use_center" and {"use_center": null} both give "use_center". Only the key of the object form is
// looked at.
std::expected<std::string, base::Error> read_choice(const nlohmann::json& value) {
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    if (text == use_center) return text;
    return fields::refuse(request_code, "unknown variant " + fields::backticked(text) + ", expected `use_center`");
  }
  if (value.is_object()) {
    if (value.size() == 1 && value.contains(use_center)) return std::string(use_center);
    // An empty object has no first key to read, so it is reported as an empty variant name.
    const std::string key = value.empty() ? std::string() : value.begin().key();
    return fields::refuse(request_code, "unknown variant " + fields::backticked(key) + ", expected `use_center`");
  }
  return fields::refuse(request_code, "invalid type for `choice`: expected enum AgentConflictChoice");
}

}  // namespace

std::expected<ordered_json, base::Error> to_json(const AgentConflictPreview& preview) {
  // Checked before anything is built, because the JSON library throws when it serializes a string
  // that is not valid UTF-8, and a file name on disk may hold any bytes.
  if (!base::is_valid_utf8(preview.entry_path.native()))
    return std::unexpected(base::Error("invalid_path_text", "path contains invalid UTF-8 characters"));
  ordered_json value = ordered_json::object();
  value["centerId"] = preview.center_id;
  value["agentId"] = preview.agent_id;
  value["candidateItemId"] = preview.candidate_item_id ? ordered_json(*preview.candidate_item_id) : ordered_json(nullptr);
  value["entryPath"] = preview.entry_path.string();
  value["relation"] = content_contracts::to_string(preview.relation);
  // Exactly one of the two keys is written, so a reader can tell from the key present whether the
  // library copy can be put in place.
  if (preview.use_center_refusal) {
    value["useCenterRefusal"] = ordered_json{{"code", preview.use_center_refusal->code()},
                                             {"message", preview.use_center_refusal->message()}};
  } else {
    value["useCenterToken"] = preview.use_center_token;
  }
  return value;
}

std::expected<model::AgentConflictRequest, base::Error> agent_conflict_request_from_json(const nlohmann::json& value) {
  ORVANE_TRY_VOID(fields::require_object(value, "agent conflict request", request_code));
  // An unknown key is an error, so a misspelt "candidateItemID" is refused rather than read as a
  // request without a candidate.
  ORVANE_TRY_VOID(fields::refuse_unknown_keys(
      value, {"centerId", "agentId", "candidateItemId", "choice", "previewToken", "requestId"}, request_code));
  model::AgentConflictRequest request;
  ORVANE_TRY(center, fields::require_string(value, "centerId", request_code));
  ORVANE_TRY(agent, fields::require_string(value, "agentId", request_code));
  // The one optional key. Left out, the field stays empty and the catalog is asked for a candidate
  // when the request is resolved.
  if (const auto* candidate = fields::present_field(value, "candidateItemId")) {
    ORVANE_TRY(text, fields::read_string(*candidate, "candidateItemId", request_code));
    request.candidate_item_id = std::move(*text);
  }
  ORVANE_TRY(choice_field, fields::require_field(value, "choice", request_code));
  ORVANE_TRY(choice, read_choice(**choice_field));
  ORVANE_TRY(token, fields::require_string(value, "previewToken", request_code));
  ORVANE_TRY(request_id, fields::require_string(value, "requestId", request_code));
  request.center_id = std::move(*center);
  request.agent_id = std::move(*agent);
  request.choice = std::move(*choice);
  request.preview_token = std::move(*token);
  request.request_id = std::move(*request_id);
  return request;
}

std::expected<model::AgentConflictRequest, base::Error> read_agent_conflict_request(std::string_view text) {
  ORVANE_TRY(value, applications::strict_request(text));
  return agent_conflict_request_from_json(*value);
}

// Reads the present state and changes nothing itself. Most failures end it with an error; a folder
// that cannot be copied whole still gives an observation, with `refusal` set, so callers must
// check that before using the entry hash.
std::expected<ObservedConflict, SkillsError> observe_agent_conflict(const SkillsFeature& feature,
                                                                   std::string_view center_id,
                                                                   std::string_view agent_id,
                                                                   const std::optional<std::string>& candidate_item_id) {
  const auto& catalog = *feature.catalog();
  ORVANE_TRY(skill, SkillsFeature::center_skill(catalog, center_id));
  ORVANE_TRY(context, feature.application_context(*skill, agent_id));
  // Both parts must hold: no relation recorded for this agent, and a directory seen at the entry.
  // A missing observation, or an entry occupied by something else, counts as stale.
  const bool unowned = !context->relation && context->observation &&
                       *context->observation == EntryObservation::occupied(EntryObservation::Found::Directory);
  if (!unowned) return std::unexpected(stale("The target is no longer an unowned Skill directory"));
  const auto& path = context->plan.entry_path;
  // Only its hash is needed: its files are named, never held.
  auto bundle = catalog.skill_directory_files(path, skill->name);
  std::optional<SkillsError> refusal;
  if (!bundle) {
    // A folder the library cannot copy whole stays a conflict that can be left as it is.
    auto failure = support::store_operation_error(bundle.error());
    // Only this one code turns into a refusal; other store failures are returned.
    if (failure.code() != catalog_port_agent_folder_unsupported) return std::unexpected(std::move(failure));
    refusal = std::move(failure);
  } else if (!*bundle) {
    return std::unexpected(stale("The target directory disappeared"));
  }
  ORVANE_TRY(library, support::store_step(catalog.skill_content_hash(*skill)));
  if (!*library) return std::unexpected(support::unavailable("center_content_missing", "Center content is missing"));
  // Empty when refused, since there is then no file list to hash.
  const std::string entry_hash = refusal ? std::string() : (*bundle)->content_hash();
  ORVANE_TRY(identity, support::store_step(catalog.skill_directory_identity(path)));
  std::optional<std::string> revision;
  if (candidate_item_id) {
    ORVANE_TRY(found,
               support::store_step(catalog.agent_conflict_candidate_revision(*candidate_item_id, context->plan)));
    if (!*found) return std::unexpected(stale("Candidate no longer names this Agent target"));
    revision = std::move(*found);
  }
  ObservedConflict observed;
  // Without an entry hash there is nothing to compare, so a refused folder is reported as
  // different.
  observed.relation = refusal ? SkillContentRelation::Different
                              : content_contracts::relation_from_hashes(**library, entry_hash);
  observed.refusal = std::move(refusal);
  // Built after the relation, which still needs the library hash that is moved away here.
  observed.facts = model::PreviewFacts{*skill,       context->plan, std::move(**library), entry_hash,
                                       std::move(*identity), candidate_item_id, std::move(revision),
                                       std::string(use_center)};
  return observed;
}

// Fills in the candidate when the caller named none. The first observation supplies the entry the
// catalog searches by; a candidate found there means observing again, so that its id and revision
// enter the facts. Preview and resolve both come through here: if neither call names a candidate
// and the catalog finds "c1" each time, both sets of facts carry "c1".
std::expected<ObservedConflict, SkillsError> observe_resolved_candidate(
    const SkillsFeature& feature, std::string_view center_id, std::string_view agent_id,
    const std::optional<std::string>& candidate_item_id) {
  ORVANE_TRY(observed, observe_agent_conflict(feature, center_id, agent_id, candidate_item_id));
  if (candidate_item_id) return observed;
  ORVANE_TRY(found, feature.catalog()->agent_conflict_candidate_id(observed->facts.entry));
  if (!*found) return observed;
  return observe_agent_conflict(feature, center_id, agent_id, *found);
}

std::expected<content_contracts::ContentComparison, SkillsError> compare_agent_content(const SkillsFeature& feature,
                                                                                      std::string_view center_id,
                                                                                      std::string_view agent_id) {
  // No candidate is looked up, since only the skill and its entry are used below.
  ORVANE_TRY(observed, observe_agent_conflict(feature, center_id, agent_id, std::nullopt));
  if (observed->refusal) return std::unexpected(std::move(*observed->refusal));
  const auto& catalog = *feature.catalog();
  // The observation kept only hashes, so both sides are loaded here and may have gone since; each
  // is checked again.
  ORVANE_TRY(library, support::store_step(catalog.artifact_content_bundle(observed->facts.center)));
  if (!*library) return std::unexpected(support::unavailable("center_content_missing", "Library content is missing"));
  ORVANE_TRY(agent, support::store_step(
                        catalog.skill_directory_bundle(observed->facts.entry.entry_path, observed->facts.center.name)));
  if (!*agent) return std::unexpected(stale("Agent directory is missing"));
  // A skill without an origin item still compares: the bundle only needs some origin.
  if ((*library)->origin.empty()) (*library)->origin = observed->facts.center.id;
  ORVANE_TRY(compared, support::state_step(content_contracts::ContentComparison::between(**library, **agent)));
  return std::move(*compared);
}

std::expected<AgentConflictPreview, SkillsError> preview_agent_conflict(
    const SkillsFeature& feature, std::string_view center_id, std::string_view agent_id,
    const std::optional<std::string>& candidate_item_id) {
  ORVANE_TRY(observed, observe_resolved_candidate(feature, center_id, agent_id, candidate_item_id));
  AgentConflictPreview preview{std::string(center_id),          std::string(agent_id),
                               observed->facts.candidate_item_id, observed->facts.entry.entry_path,
                               observed->relation,               std::string(),
                               std::nullopt};
  // A refused preview returns with its token empty, leaving nothing to send back for a commit.
  if (observed->refusal) {
    preview.use_center_refusal = base::Error(std::string(observed->refusal->code()), std::string(observed->refusal->detail()));
    return preview;
  }
  ORVANE_TRY(token, applications::digest(model::to_json(observed->facts)));
  preview.use_center_token = std::move(*token);
  return preview;
}

std::expected<catalog::port::OperationResult<model::SkillRow>, SkillsError> resolve_agent_conflict(
    const SkillsFeature& feature, const model::AgentConflictRequest& request) {
  if (!base::is_uuid(request.request_id))
    return std::unexpected(support::unavailable(request_code, "Request ID must be a UUID"));
  const auto& catalog = *feature.catalog();
  // The digest goes with the request id into the lookup and into the commit, tying the id to the
  // content of the request.
  ORVANE_TRY(digest, applications::digest(model::to_json(request)));
  ORVANE_TRY(known, support::store_step(catalog.agent_conflict_request(request.request_id, *digest)));
  // A request already known skips observation and commit and goes straight to reading the row.
  // Observing again would fail once the entry is no longer an unowned directory.
  if (!*known) {
    ORVANE_TRY(observed, observe_resolved_candidate(feature, request.center_id, request.agent_id,
                                                    request.candidate_item_id));
    if (observed->refusal) return std::unexpected(std::move(*observed->refusal));
    ORVANE_TRY(token, applications::digest(model::to_json(observed->facts)));
    // The facts are fresh, not those of the preview, so a changed hash in them gives another
    // digest and stops here before anything is written.
    if (*token != request.preview_token) return std::unexpected(stale("Skill content or target changed; review again"));
    const auto& facts = observed->facts;
    // Carries the observed hashes, identity and candidate revision along, so the commit receives
    // the very state the token was matched against.
    catalog::port::AgentConflictMutationRequest mutation{request.request_id,     *digest,
                                                         facts.center,           facts.entry,
                                                         facts.center_hash,      facts.entry_hash,
                                                         facts.entry_identity,   facts.candidate_item_id,
                                                         facts.candidate_revision, feature.git_executable(),
                                                         std::nullopt,           false};
    ORVANE_TRY(committed, catalog.commit_agent_conflict(mutation));
  }
  // Read after the commit, and for a repeated request too, so the row shows the present state
  // rather than a stored answer.
  ORVANE_TRY(skill, SkillsFeature::center_skill(catalog, request.center_id));
  ORVANE_TRY(row, feature.row_for_agents(*skill, feature.detected_agent_descriptors()));
  // The request id doubles as the operation id. For skill "s1" and agent "a1" the affected entry
  // is "s1:a1".
  return catalog::port::OperationResult<model::SkillRow>{request.request_id,
                                                         {request.center_id + ":" + request.agent_id}, std::move(*row)};
}

}  // namespace orvane::skills::agent_conflict
