/*
 * Gives the model's types their text and JSON forms. Most functions pass the value to
 * `base::wire`; the conflict resolution's text and the application target are written by hand.
 * Overloads returning std::expected can report a failed conversion, the others return the JSON
 * directly. Digests elsewhere are taken over some of these forms, so a changed member name or
 * order changes those digests too.
 */
#include <nlohmann/json.hpp>

#include "orvane/skills/model.hpp"

#include "orvane/base/try.hpp"
#include "orvane/base/wire_json.hpp"
#include "orvane/skills/model_wire.hpp"

namespace orvane::skills::model {
using nlohmann::ordered_json;

std::string_view to_string(SkillApplicationCommand command) { return base::wire::text(command); }

// Text that names no command gives an empty optional, which the request reader turns into its
// refusal.
std::optional<SkillApplicationCommand> parse_skill_application_command(std::string_view text) {
  return base::wire::from_text<SkillApplicationCommand>(text);
}

std::string_view to_string(SkillAggregateState state) { return base::wire::text(state); }

// Every value other than KeepCenter gets the second text, so a further resolution would need its
// own case here.
std::string_view to_string(SourceConflictResolution resolution) {
  return resolution == SourceConflictResolution::KeepCenter ? "keep_center" : "save_center_then_sync";
}

ordered_json to_json(const MasterControl& control) { return base::wire::write(control); }

std::expected<ordered_json, base::Error> to_json(const SkillApplicationSnapshot& snapshot) { return base::wire::write(snapshot); }

std::expected<ordered_json, base::Error> to_json(const AgentApplicationDetail& detail) { return base::wire::write(detail); }

std::expected<ordered_json, base::Error> to_json(const SkillRow& row) { return base::wire::write(row); }

ordered_json to_json(const BuiltInSkill& skill) { return base::wire::write(skill); }

std::expected<ordered_json, base::Error> to_json(const LeftOutAgent& agent) { return base::wire::write(agent); }

std::expected<ordered_json, base::Error> to_json(const std::vector<LeftOutAgent>& agents) { return base::wire::write(agents); }

std::expected<ordered_json, base::Error> to_json(const SkillsSnapshot& snapshot) { return base::wire::write(snapshot); }

// The members depend on the value: agent "a1" gives {"kind":"agent","agentId":"a1"}, no agent
// gives {"kind":"all_detected"}. `target_from_json` reads these same two shapes, so both must
// change together.
ordered_json to_json(const SkillApplicationTarget& target) {
  ordered_json value = ordered_json::object();
  if (target.agent_id) {
    value["kind"] = "agent";
    value["agentId"] = *target.agent_id;
  } else {
    value["kind"] = "all_detected";
  }
  return value;
}

ordered_json to_json(const SkillApplicationRequest& request) { return base::wire::write(request); }

ordered_json to_json(const AgentConflictRequest& request) { return base::wire::write(request); }

std::expected<ordered_json, base::Error> to_json(const PreviewFacts& facts) { return base::wire::write(facts); }

// The restore hashes this form to recognise a repeated request.
ordered_json to_json(const RestoreAgentOriginalRequest& request) { return base::wire::write(request); }

// The export's fingerprint calls this with an emptied destination and fills that member in
// afterwards.
std::expected<ordered_json, base::Error> to_json(const ExportAgentOriginalRequest& request) { return base::wire::write(request); }

std::expected<ordered_json, base::Error> to_json(const SourceConflictAffectedCenter& center) { return base::wire::write(center); }

std::expected<ordered_json, base::Error> to_json(const SourceConflictPreview& preview) { return base::wire::write(preview); }

}  // namespace orvane::skills::model
