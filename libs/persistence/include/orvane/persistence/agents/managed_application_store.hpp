#pragma once
// The application store of the skills feature, over a copy of the storage: reads go to the
// rows and the entries on disk, and every commit is a journaled application batch (a single
// application is a batch of one change under a new UUID v7 request id with the fingerprint
// "single:" + that id). Safe to share between threads; commits serialise on the mutation lock.

#include "orvane/agent-applications/agent_application_store.hpp"
#include "orvane/persistence/state/managed_storage.hpp"

namespace orvane::persistence::agents {

class ManagedApplicationStore final : public agent_applications::AgentApplicationStore {
public:
  explicit ManagedApplicationStore(state::ManagedStorage storage) : storage_(std::move(storage)) {}

  std::expected<std::optional<agent_applications::ApplicationOperation>, base::Error> application_operation(
      std::string_view operation_id) const override;
  std::expected<std::optional<std::string>, base::Error> managed_entry_name(std::string_view center_id,
                                                                            std::string_view agent_id) const override;
  std::expected<std::optional<std::string>, base::Error> application_request(std::string_view request_id,
                                                                             std::string_view fingerprint) const override;
  std::expected<std::string, base::Error> commit_applications_checked(
      const agent_applications::ApplicationBatch& batch,
      const agent_applications::ApplicationCommitCheck& check) const override;
  std::expected<std::optional<agent_applications::AppliedSkillRelation>, base::Error> direct_application(
      std::string_view center_id, std::string_view agent_id) const override;
  std::expected<agent_applications::EntryObservation, base::Error> observe_entry(
      std::string_view center_id, const agent_contracts::AgentEntryPlan& entry) const override;
  // The `agent_applications` and `managed_entries` rows, each table read whole once.
  std::expected<std::shared_ptr<const agent_applications::AgentApplicationStore>, base::Error> read_view()
      const override;
  std::expected<std::string, base::Error> commit_application(const content_contracts::CenterSnapshot& center,
                                                             const agent_contracts::AgentEntryPlan& entry,
                                                             agent_applications::ApplicationPlan plan) const override;

private:
  state::ManagedStorage storage_;
};

}  // namespace orvane::persistence::agents
