#pragma once
// The journaled commit of skill applications: one "set_skill_applications" row per request,
// whose payload (`BatchMutation`) holds every entry step before anything is staged, so a crash
// at any point leaves a state the next start-up recovery finishes or undoes.
//
// A commit: check the request id and fingerprint, answer a repeated request from its row, take
// the mutation lock (held to the end), ask again, check the scope against unfinished rows, run
// the caller's check, validate, prepare the payload, insert the row "prepared", stage every new
// link beside its entry, store the payload with the staged identities, check each target again
// and apply it, run the caller's check again, write the rows and "committed" in one
// transaction, finish (remove moved-aside entries and the request's `.entries` folder), mark
// "completed", then remove staging names and anchors. A failure before "committed" undoes
// every step and marks the row "rolled_back" ("application_recovery_required" when the undo
// fails and the row stays prepared). From "committed" on the request stands: its operation id
// is returned, and clean-up left undone shows as a storage issue until recovery ends it.

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/agent-applications/agent_application_store.hpp"
#include "orvane/persistence/agents/agents_error.hpp"
#include "orvane/persistence/state/managed_storage.hpp"

namespace orvane::persistence::agents::application_batch {

using agent_applications::ApplicationBatch;
using agent_applications::ApplicationCommitCheck;
using agent_applications::ApplicationOperation;

// The batches of one commit under one request id and fingerprint.
struct ApplicationGroup {
  std::string request_id;
  std::string fingerprint;
  std::vector<ApplicationBatch> batches;
};

// Called after each journaled step of a commit with its name: "insert", "staged" (one per
// staged link, before the payload holds it), "payload", "applied" (one per changed entry),
// "committed", "finished", "completed", "cleaned". Crash tests stop the process there.
using StepObserver = std::function<void(std::string_view step)>;

// The operation id; failures are `AgentsError` values whose message is the text callers pass on.
std::expected<std::string, AgentsError> commit_checked(const state::ManagedStorage& storage, const ApplicationBatch& batch,
                                                       const ApplicationCommitCheck& check,
                                                       const StepObserver& observer = {});
// The same for several skills at once: one row, one lock, one transaction.
std::expected<std::string, AgentsError> commit_group_checked(const state::ManagedStorage& storage,
                                                             const ApplicationGroup& group,
                                                             const ApplicationCommitCheck& check,
                                                             const StepObserver& observer = {});

}  // namespace orvane::persistence::agents::application_batch

namespace orvane::persistence::agents {
// Registers the recovery of "set_skill_applications" and of the older single-entry kinds
// ("enable_skill", "disable_skill", "repair_skill"). Call before `ManagedStorage::recover`.
void register_application_recovery(state::ManagedStorage& storage);
}  // namespace orvane::persistence::agents
