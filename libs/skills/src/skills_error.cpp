/*
 * Makes the feature's error values and turns failures of the store, the catalog and source
 * providers into them. Each value has a kind, a code, a detail text and a message, and some carry
 * the original failure as well. The converting constructors go through the factories or the
 * store's own mapping, so callers can return a lower failure directly.
 */
#include "orvane/skills/skills_error.hpp"

#include "orvane/source-contracts/source_provider_error.hpp"
#include "support.hpp"

namespace orvane::skills {

SkillsError SkillsError::frozen_agents(catalog::mutation_policy::FrozenAgentMutation refusal) {
  std::string text(refusal.message());
  // The refusal is moved into the error, so its text is copied beforehand; it serves as both
  // detail and message, without a prefix.
  return SkillsError(Kind::FrozenAgents, "agent_extension_inactive", text, text, std::move(refusal));
}

SkillsError::SkillsError(const catalog::port::CatalogMutationFailure& failure)
    : SkillsError(support::store_operation_error(failure)) {}

SkillsError::SkillsError(const source_contracts::SourceProviderError& failure)
    : SkillsError(unavailable(failure.code(), failure.message())) {}

SkillsError SkillsError::skill_not_found(std::string_view id) {
  return SkillsError(Kind::SkillNotFound, "skill_not_found", std::string(id), "Skill was not found: " + std::string(id));
}

SkillsError SkillsError::agent_not_found(std::string_view id) {
  return SkillsError(Kind::AgentNotFound, "agent_not_found", std::string(id), "Agent was not found: " + std::string(id));
}

// Only busy keeps its code, as an Operation. Any other code is replaced: "io" with "disk full"
// becomes state_failed with the message "Skills state failed: disk full".
SkillsError::SkillsError(const base::Error& failure)
    : SkillsError(failure.code() == "busy" ? operation(failure.code(), failure.message()) : state(failure.message())) {}

// Goes through base::Error so that a busy catalog is treated by the same rule.
SkillsError::SkillsError(const catalog::CatalogError& failure)
    : SkillsError(base::Error(std::string(failure.code()), failure.message())) {}

SkillsError SkillsError::state(std::string_view message) {
  return SkillsError(Kind::State, "state_failed", std::string(message), "Skills state failed: " + std::string(message));
}

SkillsError SkillsError::source_check(catalog::source_check::SourceCheckCommitError error) {
  // Code, text and cause are copied out first, because the error itself is moved into the new
  // value.
  std::string code(error.code());
  std::string text = error.message();
  std::string cause(error.cause());
  SkillsError made(Kind::SourceCheck, std::move(code), text, text, std::move(error));
  // The code of the store's own failure, where it named one, stays with it.
  if (!cause.empty()) made.name_cause(std::move(cause));
  return made;
}

SkillsError SkillsError::unavailable(std::string_view code, std::string_view message) {
  return SkillsError(Kind::Unavailable, std::string(code), std::string(message),
                     "Skills action is unavailable: " + std::string(message));
}

SkillsError SkillsError::operation(std::string_view code, std::string_view message) {
  return SkillsError(Kind::Operation, std::string(code), std::string(message),
                     "Skills operation failed: " + std::string(message));
}

SkillsError SkillsError::agent_extension_failed(std::string_view agent_id,
                                                agent_contracts::ExtensionCallFailure failure) {
  // Agent a, extension x, operation plan, code slow and message "no answer" give "a: extension x
  // failed in plan: slow: no answer". The texts are built before the failure is moved into the
  // attached record, which planning and row building look for to confine the failure to its agent.
  std::string detail = std::string(agent_id) + ": extension " + failure.extension_id + " failed in " + failure.operation +
                       ": " + failure.code + ": " + failure.message;
  std::string code = failure.code;
  std::string message = "Skills action is unavailable: " + detail;
  return SkillsError(Kind::Unavailable, std::move(code), std::move(detail), std::move(message),
                     AgentExtensionFailure{std::string(agent_id), std::move(failure)});
}

}  // namespace orvane::skills
