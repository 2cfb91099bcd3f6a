#pragma once
// The digests that identify what a user saw and asked for (request digests, per-agent and
// per-skill revisions, preview tokens), and the per-skill switch over a row's agents.

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "orvane/skills/model.hpp"
#include "orvane/skills/skills_error.hpp"

namespace orvane::skills::applications {

// Lowercase hex SHA-256 of the value's compact JSON text (UTF-8, no spaces); a value the writer
// refuses (text that is not UTF-8) is a state error with the writer's text.
std::expected<std::string, SkillsError> digest(const nlohmann::ordered_json& value);
// The same over a record whose JSON form can fail (a path that is not UTF-8).
std::expected<std::string, SkillsError> digest(const std::expected<nlohmann::ordered_json, base::Error>& value);

// A request's JSON text, read strictly; a text that is not one JSON value is refused as
// "invalid_application_request" with the reader's text.
std::expected<nlohmann::json, base::Error> strict_request(std::string_view text);

// The revision of the skill with these agents' applications, in order: the digest of
// [skill, [[agent, application], ...]]. Over one agent it is that agent's detail revision.
std::expected<std::string, SkillsError> applications_revision(
    const model::CenterSnapshot& skill,
    std::span<const std::pair<const model::AgentDescriptor*, const model::SkillApplicationSnapshot*>> rows);

// The compact JSON text of a record, refused as `digest` refuses it. A row's revisions share
// these texts, so each record is written once however many revisions take it in.
std::expected<std::string, SkillsError> compact_text(const nlohmann::ordered_json& value);
std::expected<std::string, SkillsError> compact_text(const std::expected<nlohmann::ordered_json, base::Error>& value);

// `compact_text(model::to_json(shown))`, byte for byte and failing alike, written without the
// record: a snapshot writes one for every skill in every agent.
std::expected<std::string, SkillsError> application_text(const model::SkillApplicationSnapshot& shown);

// `compact_text(content_contracts::to_json(skill))`, byte for byte and failing alike, written
// without the record: a snapshot writes one for every skill.
std::expected<std::string, SkillsError> skill_text(const model::CenterSnapshot& skill);

// `applications_revision` over the texts of the skill and of each agent with its application.
std::string revision_of_texts(std::string_view skill,
                              std::span<const std::pair<std::string_view, std::string_view>> rows);

// None for no details; otherwise "off" / "on" / "mixed" by how many are enabled, "disable"
// exactly when all are, no disabled reason, and the revision over all details in order.
std::expected<std::optional<model::MasterControl>, SkillsError> master_control(
    const model::CenterSnapshot& skill, std::span<const model::AgentApplicationDetail> details);
// The same from the texts of the details, one pair per detail in order; each detail's revision
// (`revision_of_texts` over its own pair) is written into it too. The skill's text and the first
// pair are hashed once for all of these revisions.
std::optional<model::MasterControl> master_control_of_texts(
    std::string_view skill, std::span<model::AgentApplicationDetail> details,
    std::span<const std::pair<std::string_view, std::string_view>> rows);

}  // namespace orvane::skills::applications
