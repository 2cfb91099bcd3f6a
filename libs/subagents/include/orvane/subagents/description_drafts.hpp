#pragma once
// Requests for a subagent description written by an agent's tool: "fill" writes one from the
// name, role prompt and members; "polish" revises the user's own. Nothing is stored.
//
// JSON form: camelCase keys, all seven required, unknown keys ignored; a request that does not
// read fails with "invalid_subagent_request" naming the key at fault.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "orvane/base/error.hpp"
#include "orvane/subagents/subagents_error.hpp"

namespace orvane::subagents {

enum class DescriptionMode : std::uint8_t { Fill, Polish };

struct DescriptionDraftRequest {
  std::string request_id;
  std::string agent_id;
  DescriptionMode mode = DescriptionMode::Fill;
  std::string name;
  std::string description;
  std::string role_prompt;
  std::vector<std::string> member_names;

  friend bool operator==(const DescriptionDraftRequest&, const DescriptionDraftRequest&) = default;
};

inline constexpr std::size_t max_draft_name_bytes = 65'536;
inline constexpr std::size_t max_draft_description_bytes = 65'536;
inline constexpr std::size_t max_draft_prompt_bytes = 1'048'576;
inline constexpr std::size_t max_draft_members = 1000;

std::expected<DescriptionDraftRequest, base::Error> description_draft_request_from_json(const nlohmann::json& value);

// The first failing check: "invalid_application_request" (request id),
// "subagent_description_invalid_input" (blank or long name, long description or prompt, too
// many members), "subagent_description_required" (polish without a description).
std::expected<void, SubagentsError> validate_draft_request(const DescriptionDraftRequest& request);

// The instruction of the mode, the untrusted-data line and the data as compact JSON with its
// keys in byte order. `members` holds {"description","name"} objects in request order.
std::expected<std::string, SubagentsError> draft_prompt(const DescriptionDraftRequest& request,
                                                        const nlohmann::json& members);

}  // namespace orvane::subagents
