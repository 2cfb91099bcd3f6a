#pragma once
// The journal payload of one application request (kind "set_skill_applications"): one target
// per agent entry with the step record that carries it out, and the directories applying it may
// create. Each step record is made when the payload is prepared, so every side name of the
// request is in the journal before anything is staged.
//
// Stored form: compact JSON, keys in field order, absent values null. `BatchMutation` needs
// all three keys; a `BatchTarget` needs `center`, `entry` and `plan`, the other keys read as
// null when missing. Unknown keys are ignored, a key given twice is refused; the reader's
// message is the failure text.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/agent-applications/agent_application_store.hpp"
#include "orvane/agent-applications/application_records.hpp"
#include "agents/application_rows.hpp"
#include "agents/entry_steps.hpp"
#include "orvane/persistence/agents/agent_original.hpp"

namespace orvane::persistence::agents::application_batch {

using agent_applications::ApplicationBatch;
using agent_applications::SameContentAdoption;
using agents::EntryBackup;
using agents::EntryCreation;
using agents::Replacement;

struct BatchTarget {
  CenterSnapshot center;
  AgentEntryPlan entry;
  ApplicationPlan plan;
  std::optional<SameContentAdoption> adoption;
  std::optional<Replacement> replacement;
  std::optional<EntryBackup> backup;
  // The new link's identity once it exists under its staging or entry name.
  std::optional<state::EntryIdentity> created_identity;
  std::optional<EntryCreation> creation;
  // An adopted folder is saved as the agent's original, so that it can be given back: the
  // library keeps no fewer copies of what the agent had than the agent did.
  std::optional<agents::agent_original::OriginalContent> original;

  friend bool operator==(const BatchTarget&, const BatchTarget&) = default;
};

struct BatchMutation {
  std::string fingerprint;
  std::vector<BatchTarget> targets;
  // Deepest first: every directory comes before its ancestors.
  std::vector<std::filesystem::path> missing_directories;

  friend bool operator==(const BatchMutation&, const BatchMutation&) = default;
};

base::Result<std::string, AgentsError> serialize(const BatchMutation& mutation);
// The written parts of each target that no step of a request changes (the skill, the entry,
// the plan, the adoption): the journal holds the payload more than once, and these are most of it.
struct FixedTargetTexts {
  std::vector<std::string> texts;
};
// The same text as `serialize`; the fixed parts come from `fixed` when it holds one per target
// and are kept there otherwise.
base::Result<std::string, AgentsError> serialize(const BatchMutation& mutation, FixedTargetTexts& fixed);
// Reads either form of the stored payload: `serialize`'s, or one with a trailing list of staged
// identities (see `staged_identities.hpp`), each listed one taken as its target's staged link.
base::Result<BatchMutation, AgentsError> parse_batch_mutation(std::string_view payload);

}  // namespace orvane::persistence::agents::application_batch
