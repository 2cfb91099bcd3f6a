#pragma once
// The store port through which the skill library reads and commits skill applications. The
// persistence layer implements it, journals the batches and does the file work. Shared between
// threads; commits from several threads or both programs are serialised by the store's
// cross-process mutation lock.
//
// Failures are `base::Error` values whose code is a stable snake_case text where one applies:
// "application_state_stale", "application_request_conflict", "application_request_rolled_back",
// "application_recovery_required", "invalid_application_request", "application_state_invalid".

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/agent-applications/application_records.hpp"
#include "orvane/agent-contracts/entry_plan.hpp"
#include "orvane/base/error.hpp"
#include "orvane/content-contracts/library_records.hpp"

namespace orvane::agent_applications {

inline constexpr std::string_view application_state_stale_code = "application_state_stale";
inline constexpr std::string_view application_request_conflict_code = "application_request_conflict";
inline constexpr std::string_view application_request_rolled_back_code = "application_request_rolled_back";
inline constexpr std::string_view application_recovery_required_code = "application_recovery_required";
inline constexpr std::string_view invalid_application_request_code = "invalid_application_request";
inline constexpr std::string_view application_state_invalid_code = "application_state_invalid";
// The mutation kind under which application requests are journaled.
inline constexpr std::string_view set_skill_applications_kind = "set_skill_applications";

// Runs once under the store's mutation lock, with the entries in place and before the database
// commit; a failure is returned as the commit's failure and every entry change is undone.
using ApplicationCommitCheck = std::function<std::expected<void, base::Error>()>;

class AgentApplicationStore {
public:
  virtual ~AgentApplicationStore() = default;

  // The stored outcome of the request journaled under that id; absent when there is none.
  virtual std::expected<std::optional<ApplicationOperation>, base::Error> application_operation(
      std::string_view operation_id) const = 0;
  // The entry name recorded for the skill in that agent's skill directory; "application_state_stale"
  // when more than one is recorded.
  virtual std::expected<std::optional<std::string>, base::Error> managed_entry_name(std::string_view center_id,
                                                                                    std::string_view agent_id) const = 0;
  // The operation id of an earlier completed request with this id; absent for a new id.
  virtual std::expected<std::optional<std::string>, base::Error> application_request(
      std::string_view request_id, std::string_view fingerprint) const = 0;
  // Commits the batch and returns its operation id.
  virtual std::expected<std::string, base::Error> commit_applications(const ApplicationBatch& batch) const {
    return commit_applications_checked(batch, [] { return std::expected<void, base::Error>{}; });
  }
  virtual std::expected<std::string, base::Error> commit_applications_checked(
      const ApplicationBatch& batch, const ApplicationCommitCheck& check) const = 0;
  virtual std::expected<std::optional<AppliedSkillRelation>, base::Error> direct_application(
      std::string_view center_id, std::string_view agent_id) const = 0;
  virtual std::expected<EntryObservation, base::Error> observe_entry(
      std::string_view center_id, const agent_contracts::AgentEntryPlan& entry) const = 0;
  // A store whose reads above answer from the rows as read now, in one pass, and whose commits
  // are this store's: for a caller that reads many skills and agents at once. None when the
  // store keeps no such view; the caller then reads this store.
  virtual std::expected<std::shared_ptr<const AgentApplicationStore>, base::Error> read_view() const {
    return std::shared_ptr<const AgentApplicationStore>();
  }
  // A batch of this one change under a new UUID v7 request id with the fingerprint "single:" +
  // that id; its relation and observation are read just before the commit.
  virtual std::expected<std::string, base::Error> commit_application(const content_contracts::CenterSnapshot& center,
                                                                     const agent_contracts::AgentEntryPlan& entry,
                                                                     ApplicationPlan plan) const = 0;
};

}  // namespace orvane::agent_applications
