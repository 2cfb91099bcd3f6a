// Prints records.generated.ts, the front end's types of the wire records, from the records' own
// tables. Regenerate with `orvane_wire_records > desktop/frontend/src/bridge/records.generated.ts`;
// the test frontend.records fails when the checked-in file differs from what this prints.
#include <iostream>
#include <string>

#include "orvane/account-contracts/account_records.hpp"
#include "orvane/account-contracts/account_records_wire.hpp"
#include "orvane/agent-contracts/agent_descriptor_wire.hpp"
#include "orvane/base/wire_typescript.hpp"
#include "orvane/catalog/port_records_wire.hpp"
#include "orvane/git-contracts/git_startup.hpp"
#include "orvane/skills/model.hpp"
#include "orvane/skills/model_wire.hpp"
#include "orvane/skills/removal.hpp"
#include "orvane/skills/skill_detail.hpp"
#include "orvane/sources/source_operation_records_wire.hpp"
#include "orvane/subagents/subagent_records_wire.hpp"
#include "orvane/subagents/subagent_views.hpp"

namespace {

template <typename... Types>
std::string declarations() {
  std::string text;
  ((text += "\n" + orvane::base::wire::typescript_declaration<Types>()), ...);
  return text;
}

}  // namespace

int main() {
  namespace account = orvane::account_contracts;
  namespace sources = orvane::sources;
  namespace content = orvane::content_contracts;
  namespace applications = orvane::agent_applications;
  namespace skills = orvane::skills::model;
  namespace subagents = orvane::subagents;
  namespace git = orvane::git_contracts;
  namespace port = orvane::catalog::port;
  namespace detail = orvane::skills::skill_detail;
  std::cout << "// Made by desktop/frontend/tools/records from the back end's record tables: do not edit.\n"
               "// Types of the records as the back end writes them (a field marked `?` is left out when it\n"
               "// holds nothing; `unknown` is a value the back end still writes by hand).\n"
            << declarations<account::AccountMembershipTier, account::AccountMembershipNotice,
                            account::AccountRenewalFailure, account::SyncAccessState, account::AccountMembershipPlan,
                            account::AccountCloudUsage, account::AccountMembership, account::SyncAccess,
                            account::AccountProfile>()
            << declarations<orvane::source_contracts::SourceProviderError, content::ContentKind, sources::SourceOperationKind, sources::SourceOperationState,
                            sources::SourceCheckOutcome, sources::SourcePreviewPhase, sources::SourceOperationScope,
                            sources::RefreshOperationResult, sources::SourceCheckResult, sources::SourceOperation,
                            sources::SourceOperationPreviewItem, sources::SourceOperationPreviewSource,
                            sources::SourceOperationPreview, sources::SourceOperationProgress>()
            << declarations<orvane::agent_contracts::AgentAvailability, orvane::agent_contracts::AgentDescriptor,
                            applications::ApplicationState, applications::ApplicationAction,
                            content::SkillContentRelation, orvane::agent_contracts::ExtensionCallFailure,
                            skills::SkillApplicationCommand, skills::SkillAggregateState, skills::MasterControl,
                            skills::SkillApplicationSnapshot, skills::AgentApplicationDetail, skills::SkillRow,
                            skills::BuiltInDescriptions, skills::BuiltInSkill, skills::LeftOutAgent,
                            skills::SkillApplicationRequest, skills::AgentConflictRequest,
                            skills::RestoreAgentOriginalRequest, skills::ExportAgentOriginalRequest,
                            skills::SourceConflictAffectedCenter, skills::SourceConflictPreview, content::StorageIssue,
                            skills::SkillsSnapshot>()
            << declarations<port::ContentSourceState, port::ContentSourceSnapshot, port::ContentVersion,
                            detail::VersionHistory, detail::CenterContentHealth,
                            orvane::catalog::agent_original::AgentOriginalContent, detail::SkillDetail,
                            content::ContentChangeKind, content::ContentChange, port::RemovalSubagentReference,
                            port::UnsavedEdits, port::ContentRemovalImpact, orvane::skills::removal::SkillRemovalPreview,
                            port::ContentRemovalResult>()
            << declarations<orvane::agent_contracts::SubagentCapability, subagents::SubagentSkillReference,
                            subagents::Subagent, subagents::SubagentMemberView, subagents::SubagentEntryIssue,
                            subagents::SubagentInstallationView, subagents::SubagentView,
                            subagents::SubagentAgentView, subagents::AgentReferenceState,
                            subagents::AgentReferenceView, subagents::SubagentsSnapshot>()
            << declarations<git::StartupGitState, git::StartupGate, git::StartupOperationState, git::GitInstallerId,
                            git::GitStartupEventKind, git::StartupAllowedActions, git::GitInstaller,
                            git::GitRecommendation, git::GitPrerequisiteError, git::GitStartupSnapshot,
                            git::GitStartupEvent>();
  return std::cout.good() ? 0 : 1;
}
