#pragma once
// The managed storage as the subagents feature's store port: the stored subagents, the agents'
// configuration files and the journaled commit of a request. Holds a copy of the storage; safe
// to share between threads (commits serialise on the mutation lock).

#include <chrono>

#include "orvane/persistence/state/managed_storage.hpp"
#include "orvane/persistence/state/mutation_coordinator.hpp"
#include "orvane/subagents/subagent_store.hpp"

namespace orvane::persistence::agents {

class ManagedSubagentStore final : public subagents::SubagentStore {
public:
  // `lock_wait` bounds how long a commit waits for another process's mutation lock.
  explicit ManagedSubagentStore(state::ManagedStorage storage,
                                std::chrono::milliseconds lock_wait = state::MutationCoordinator::default_wait_limit)
      : storage_(std::move(storage)), lock_wait_(lock_wait) {}

  std::expected<subagents::SubagentsState, base::Error> subagents_state() const override;
  std::expected<std::optional<std::string>, base::Error> observe_native_file(
      const std::filesystem::path& home, const std::filesystem::path& file) const override;
  std::expected<std::optional<subagents::SubagentOperation>, base::Error> subagent_operation(
      std::string_view operation_id) const override;
  std::expected<std::optional<std::string>, base::Error> subagent_request(std::string_view request_id,
                                                                          std::string_view fingerprint) const override;
  std::expected<subagents::SubagentCommit, base::Error> commit_subagents(
      const subagents::SubagentBatch& batch, const subagents::SubagentCommitCheck& check) const override;
  std::expected<bool, base::Error> native_content_matches(const std::optional<std::string>& text,
                                                          const subagents::NativeConfigContent& content) const override;
  std::expected<bool, base::Error> native_content_exists(const std::optional<std::string>& text,
                                                         const subagents::NativeConfigContent& content) const override;

private:
  state::ManagedStorage storage_;
  std::chrono::milliseconds lock_wait_;
};

}  // namespace orvane::persistence::agents
