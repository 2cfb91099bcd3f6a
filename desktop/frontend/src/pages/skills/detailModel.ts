// What the detail view of one library skill reads, and the small rules its sections share.
import type {
  ContentRemovalResult,
  SkillDetail,
  SkillRemovalPreview,
  SkillsSnapshot,
  SourceConflictPreview,
  SourceOperation,
} from "../../bridge/records.generated";

// The records as the back end writes them, from its record tables.
export type {
  AgentOriginalContent,
  ContentSourceSnapshot,
  ContentVersion,
  SkillDetail,
  SkillRemovalPreview,
  VersionHistory,
} from "../../bridge/records.generated";

/** The commands the detail view sends (the page's command set). */
export interface DetailCommands {
  getSnapshot(): Promise<SkillsSnapshot>;
  detail(centerId: string): Promise<SkillDetail>;
  checkSource(centerId: string): Promise<unknown>;
  getSourceOperation(operationId: string): Promise<SourceOperation | null>;
  cancelSourceCheck(operationId: string): Promise<unknown>;
  previewSourceConflict(centerId: string): Promise<SourceConflictPreview>;
  syncSource(centerId: string, confirmation: unknown): Promise<unknown>;
  restoreVersion(centerId: string, versionId: string): Promise<unknown>;
  previewRemoval(centerId: string): Promise<SkillRemovalPreview>;
  remove(centerId: string, confirmation: unknown): Promise<ContentRemovalResult>;
  previewAgentOriginalRestore(centerId: string, agentId: string, originalId: string): Promise<unknown>;
  restoreAgentOriginal(request: unknown): Promise<unknown>;
  exportAgentOriginal(request: unknown): Promise<unknown>;
  chooseOriginalDestination(defaultPath: string, title: string): Promise<string | null>;
  previewAgentConflict(centerId: string, agentId: string): Promise<unknown>;
  resolveAgentConflict(request: unknown): Promise<unknown>;
  compareContent(centerId: string, agentId: string): Promise<unknown>;
}

/** The change the view is busy with; one at a time. */
export type BusyKind = "check" | "preview" | "remove" | "sync" | "restore-original" | `restore:${string}` | `export-original-${string}`;

export type RunResult = { ok: true; value: unknown } | { ok: false };

/** Runs one change of the view: busy meanwhile, then the detail and the page are read again. */
export type DetailRun = (kind: BusyKind, call: () => Promise<unknown>, showError?: (message: string) => void) => Promise<RunResult>;

/** The first twelve characters of a content hash (a shorter one whole). */
export const shortHash = (hash: string) => hash.slice(0, 12);

/** Seconds since 1970 as local date and time in the locale's default form. */
export const localTime = (seconds: number, language: string) => new Date(seconds * 1000).toLocaleString(language);

/** Limits of following a source check: one read at once, then one per interval while it runs. */
export interface SourceCheckPolling {
  intervalMs: number;
  maxReads: number;
}

export const defaultSourceCheckPolling: SourceCheckPolling = { intervalMs: 250, maxReads: 240 };

/** Moves focus back after a section's action, unless the user moved it elsewhere meanwhile. */
export function settleFocus(section: HTMLElement | null, remembered: HTMLElement | null, fallback: () => HTMLElement | null) {
  requestAnimationFrame(() => {
    if (!section || !section.isConnected || section.closest("[hidden],[inert]")) return;
    const active = document.activeElement;
    if (active !== null && active !== document.body && !section.contains(active)) return;
    const usable = (element: HTMLElement | null) =>
      element !== null && element.isConnected && !(element as HTMLButtonElement).disabled;
    const target = usable(remembered) ? remembered : fallback();
    target?.focus({ preventScroll: true });
  });
}
