#pragma once
// The skills feature's one error. Seven cases; `code()` is what both programs show and script
// against, `message()` the English text:
//   frozen agents      the policy's refusal text                 "agent_extension_inactive"
//   skill not found    "Skill was not found: " + id               "skill_not_found"
//   agent not found    "Agent was not found: " + id               "agent_not_found"
//   state              "Skills state failed: " + message          "state_failed"
//   source check       the commit error's own text                the commit error's code
//   unavailable        "Skills action is unavailable: " + message its own code
//   operation          "Skills operation failed: " + message      its own code
// An unavailable action that an agent's extension caused also carries which agent, extension and
// call failed (`agent_extension_failure`).

#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "orvane/agent-contracts/agent_provider_error.hpp"
#include "orvane/base/error.hpp"
#include "orvane/base/text_error.hpp"
#include "orvane/catalog/catalog_error.hpp"
#include "orvane/catalog/mutation_policy.hpp"
#include "orvane/catalog/source_check_error.hpp"

namespace orvane::catalog::port {
class CatalogMutationFailure;
}
namespace orvane::source_contracts {
class SourceProviderError;
}

namespace orvane::skills {

// The extension call that made one agent's part of an action impossible.
struct AgentExtensionFailure {
  std::string agent_id;
  agent_contracts::ExtensionCallFailure failure;

  friend bool operator==(const AgentExtensionFailure&, const AgentExtensionFailure&) = default;
};

// Made from a failure with another code, it names that code as its cause.
class SkillsError : public base::Caused {
public:
  enum class Kind { FrozenAgents, SkillNotFound, AgentNotFound, State, SourceCheck, Unavailable, Operation };

  static SkillsError frozen_agents(catalog::mutation_policy::FrozenAgentMutation refusal);
  static SkillsError skill_not_found(std::string_view id);
  static SkillsError agent_not_found(std::string_view id);
  static SkillsError state(std::string_view message);
  static SkillsError source_check(catalog::source_check::SourceCheckCommitError error);
  // The source-check case (`source_check`), implicit so that a commit's refusal passes on as it.
  SkillsError(catalog::source_check::SourceCheckCommitError error)  // NOLINT: implicit on purpose
      : SkillsError(source_check(std::move(error))) {}
  // A library change's failure: the operation error of its store code, or the frozen-agents error
  // of the policy's refusal; implicit so that a change's failure passes on as it.
  SkillsError(const catalog::port::CatalogMutationFailure& failure);  // NOLINT: implicit on purpose
  // A source provider's failure: unavailable, with the provider's code and text (implicit, so that
  // it passes on as it).
  SkillsError(const source_contracts::SourceProviderError& failure);  // NOLINT: implicit on purpose
  // A failure of the state the feature reads or writes: the state error with its text, except that
  // a store that was busy stays the retryable operation error "busy" (implicit, so that a port's
  // failure passes on as it).
  SkillsError(const base::Error& failure);  // NOLINT: implicit on purpose
  SkillsError(const catalog::CatalogError& failure);  // NOLINT: implicit on purpose
  static SkillsError unavailable(std::string_view code, std::string_view message);
  static SkillsError operation(std::string_view code, std::string_view message);
  // Unavailable, with the extension's code; the message names the agent, the extension and the
  // call: "Skills action is unavailable: codex: extension agent.codex failed in skill-target: ...".
  static SkillsError agent_extension_failed(std::string_view agent_id, agent_contracts::ExtensionCallFailure failure);

  Kind kind() const { return kind_; }
  std::string_view code() const { return code_; }
  std::string_view message() const { return message_; }
  // The carried text: the id, the storage message, or the message of an unavailable action or a
  // failed operation.
  std::string_view detail() const { return detail_; }
  // The blocking agents of a frozen-agents error; null otherwise.
  const catalog::mutation_policy::FrozenAgentMutation* frozen() const {
    return std::get_if<catalog::mutation_policy::FrozenAgentMutation>(&payload_);
  }
  // The failed extension call of an agent extension failure; null otherwise.
  const AgentExtensionFailure* agent_extension_failure() const { return std::get_if<AgentExtensionFailure>(&payload_); }

  friend bool operator==(const SkillsError&, const SkillsError&) = default;

private:
  using Payload = std::variant<std::monostate, catalog::mutation_policy::FrozenAgentMutation,
                               catalog::source_check::SourceCheckCommitError, AgentExtensionFailure>;
  SkillsError(Kind kind, std::string code, std::string detail, std::string message, Payload payload = {})
      : kind_(kind), code_(std::move(code)), detail_(std::move(detail)), message_(std::move(message)),
        payload_(std::move(payload)) {}

  Kind kind_;
  std::string code_;
  std::string detail_;
  std::string message_;
  Payload payload_;
};

// A failure of the host's file manager when it reveals a path: "reveal_unsupported" when the host
// cannot reveal, "reveal_failed" (or the host's own code) with its text for a failed reveal.
struct RevealErrorTag {
  static constexpr std::string_view fallback_code = "reveal_failed";
};
using RevealError = base::TextError<RevealErrorTag>;

}  // namespace orvane::skills
