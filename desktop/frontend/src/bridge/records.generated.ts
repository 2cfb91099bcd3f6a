// Made by desktop/frontend/tools/records from the back end's record tables: do not edit.
// Types of the records as the back end writes them (a field marked `?` is left out when it
// holds nothing; `unknown` is a value the back end still writes by hand).

export type AccountMembershipTier = "basic" | "professional";

export type AccountMembershipNotice = "automatic_renewal_due" | "membership_ending" | "membership_expired" | "cloud_deletion_month" | "cloud_deletion_week" | "cloud_deletion_day" | "cloud_retention_ended";

export type AccountRenewalFailure = "identity_unavailable" | "account_unavailable" | "membership_unavailable" | "mock_payment_failed";

export type SyncAccessState = "ready" | "membership_required" | "device_limit" | "not_enabled";

export interface AccountMembershipPlan {
  tier: AccountMembershipTier;
  deviceLimit: number;
  capacityBytes: number;
  versionRetentionMonths: number;
}

export interface AccountCloudUsage {
  usedBytes: number;
  checkedAtUnixMillis: number;
}

export interface AccountMembership {
  plan?: AccountMembershipPlan;
  cloudUsage?: AccountCloudUsage;
  verifiedAtUnixMillis: number;
  expiresAtUnixMillis: number;
  cloudDeletionAtUnixMillis: number;
  notice?: AccountMembershipNotice;
  automaticFailure?: AccountRenewalFailure;
}

export interface SyncAccess {
  state: SyncAccessState;
  deviceLimit: number;
  occupiedSeats: number;
  verifiedAtUnixMillis: number;
}

export interface AccountProfile {
  accountId: string;
  deviceId: string;
  email: string;
  displayName: string;
  membership?: AccountMembership;
  membershipError?: string;
  syncAccess?: SyncAccess;
  syncAccessError?: string;
}

export type SourceProviderError = { code: string; message: string; field: string | null; retryable: boolean; warning_only?: true };

export type ContentKind = "skill";

export type SourceOperationKind = "add_source" | "discover_sources" | "refresh_sources" | "remove_source" | "check_content";

export type SourceOperationState = "running" | "completed" | "partial" | "failed" | "cancelled";

export type SourceCheckOutcome = "unchanged" | "update_available" | "source_removed" | "failed";

export type SourcePreviewPhase = "scanning" | "completed" | "failed" | "cancelled";

export interface SourceOperationScope {
  providerId: string;
  sourceId?: string;
}

export interface RefreshOperationResult {
  processed: number;
}

export interface SourceCheckResult {
  contentId: string;
  originId: string;
  outcome: SourceCheckOutcome;
  sourceRevision?: string;
  checkedAt: number;
}

export interface SourceOperation {
  id: string;
  kind: SourceOperationKind;
  state: SourceOperationState;
  message: string | null;
  diagnostics: SourceProviderError[];
  targets: string[];
  sourceScope: SourceOperationScope;
  refreshResult?: RefreshOperationResult;
  checkResult?: SourceCheckResult;
  cancellable: boolean;
  cancelRequested: boolean;
}

export interface SourceOperationPreviewItem {
  id: string;
  name: string;
  kind: ContentKind;
  relativePath: string;
  description?: string;
}

export interface SourceOperationPreviewSource {
  sourceId: string;
  providerKey: string;
  name: string;
  locator: string;
  phase: SourcePreviewPhase;
  discovered: number;
  items: SourceOperationPreviewItem[];
  diagnostics: SourceProviderError[];
}

export interface SourceOperationPreview {
  operationId: string;
  sequence: number;
  providerId: string;
  sources: SourceOperationPreviewSource[];
}

export interface SourceOperationProgress {
  operationId: string;
  sequence: number;
  providerId: string;
  source: SourceOperationPreviewSource;
}

export type AgentAvailability = { state: "available" } | { state: "unavailable"; code: string; message: string };

export interface AgentDescriptor {
  id: string;
  displayName: string;
  displayNameKey: string;
  order: number;
  availability: AgentAvailability;
  userSkillsPath: string;
  canCreateRoot: boolean;
  icon?: string;
}

export type ApplicationState = "disabled" | "enabled" | "needs_attention" | "unavailable";

export type ApplicationAction = "enable" | "disable" | "reveal";

export type SkillContentRelation = "same" | "different";

export interface ExtensionCallFailure {
  extensionId: string;
  operation: string;
  code: string;
  message: string;
}

export type SkillApplicationCommand = "enable" | "disable";

export type SkillAggregateState = "off" | "on" | "mixed";

export interface MasterControl {
  disabledReason?: string;
  state: SkillAggregateState;
  command: SkillApplicationCommand;
  revision: string;
}

export interface SkillApplicationSnapshot {
  state: ApplicationState;
  relationExists: boolean;
  reasonCode: string | null;
  actions: ApplicationAction[];
  entryPath: string | null;
  contentRelation?: SkillContentRelation;
  extensionFailure?: ExtensionCallFailure;
}

export interface AgentApplicationDetail {
  agent: AgentDescriptor;
  application: SkillApplicationSnapshot;
  revision: string;
}

export interface SkillRow {
  id: string;
  name: string;
  artifactHash: string;
  applications: AgentApplicationDetail[];
  master: MasterControl | null;
}

export interface BuiltInDescriptions {
  "zh-CN": string;
  en: string;
}

export interface BuiltInSkill {
  id: string;
  itemId: string;
  name: string;
  descriptions: BuiltInDescriptions;
  centerId: string | null;
  conflictingCenterId: string | null;
  hidden: boolean;
  installedAgentIds: string[];
  updateAvailable: boolean;
  nameConflict: boolean;
  sourceMissing: boolean;
}

export interface LeftOutAgent {
  agent: AgentDescriptor;
  code: string;
  message: string;
}

export interface SkillApplicationRequest {
  centerId: string;
  target: unknown;
  command: SkillApplicationCommand;
  revision: string;
  requestId: string;
}

export interface AgentConflictRequest {
  centerId: string;
  agentId: string;
  candidateItemId: string | null;
  choice: string;
  previewToken: string;
  requestId: string;
}

export interface RestoreAgentOriginalRequest {
  centerId: string;
  agentId: string;
  originalId: string;
  confirmation: string;
  requestId: string;
}

export interface ExportAgentOriginalRequest {
  centerId: string;
  originalId: string;
  destination: string;
  requestId: string;
}

export interface SourceConflictAffectedCenter {
  centerId: string;
  name: string;
  managedEntryPaths: string[];
}

export interface SourceConflictPreview {
  keepCenterConfirmation: string;
  saveCenterThenSyncConfirmation: string;
  centerId: string;
  savedArtifactHash: string;
  actualContentHash: string;
  sourceRevision: string;
  sourceContentHash: string;
  affectedCenters: SourceConflictAffectedCenter[];
  gitAvailable: boolean;
}

export interface StorageIssue {
  operationId: string;
  kind: string;
  state: string;
}

export interface SkillsSnapshot {
  agents: AgentDescriptor[];
  total: number;
  skills: SkillRow[];
  builtIns: BuiltInSkill[];
  storageIssues: StorageIssue[];
  leftOutAgents: LeftOutAgent[];
}

export type ContentSourceState = "no_source" | "unchecked" | "unchanged" | "update_available" | "source_removed" | "failed";

export interface ContentSourceSnapshot {
  state: ContentSourceState;
  sourceId: string | null;
  sourceName: string | null;
  sourceRevision: string | null;
  checkedArtifactHash: string | null;
  observedContentHash: string | null;
  confirmation: string | null;
  reasonCode: string | null;
  checkedAt: number | null;
}

export interface ContentVersion {
  id: string;
  centerId: string;
  artifactHash: string;
  gitRevision: string;
  reason: string;
  createdAt: number;
  current: boolean;
}

export type VersionHistory = { state: "available"; versions: ContentVersion[] } | { state: "unavailable"; code: string; message: string };

export type CenterContentHealth = "ready" | "modified" | "missing";

export interface AgentOriginalContent {
  id: string;
  centerId: string;
  agentId: string;
  entryPath: string;
  createdAt: number;
}

export interface SkillDetail {
  id: string;
  name: string;
  description?: string;
  artifactHash: string;
  contentHealth: CenterContentHealth;
  source: ContentSourceSnapshot;
  applications: AgentApplicationDetail[];
  versions: VersionHistory;
  originalContents: AgentOriginalContent[];
}

export type ContentChangeKind = "added" | "removed" | "modified";

export interface ContentChange {
  path: string;
  change: ContentChangeKind;
}

export interface RemovalSubagentReference {
  subagentId: string;
  name: string;
  revision: number;
  agentIds: string[];
}

export interface UnsavedEdits {
  workingCopy: string;
  contentHash: string;
  changes: ContentChange[];
}

export interface ContentRemovalImpact {
  centerId: string;
  name: string;
  artifactHash: string;
  directAgentIds: string[];
  managedEntryPaths: string[];
  sourceId: string | null;
  sourceItemId: string | null;
  versionCount: number;
  subagents: RemovalSubagentReference[];
  unsavedEdits: UnsavedEdits | null;
}

export interface SkillRemovalPreview {
  originalContents: AgentOriginalContent[];
  confirmation: string;
  impact: ContentRemovalImpact;
}

export interface ContentRemovalResult {
  operationId: string;
  removedCenterId: string;
  preservedUnknownEntries: string[];
}

export interface SubagentCapability {
  supported: boolean;
  mechanism: string;
  reload: string;
  emptyPromptMinimumVersion: string | null;
}

export interface SubagentSkillReference {
  nameKey: string;
}

export interface Subagent {
  id: string;
  name: string;
  description: string;
  rolePrompt: string;
  revision: number;
  members: SubagentSkillReference[];
}

export interface SubagentMemberView {
  nameKey: string;
  name: string;
  description: string | null;
  reasonCode: string | null;
}

export interface SubagentEntryIssue {
  nameKey: string;
  reasonCode: string;
}

export interface SubagentInstallationView {
  agentId: string;
  installed: boolean;
  revision: number | null;
  configurationState: string;
  dependencyIssues: SubagentEntryIssue[];
  loadState: string;
  diagnostics: string[];
}

export interface SubagentView {
  subagent: Subagent;
  members: SubagentMemberView[];
  agentIds: string[];
  reasonCode: string | null;
  installations: SubagentInstallationView[];
}

export interface SubagentAgentView {
  agent: AgentDescriptor;
  capability: SubagentCapability;
}

export type AgentReferenceState = "not_found" | "probe_failed" | "target_unavailable";

export interface AgentReferenceView {
  agent: AgentDescriptor;
  state: AgentReferenceState;
}

export interface SubagentsSnapshot {
  subagents: SubagentView[];
  agents: SubagentAgentView[];
  agentReferences: AgentReferenceView[];
  members: SubagentMemberView[];
  storageIssues: StorageIssue[];
}

export type StartupGitState = { state: "unknown" } | { state: "ready"; version: string } | { state: "unavailable"; code: string };

export type StartupGate = "pending" | "satisfied" | "skipped";

export type StartupOperationState = "idle" | "checking" | "installing" | "terminating" | "awaiting_system" | "failed";

export type GitInstallerId = "homebrew" | "xcode-command-line-tools" | "winget" | "apt";

export type GitStartupEventKind = "progress" | "completed" | "invalidated";

export interface StartupAllowedActions {
  install: boolean;
  recheck: boolean;
  skip: boolean;
  copy: boolean;
  official: boolean;
  openGuide: boolean;
}

export interface GitInstaller {
  id: GitInstallerId;
  name: string;
  command: string;
}

export interface GitRecommendation {
  reference: number;
  installer: GitInstaller;
}

export interface GitPrerequisiteError {
  code: string;
  message: string;
}

export interface GitStartupSnapshot {
  revision: number;
  git: StartupGitState;
  gate: StartupGate;
  operation: StartupOperationState;
  recommendation: GitRecommendation | null;
  allowedActions: StartupAllowedActions;
  officialUrl: string;
  error: GitPrerequisiteError | null;
}

export interface GitStartupEvent {
  revision: number;
  kind: GitStartupEventKind;
  gitChanged: boolean;
}
