/*
 * Answers questions about skill applications and commits them by handing its storage to the
 * catalog and batch functions, whose results and errors pass through unchanged. Only
 * `commit_application` builds something itself: it wraps one entry in a batch of one and sends it
 * down the batch path.
 */
#include "orvane/persistence/applications/managed_application_store.hpp"

#include "orvane/base/try.hpp"
#include "orvane/base/uuid.hpp"
#include "orvane/persistence/applications/application_batch.hpp"

namespace orvane::persistence {

namespace batch = catalog_port::application_batch;
using namespace agent_applications;

std::expected<std::optional<ApplicationOperation>, base::Error> ManagedApplicationStore::application_operation(
    std::string_view operation_id) const {
  return batch::operation_status(storage_, operation_id);
}

std::expected<std::optional<std::string>, base::Error> ManagedApplicationStore::managed_entry_name(
    std::string_view center_id, std::string_view agent_id) const {
  return catalog_port::managed_entry_name(storage_, center_id, agent_id);
}

std::expected<std::optional<std::string>, base::Error> ManagedApplicationStore::application_request(
    std::string_view request_id, std::string_view fingerprint) const {
  // The request kind is fixed here, so the lookup is made for this one kind of request.
  return batch::completed_request_kind(storage_, request_id, fingerprint, set_skill_applications_kind);
}

std::expected<std::string, base::Error> ManagedApplicationStore::commit_applications_checked(
    const ApplicationBatch& applications, const ApplicationCommitCheck& check) const {
  return batch::commit_checked(storage_, applications, check);
}

std::expected<std::optional<AppliedSkillRelation>, base::Error> ManagedApplicationStore::direct_application(
    std::string_view center_id, std::string_view agent_id) const {
  return catalog_port::direct_application(storage_, center_id, agent_id);
}

std::expected<EntryObservation, base::Error> ManagedApplicationStore::observe_entry(
    std::string_view center_id, const agent_contracts::AgentEntryPlan& entry) const {
  return catalog_port::observe_entry(storage_, center_id, entry);
}

std::expected<std::string, base::Error> ManagedApplicationStore::commit_application(
    const content_contracts::CenterSnapshot& center, const agent_contracts::AgentEntryPlan& entry,
    ApplicationPlan plan) const {
  // Each call makes a new id, and the fingerprint below is derived from it, so repeating the call
  // is a new request and not a repeat of the earlier one.
  const std::string request_id = base::uuid_v7();
  // The current relation and the entry's observed state are read just before the commit and become
  // part of the change. If either read fails, the call returns before anything is committed.
  ORVANE_TRY(relation, direct_application(center.id, entry.agent_id));
  ORVANE_TRY(observation, observe_entry(center.id, entry));
  ApplicationChange change{entry, *relation, std::nullopt, *observation, plan};
  ApplicationBatch single{center, {std::move(change)}, request_id, "single:" + request_id};
  return commit_applications(single);
}

}  // namespace orvane::persistence
