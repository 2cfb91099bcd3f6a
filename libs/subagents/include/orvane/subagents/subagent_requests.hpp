#pragma once
// The requests and answers of the subagents feature's two write paths.
//
// JSON forms: camelCase keys. `SubagentRequest` is read from the already parsed arguments of a
// call; unknown keys are ignored, `confirmation` may be absent or null. `SubagentAction` is
// tagged by "kind"; every key of the chosen kind is required and keys of other kinds are
// ignored. A request that does not read fails with "invalid_subagent_request" and a message
// naming the key at fault. Writers are compact and keep the documented key order, so that the
// same action always gives the same text (it enters fingerprints and confirmation tokens).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "orvane/agent-applications/application_records.hpp"
#include "orvane/agent-contracts/agent_descriptor.hpp"
#include "orvane/base/error.hpp"

namespace orvane::subagents {

inline constexpr std::string_view invalid_subagent_request_code = "invalid_subagent_request";

struct CreateSubagent {
  std::string name;
  std::string description;
  std::string role_prompt;
  std::vector<std::string> member_names;

  friend bool operator==(const CreateSubagent&, const CreateSubagent&) = default;
};

struct SaveSubagent {
  std::string subagent_id;
  std::string name;
  std::string description;
  std::string role_prompt;
  std::vector<std::string> member_names;
  std::uint64_t revision = 0;

  friend bool operator==(const SaveSubagent&, const SaveSubagent&) = default;
};

struct InstallSubagent {
  std::string agent_id;
  std::string subagent_id;

  friend bool operator==(const InstallSubagent&, const InstallSubagent&) = default;
};

struct UninstallSubagent {
  std::string agent_id;
  std::string subagent_id;

  friend bool operator==(const UninstallSubagent&, const UninstallSubagent&) = default;
};

struct DeleteSubagent {
  std::string subagent_id;
  std::uint64_t revision = 0;

  friend bool operator==(const DeleteSubagent&, const DeleteSubagent&) = default;
};

// In the order planning dispatches on.
using SubagentAction = std::variant<CreateSubagent, SaveSubagent, InstallSubagent, UninstallSubagent, DeleteSubagent>;

// "create", "save", "install", "uninstall" or "delete".
std::string_view action_kind(const SubagentAction& action);

struct SubagentRequest {
  // Read as given; the feature checks that it is a UUID.
  std::string request_id;
  SubagentAction action;
  std::optional<std::string> confirmation;

  friend bool operator==(const SubagentRequest&, const SubagentRequest&) = default;
};

// One agent installation that a request adds, replaces or removes.
struct SubagentInstallationPreview {
  agent_contracts::AgentDescriptor agent;
  std::string subagent_id;
  // "install" or "uninstall".
  std::string action;
  // The files the installation writes or removes.
  std::vector<std::filesystem::path> paths;
  // What the agent's extension reports about its plan; empty for "uninstall".
  std::vector<std::string> diagnostics;

  friend bool operator==(const SubagentInstallationPreview&, const SubagentInstallationPreview&) = default;
};

struct SubagentPreview {
  // The confirmation token of the planned change.
  std::string confirmation;
  std::vector<SubagentInstallationPreview> agents;
  bool unchanged = false;

  friend bool operator==(const SubagentPreview&, const SubagentPreview&) = default;
};

struct SubagentResult {
  std::optional<std::string> operation_id;
  bool cleanup_pending = false;
  agent_applications::ApplicationOperationState state = agent_applications::ApplicationOperationState::Completed;
  bool unchanged = false;

  friend bool operator==(const SubagentResult&, const SubagentResult&) = default;
};

nlohmann::ordered_json to_json(const SubagentAction& action);
// Fail with "invalid_path_text" for a path that is not UTF-8 (in the descriptor or the paths).
std::expected<nlohmann::ordered_json, base::Error> to_json(const SubagentInstallationPreview& preview);
std::expected<nlohmann::ordered_json, base::Error> to_json(const SubagentPreview& preview);
nlohmann::ordered_json to_json(const SubagentResult& result);

std::expected<SubagentAction, base::Error> subagent_action_from_json(const nlohmann::json& value);
std::expected<SubagentRequest, base::Error> subagent_request_from_json(const nlohmann::json& value);

// True for a UUID in any standard text form: hyphenated, 32 hexadecimal digits, in braces, or
// with the "urn:uuid:" prefix (either letter case).
bool parses_as_uuid(std::string_view text);

// The SHA-256 (64 lowercase hex digits) of the compact array [request id, action,
// confirmation or null]: binds a request id to one request body. "subagent_state_invalid" when
// a text is not UTF-8.
std::expected<std::string, base::Error> request_fingerprint(const SubagentRequest& request);

}  // namespace orvane::subagents
