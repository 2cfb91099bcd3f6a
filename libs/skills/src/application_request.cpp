// The application request as the front end and the command line send it, and the JSON of its
// answer.

#include <nlohmann/json.hpp>

#include "orvane/base/json.hpp"
#include "orvane/base/json_fields.hpp"
#include "orvane/base/try.hpp"
#include "orvane/skills/model.hpp"
#include "applications.hpp"

namespace orvane::skills::model {

namespace fields = base::json_fields;

namespace {

constexpr std::string_view code = "invalid_application_request";

// A target without an agent ID stands for all detected agents. So {"kind":"agent","agentId":"a1"}
// gives a target holding "a1", {"kind":"all_detected"} gives an empty one, and any other kind is
// refused by name.
std::expected<SkillApplicationTarget, base::Error> target_from_json(const nlohmann::json& value) {
  ORVANE_TRY_VOID(fields::require_object(value, "target", code));
  ORVANE_TRY(kind, fields::require_string(value, "kind", code));
  if (*kind == "all_detected") return SkillApplicationTarget{};
  if (*kind == "agent") {
    ORVANE_TRY(agent, fields::require_string(value, "agentId", code));
    return SkillApplicationTarget{std::move(*agent)};
  }
  return fields::refuse(code, "unknown variant " + fields::backticked(*kind) + ", expected `agent` or `all_detected`");
}

}  // namespace

// The fields are checked in a fixed order, so a request with several faults is answered with the
// first one only.
std::expected<SkillApplicationRequest, base::Error> skill_application_request_from_json(const nlohmann::json& value) {
  ORVANE_TRY_VOID(fields::require_object(value, "application request", code));
  SkillApplicationRequest request;
  ORVANE_TRY(center, fields::require_string(value, "centerId", code));
  ORVANE_TRY(target, fields::require_field(value, "target", code));
  // The first star opens the result, the second follows the pointer to the member inside `value`,
  // which is not copied.
  ORVANE_TRY(read_target, target_from_json(**target));
  ORVANE_TRY(command, fields::require_string(value, "command", code));
  const auto parsed = parse_skill_application_command(*command);
  if (!parsed)
    return fields::refuse(code, "unknown variant " + fields::backticked(*command) + ", expected `enable` or `disable`");
  ORVANE_TRY(revision, fields::require_string(value, "revision", code));
  ORVANE_TRY(request_id, fields::require_string(value, "requestId", code));
  // Members are moved over only once every field has been read and accepted.
  request.center_id = std::move(*center);
  request.target = std::move(*read_target);
  request.command = *parsed;
  request.revision = std::move(*revision);
  request.request_id = std::move(*request_id);
  return request;
}

std::expected<SkillApplicationRequest, base::Error> read_skill_application_request(std::string_view text) {
  ORVANE_TRY(value, applications::strict_request(text));
  return skill_application_request_from_json(*value);
}

// The row is converted first because that step can fail. The members are then written in the order
// they are inserted.
std::expected<nlohmann::ordered_json, base::Error> to_json(const catalog::port::OperationResult<SkillRow>& result) {
  ORVANE_TRY(row, to_json(result.value));
  nlohmann::ordered_json value = nlohmann::ordered_json::object();
  value["operationId"] = result.operation_id;
  value["affected"] = result.affected;
  value["value"] = std::move(*row);
  return value;
}

std::expected<nlohmann::ordered_json, base::Error> to_json(const SkillApplicationsResult& result) {
  // The cast picks the overload for the base type. Without it the call would choose this very
  // function again and recurse without end.
  ORVANE_TRY(value, to_json(static_cast<const catalog::port::OperationResult<SkillRow>&>(result)));
  ORVANE_TRY(left_out, to_json(result.left_out_agents));
  (*value)["leftOutAgents"] = std::move(*left_out);
  return value;
}

}  // namespace orvane::skills::model
