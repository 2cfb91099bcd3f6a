/*
 * Joins the subagent store interface to the steps that do the work. State comes from the subagent
 * port, earlier requests from the receipts, and file reading, comparing and committing from the
 * native configuration steps. The content questions take text already read, typically by
 * observe_native_file, and use no storage.
 */
#include "orvane/persistence/agents/managed_subagent_store.hpp"

#include "agents/receipts.hpp"
#include "agents/subagent_port.hpp"
#include "agents/native_configuration_steps.hpp"

namespace orvane::persistence::agents {

namespace native = native_configuration;

std::expected<subagents::SubagentsState, base::Error> ManagedSubagentStore::subagents_state() const {
  return subagent_port::subagents_state(storage_);
}

std::expected<std::optional<std::string>, base::Error> ManagedSubagentStore::observe_native_file(
    const std::filesystem::path& home, const std::filesystem::path& file) const {
  return native::observe(home, file);
}

std::expected<std::optional<subagents::SubagentOperation>, base::Error> ManagedSubagentStore::subagent_operation(
    std::string_view operation_id) const {
  return native::receipts::operation(storage_, operation_id);
}

std::expected<std::optional<std::string>, base::Error> ManagedSubagentStore::subagent_request(
    std::string_view request_id, std::string_view fingerprint) const {
  return native::receipts::request(storage_, request_id, fingerprint);
}

// lock_wait_ bounds how long the commit waits for the mutation lock, apart from the wait the
// storage's own coordinator uses.
std::expected<subagents::SubagentCommit, base::Error> ManagedSubagentStore::commit_subagents(
    const subagents::SubagentBatch& batch, const subagents::SubagentCommitCheck& check) const {
  return native::commit(storage_, batch, check, lock_wait_);
}

// An expected can itself be tested as a bool, and a conversion by that test would turn a held
// false into true. The answer therefore goes through pass_on, which is given the error type to
// return.
std::expected<bool, base::Error> ManagedSubagentStore::native_content_matches(
    const std::optional<std::string>& text, const subagents::NativeConfigContent& content) const {
  return pass_on<base::Error>(native::matches(text, content));
}

std::expected<bool, base::Error> ManagedSubagentStore::native_content_exists(
    const std::optional<std::string>& text, const subagents::NativeConfigContent& content) const {
  return pass_on<base::Error>(native::exists(text, content));
}

}  // namespace orvane::persistence::agents
