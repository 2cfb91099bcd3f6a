// One small interface per area of the product. Pages call these members and never build command
// names themselves; each member sends exactly the argument keys the back end reads. A member whose
// answer has a record table in the back end returns that record's generated type, so that a change
// of the record on either side fails the type check here.
import { invoke, listen, openDialog, saveDialog, singlePath, type Release, type ShellEvent } from "./shell";
import { reshapeDiscoverySnapshot, type DiscoveryModel } from "./discoverySnapshot";
import type {
  ContentRemovalResult,
  GitStartupEvent,
  GitStartupSnapshot,
  SkillDetail,
  SkillRemovalPreview,
  SkillsSnapshot,
  SourceConflictPreview,
  SourceOperation,
  SourceOperationPreview,
  SubagentsSnapshot,
} from "./records.generated";

type Handler = (message: ShellEvent) => void;

/** A decision change as pages hold it; the back end reads snake_case entries. */
export interface DecisionChange {
  itemId: string;
  decision: string;
}

const decisionEntries = (changes: DecisionChange[]) =>
  changes.map((change) => ({ item_id: change.itemId, decision: change.decision }));

const payloadOf =
  <T>(handler: (payload: T) => void) =>
  (message: ShellEvent<T>) =>
    handler(message.payload);

let initializing: Promise<unknown> | null = null;

export const settingsApi = {
  /** Single flight: callers share the running call; after it settles the next call sends again. */
  initialize(): Promise<unknown> {
    if (!initializing) {
      initializing = invoke("initialize_settings").finally(() => {
        initializing = null;
      });
    }
    return initializing;
  },
  snapshot: () => invoke("settings_snapshot"),
  change: (change: unknown) => invoke("change_setting", { change }),
  product: () => invoke("product_information"),
  checkUpdates: () => invoke("check_updates"),
  openUpdateWebsite: () => invoke("open_update_website"),
  open: (target: string) => invoke("open_maintenance", { target }),
  agents: () => invoke("description_translation_agents"),
  discoverySnapshot: (): Promise<DiscoveryModel> => discoveryApi.getSnapshot(),
  detectedAgents: () => invoke<SkillsSnapshot>("skills_snapshot"),
  subscribeDiscovery: (handler: Handler) => listen("discovery://invalidated", handler),
  subscribe: (handler: Handler) => listen("settings://invalidated", handler),
};

export const shellApi = {
  interfaceReady: () => invoke("desktop_interface_ready"),
  interfaceFailed: () => invoke("desktop_interface_failed"),
  quit: () => invoke("quit_desktop"),
  syncLanguage: (language: string, revision: unknown) => invoke("sync_desktop_language", { language, revision }),
  uiContributions: () => invoke("ui_contributions"),
  recordUsageEvent: (name: string, params: Record<string, unknown>) =>
    invoke("record_usage_event", { name, params }),
  onSettingsOpen: (handler: Handler) => listen("settings://open", handler),
  onRuntimeError: (handler: (code: string) => void) => listen<string>("settings://runtime-error", payloadOf(handler)),
  onClosing: (handler: Handler) => listen("desktop://closing", handler),
  setNavigationGuard: (enabled: boolean) => invoke("set_navigation_guard", { enabled }),
  completeNavigationLeave: (requestId: string) => invoke("complete_navigation_leave", { requestId }),
  onLeaveRequested: (handler: (requestId: string) => void) =>
    listen<string>("navigation://leave-requested", payloadOf(handler)),
};

export const gitStartupApi = {
  snapshot: () => invoke<GitStartupSnapshot>("git_startup_snapshot"),
  initialize: () => invoke<GitStartupSnapshot>("initialize_git_startup"),
  open: () => invoke<GitStartupSnapshot>("open_git_startup"),
  recheck: () => invoke<GitStartupSnapshot>("recheck_git_startup"),
  skip: () => invoke<GitStartupSnapshot>("skip_git_startup"),
  installRecommended: (reference: number) => invoke<GitStartupSnapshot>("install_recommended_git", { reference }),
  openInstallationPage: () => invoke("open_git_installation_page"),
  subscribe: (handler: (payload: GitStartupEvent) => void) => listen("startup://git", payloadOf(handler)),
};

export const discoveryApi = {
  openSourceBrowser: (sourceId: string) => invoke("open_source_browser", { sourceId }),
  prepareSourceDirectory: (sourceId: string, itemId?: string | null) =>
    invoke("prepare_source_directory", { sourceId, itemId: itemId ?? null }),
  openSourceDirectory: (sourceId: string) => invoke("open_source_directory", { sourceId }),
  getSourceBrowserAddress: (sourceId: string) => invoke("source_browser_address", { sourceId }),
  getSourceUpdateResults: (operationId: string) => invoke("source_update_results", { operationId }),
  startSourceDescription: (operationId: string, sourceId: string, targetLanguage: string, agentId: string) =>
    invoke("start_source_description", { operationId, sourceId, targetLanguage, agentId }),
  getSourceDescriptionOperation: (operationId: string) => invoke("source_description_operation", { operationId }),
  cancelSourceDescription: (operationId: string) => invoke("cancel_source_description", { operationId }),
  saveSourceDescriptionDraft: (sourceId: string, text: string, targetLanguage: string, expectedRevision?: unknown) =>
    invoke("save_source_description_draft", {
      sourceId,
      text,
      targetLanguage,
      expectedRevision: expectedRevision ?? null,
    }),
  confirmSourceDescription: (sourceId: string, expectedRevision: unknown) =>
    invoke("confirm_source_description", { sourceId, expectedRevision }),
  discardSourceDescriptionDraft: (sourceId: string, expectedRevision: unknown) =>
    invoke("discard_source_description_draft", { sourceId, expectedRevision }),
  addSource: (providerId: string, input: unknown) => invoke("add_source", { providerId, input }),
  addSources: (providerId: string, inputs: unknown[]) => invoke("add_sources", { providerId, inputs }),
  chooseSourceDirectory: async (title?: string) =>
    singlePath(await openDialog({ directory: true, multiple: false, ...(title ? { title } : {}) })),
  discoverSources: (providerId: string, directory?: string | null) =>
    invoke("discover_sources", directory ? { providerId, directory } : { providerId }),
  getSnapshot: async (): Promise<DiscoveryModel> => reshapeDiscoverySnapshot(await invoke("discovery_snapshot")),
  getPresentationContext: () => invoke("desktop_presentation_context"),
  onInvalidated: (handler: Handler) => listen("discovery://invalidated", handler),
  refreshProvider: (providerId: string) => invoke("refresh_sources", { providerId }),
  refreshSource: (sourceId: string) => invoke("refresh_sources", { sourceId }),
  refreshSourceList: (sourceIds: string[]) => invoke("refresh_sources", { sourceIds }),
  removeSource: (sourceId: string, confirmed: boolean) => invoke("remove_source", { sourceId, confirmed }),
  resolveConflict: (itemId: string, resolution: string, newName?: string | null) =>
    invoke("resolve_discovery_conflict", { itemId, resolution, newName }),
  compareContent: (itemId: string) => invoke("compare_discovery_content", { itemId }),
  setDecisions: (changes: DecisionChange[], confirmation?: unknown) =>
    invoke("set_discovery_decisions", { confirmation, changes: decisionEntries(changes) }),
  translationAgents: () => invoke("description_translation_agents"),
  startTranslation: (operationId: string, itemIds: string[], targetLanguage: string, agentId: string) =>
    invoke("start_description_translation", { operationId, itemIds, targetLanguage, agentId }),
  translationOperation: (operationId: string) => invoke("description_translation_operation", { operationId }),
  onTranslationInvalidated: (handler: (payload: unknown) => void) =>
    listen("discovery://description-translation-invalidated", payloadOf(handler)),
  saveTranslationDraft: (itemId: string, text: string, expectedRevision: unknown) =>
    invoke("save_description_translation_draft", { itemId, text, expectedRevision }),
  confirmTranslation: (itemId: string, expectedRevision: unknown) =>
    invoke("confirm_description_translation", { itemId, expectedRevision }),
  discardTranslationDraft: (itemId: string, expectedRevision: unknown) =>
    invoke("discard_description_translation_draft", { itemId, expectedRevision }),
};

/** Source operations, used by the Discover page outside the discovery API. */
export const sourceOperations = {
  status: (operationId: string) => invoke<SourceOperation | null>("source_operation_status", { operationId }),
  preview: (operationId: string) => invoke<SourceOperationPreview | null>("source_operation_preview", { operationId }),
  previewDecisions: (changes: DecisionChange[]) =>
    invoke("preview_discovery_decisions", { changes: decisionEntries(changes) }),
  cancel: (operationId: string) => invoke("cancel_source_operation", { operationId }),
  onProgress: (handler: (operation: unknown) => void) =>
    listen<{ operation: unknown }>("discovery://progress", (message) => handler(message.payload?.operation)),
  onCompleted: (handler: (payload: unknown) => void) => listen("discovery://completed", payloadOf(handler)),
  onPreview: (handler: (payload: unknown) => void) => listen("discovery://preview", payloadOf(handler)),
};

export const skillsApi = {
  previewAgentConflict: (centerId: string, agentId: string, candidateItemId?: string | null) =>
    invoke("preview_agent_conflict", { centerId, agentId, candidateItemId }),
  compareContent: (centerId: string, agentId: string) => invoke("compare_agent_content", { centerId, agentId }),
  previewAgentOriginalRestore: (centerId: string, agentId: string, originalId: string) =>
    invoke("preview_agent_original_restore", { centerId, agentId, originalId }),
  restoreAgentOriginal: (request: unknown) => invoke("restore_agent_original", { request }),
  exportAgentOriginal: (request: unknown) => invoke("export_agent_original", { request }),
  chooseOriginalDestination: async (defaultPath: string, title: string) =>
    singlePath(await saveDialog({ defaultPath, title })),
  resolveAgentConflict: (request: unknown) => invoke("resolve_agent_conflict", { request }),
  installBuiltIn: (id: string, agentId: string) => invoke("install_builtin_skill", { id, agentId }),
  setBuiltInHidden: (id: string, hidden: boolean) => invoke("set_builtin_skill_hidden", { id, hidden }),
  getApplicationOperation: (operationId: string) => invoke("skill_application_operation", { operationId }),
  setApplications: (request: unknown) => invoke("set_skill_applications", { request }),
  getSnapshot: (agentId?: string) =>
    invoke<SkillsSnapshot>("skills_snapshot", agentId === undefined ? {} : { agentId }),
  command: (centerId: string, agentId: string, command: unknown) =>
    invoke("command_skill_application", { centerId, agentId, command }),
  reveal: (centerId: string, agentId: string) => invoke("reveal_skill_location", { centerId, agentId }),
  recover: () => invoke("recover_managed_state"),
  subscribe: (handler: Handler) => listen("skills://invalidated", handler),
  detail: (centerId: string) => invoke<SkillDetail>("skill_detail", { centerId }),
  checkSource: (centerId: string) => invoke("check_skill_source", { centerId }),
  getSourceOperation: (operationId: string) =>
    invoke<SourceOperation | null>("source_operation_status", { operationId }),
  cancelSourceCheck: (operationId: string) => invoke("cancel_source_operation", { operationId }),
  syncSource: (centerId: string, confirmation: unknown) => invoke("sync_skill_source", { centerId, confirmation }),
  previewSourceConflict: (centerId: string) =>
    invoke<SourceConflictPreview>("preview_source_conflict", { centerId }),
  restoreVersion: (centerId: string, versionId: string) => invoke("restore_skill_version", { centerId, versionId }),
  previewRemoval: (centerId: string) => invoke<SkillRemovalPreview>("preview_skill_removal", { centerId }),
  remove: (centerId: string, confirmation: unknown) =>
    invoke<ContentRemovalResult>("remove_skill", { centerId, confirmation }),
  resolveConflict: (itemId: string, resolution: string, newName?: string | null) =>
    invoke("resolve_discovery_conflict", { itemId, resolution, newName }),
  /** Used by the backup dialogs' content recovery list. */
  saveLocalContent: (centerId: string) => invoke("save_skill_local_content", { centerId }),
};

export const subagentsApi = {
  descriptionAgents: () => invoke("subagent_description_agents"),
  generateDescription: (request: unknown) => invoke("subagent_description_draft", { request }),
  cancelDescription: (requestId: string) => invoke("cancel_subagent_description_draft", { requestId }),
  recover: () => invoke("recover_managed_state"),
  snapshot: () => invoke<SubagentsSnapshot>("subagents_snapshot"),
  preview: (request: unknown) => invoke("preview_subagent", { request }),
  command: (request: unknown) => invoke("command_subagent", { request }),
  operation: (operationId: string) => invoke("subagent_operation", { operationId }),
  /** Subagent data also depends on skills: one handler for both; the release ends both. */
  async subscribe(handler: Handler): Promise<Release> {
    const releaseSubagents = await listen("subagents://invalidated", handler);
    let releaseSkills: Release;
    try {
      releaseSkills = await listen("skills://invalidated", handler);
    } catch (failure) {
      await releaseSubagents().catch(() => undefined);
      throw failure;
    }
    return async () => {
      await Promise.allSettled([releaseSubagents(), releaseSkills()]);
    };
  },
};

export const extensionsApi = {
  snapshot: () => invoke("extension_snapshot"),
  previewInstall: (path: string) => invoke("preview_extension_install", { path }),
  commitInstall: (path: string, preview: unknown, granted: unknown) =>
    invoke("commit_extension_install", { path, preview, granted }),
  setEnabled: (id: string, enabled: boolean, revision: unknown) =>
    invoke("set_extension_enabled", { id, enabled, revision }),
  remove: (id: string, revision: unknown) => invoke("remove_extension", { id, revision }),
  restoreBundled: (id: string, revision: unknown) => invoke("restore_bundled_extension", { id, revision }),
  grant: (id: string, granted: unknown, revision: unknown) => invoke("grant_extension", { id, granted, revision }),
  choosePackage: async () =>
    singlePath(
      await openDialog({ multiple: false, filters: [{ name: "Orvane extension", extensions: ["orvx"] }] }),
    ),
};

export const backupApi = {
  chooseDirectory: async (title: string) =>
    singlePath(await openDialog({ directory: true, multiple: false, title })),
  export: (folder: unknown) => invoke("export_account_backup", { folder }),
  preview: (source: unknown, mappings: unknown) => invoke("preview_account_backup", { source, mappings }),
  import: (request: unknown) => invoke("import_account_backup", { request }),
};

export const accountApi = {
  syncStatus: () => invoke("account_sync_status"),
  history: (cursor = "") => invoke("account_history_page", { cursor }),
  previewHistory: (revision: unknown, mappings: unknown) =>
    invoke("preview_account_history_restore", { revision, mappings }),
  restoreHistory: (revision: unknown, request: unknown) =>
    invoke("apply_account_history_restore", { revision, request }),
  view: () => invoke("account_view"),
  login: (deviceName: string | null | undefined, language: string) =>
    invoke("login_account", { deviceName: deviceName ?? null, language }),
  cancel: () => invoke("cancel_account_login"),
  reopenLogin: () => invoke("reopen_account_login"),
  recoverCredentials: () => invoke("recover_account_credentials"),
  resetCredentials: () => invoke("reset_account_credentials"),
  acquireSync: () => invoke("acquire_account_sync"),
  recheck: () => invoke("recheck_account"),
  logout: () => invoke("logout_account"),
  sync: () => invoke("synchronize_account"),
  previewConflicts: (resolutions: unknown, mappings: unknown) =>
    invoke("preview_account_sync_conflicts", { resolutions, mappings }),
  resolveConflicts: (request: unknown) => invoke("apply_account_sync_conflicts", { request }),
  previewSync: (mappings: unknown) => invoke("preview_account_sync_review", { mappings }),
  restoreSync: (request: unknown) => invoke("apply_account_sync_review", { request }),
  openWebsite: (language: string) => invoke("open_account_website", { language }),
  subscribe: (handler: Handler) => listen("account://invalidated", handler),
  // Each counted step of a sync's git transfer: {operation, phase, percent, done, total}.
  onSyncProgress: (handler: (payload: unknown) => void) => listen("account://sync-progress", payloadOf(handler)),
};
