/*
 * Maps the single outcome a batch decision error holds to a machine-readable code and a readable
 * message, each through a visitor with one overload per alternative, so an added alternative needs
 * an answer in both. Details that fit no text, the conflict and the batch's progress, are handed
 * out separately and only by the outcome that carries them.
 */
#include "orvane/discovery/batch_decision_error.hpp"

namespace orvane::discovery {

namespace {

// An empty list gives "[]", and the ids a and b give "[a, b]".
std::string joined_agent_list(const std::vector<std::string>& ids) {
  std::string text = "[";
  for (std::size_t index = 0; index < ids.size(); ++index) {
    if (index > 0) text += ", ";
    text += ids[index];
  }
  return text + "]";
}

}  // namespace

std::string_view BatchDecisionError::code() const {
  struct Visitor {
    std::string_view operator()(const InactiveAgents&) const { return "agent_extension_inactive"; }
    std::string_view operator()(const ConfirmationRequired&) const { return "confirmation_required"; }
    std::string_view operator()(const PreviewStale&) const { return "preview_stale"; }
    // This view points into the error's own stored code, so it must not be kept longer than the
    // error.
    std::string_view operator()(const Rejected& rejected) const { return rejected.code; }
    std::string_view operator()(const Conflict&) const { return "skill_name_conflict"; }
    std::string_view operator()(const Incomplete&) const { return "operation_failed"; }
  };
  return std::visit(Visitor{}, value_);
}

std::string BatchDecisionError::message() const {
  struct Visitor {
    std::string operator()(const InactiveAgents& inactive) const {
      return "Inactive Agent extensions block this change: " + joined_agent_list(inactive.agent_ids);
    }
    std::string operator()(const ConfirmationRequired&) const { return "confirmation is required to remove library Skills"; }
    std::string operator()(const PreviewStale&) const { return "decision preview is stale"; }
    std::string operator()(const Rejected& rejected) const { return rejected.message; }
    std::string operator()(const Conflict& conflict) const {
      return "a library Skill named " + conflict.conflict.existing.name + " already exists";
    }
    std::string operator()(const Incomplete& incomplete) const { return incomplete.message; }
  };
  return std::visit(Visitor{}, value_);
}

std::optional<sources::DiscoveryConflict> BatchDecisionError::conflict() const {
  if (const auto* found = get_if<Conflict>()) return found->conflict;
  return std::nullopt;
}

// Nullopt means the outcome carries no progress, which is different from progress with empty
// lists.
std::optional<sources::BatchProgress> BatchDecisionError::progress() const {
  if (const auto* found = get_if<Incomplete>()) return sources::BatchProgress{found->completed, found->failed, found->not_started};
  return std::nullopt;
}

// The item id appears in neither code() nor message(), so a text that should name the candidate
// has to include it.
BatchDecisionError preflight_with_code(std::string item_id, std::string code, std::string message) {
  return BatchDecisionError::Rejected{std::move(item_id), std::move(code), std::move(message)};
}

}  // namespace orvane::discovery
