// Translations of candidates' descriptions: running translation operations, local drafts saved
// 500 ms after the last keystroke (one save at a time per candidate), and confirmations.
import { errorCode } from "../../bridge/failure";
import type { Release } from "../../bridge/shell";
import { isRecord } from "./records";

export interface TranslationOverlay {
  itemId: string;
  sourceHash: string;
  targetLanguage: string;
  draftText?: string;
  confirmedText?: string;
  agentId: string;
  revision: number;
  stale: boolean;
}

interface LocalDraft {
  overlay: TranslationOverlay;
  text: string;
  savedText: string;
  revision: number;
  error: string | null;
  timer: number | undefined;
  saving: Promise<unknown> | null;
}

export interface DraftView {
  text: string;
  dirty: boolean;
  error: string | null;
  hasText: boolean;
}

export interface ConfirmResult {
  confirmed: number;
  skipped: number;
  failed: number;
  processed: number;
  total: number;
}

export interface TranslationState {
  busy: ReadonlySet<string>;
  itemErrors: ReadonlyMap<string, string>;
  batchResult: { completed: number; failed: number } | null;
  batchRunning: boolean;
  drafts: ReadonlyMap<string, DraftView>;
  confirmRunning: boolean;
  confirmResult: ConfirmResult | null;
  confirmErrors: ReadonlyMap<string, string>;
  editor: string | null;
}

export interface TranslationDeps {
  start(operationId: string, itemIds: string[], targetLanguage: string, agentId: string): Promise<unknown>;
  operation(operationId: string): Promise<unknown>;
  onInvalidated(handler: (payload: unknown) => void): Promise<Release>;
  save(itemId: string, text: string, expectedRevision: number): Promise<unknown>;
  confirm(itemId: string, expectedRevision: number): Promise<unknown>;
  discard(itemId: string, expectedRevision: number): Promise<unknown>;
  newId?: () => string;
  autosaveDelay?: number;
  confirmConcurrency?: number;
}

const settledStates = new Set(["reused", "completed", "failed", "cancelled"]);

export function readTranslationOverlay(value: unknown): TranslationOverlay | null {
  if (!isRecord(value) || typeof value.itemId !== "string") return null;
  return {
    itemId: value.itemId,
    sourceHash: typeof value.sourceHash === "string" ? value.sourceHash : "",
    targetLanguage: typeof value.targetLanguage === "string" ? value.targetLanguage : "",
    ...(typeof value.draftText === "string" ? { draftText: value.draftText } : {}),
    ...(typeof value.confirmedText === "string" ? { confirmedText: value.confirmedText } : {}),
    agentId: typeof value.agentId === "string" ? value.agentId : "",
    revision: typeof value.revision === "number" ? value.revision : 0,
    stale: value.stale === true,
  };
}

export class TranslationModel {
  private busy = new Set<string>();
  private itemErrors = new Map<string, string>();
  private batchResult: TranslationState["batchResult"] = null;
  private batchRunning = false;
  private drafts = new Map<string, LocalDraft>();
  private overlays = new Map<string, TranslationOverlay>();
  private confirmRunning = false;
  private confirmResult: ConfirmResult | null = null;
  private confirmErrors = new Map<string, string>();
  private editor: string | null = null;
  private readonly tracked = new Map<string, { batch: boolean }>();
  private release: Promise<Release> | null = null;
  private listeners = new Set<() => void>();
  private state: TranslationState;

  constructor(private readonly deps: TranslationDeps) {
    this.state = this.snapshot();
  }

  subscribe = (listener: () => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  getState = () => this.state;

  private snapshot(): TranslationState {
    const drafts = new Map<string, DraftView>();
    for (const [id, draft] of this.drafts) {
      drafts.set(id, { text: draft.text, dirty: draft.text !== draft.savedText, error: draft.error, hasText: draft.text.trim() !== "" });
    }
    return {
      busy: new Set(this.busy),
      itemErrors: new Map(this.itemErrors),
      batchResult: this.batchResult,
      batchRunning: this.batchRunning,
      drafts,
      confirmRunning: this.confirmRunning,
      confirmResult: this.confirmResult,
      confirmErrors: new Map(this.confirmErrors),
      editor: this.editor,
    };
  }

  private changed() {
    this.state = this.snapshot();
    for (const listener of this.listeners) listener();
  }

  start(): void {
    this.release = this.deps.onInvalidated((payload) => {
      if (isRecord(payload) && typeof payload.operationId === "string" && this.tracked.has(payload.operationId)) {
        void this.fetch(payload.operationId);
      }
    });
    this.release.catch(() => undefined);
  }

  stop(): void {
    for (const draft of this.drafts.values()) window.clearTimeout(draft.timer);
    void this.release?.then((r) => r()).catch(() => undefined);
    this.release = null;
  }

  // --- operations --------------------------------------------------------------------------

  async translate(itemIds: string[], language: string, agentId: string | null): Promise<void> {
    if (!agentId || itemIds.length === 0) return;
    const operationId = this.deps.newId?.() ?? crypto.randomUUID();
    const batch = itemIds.length > 1;
    this.tracked.set(operationId, { batch });
    for (const id of itemIds) {
      this.busy.add(id);
      this.itemErrors.delete(id);
    }
    if (batch) {
      this.batchResult = null;
      this.batchRunning = true;
    }
    this.changed();
    try {
      this.apply(await this.deps.start(operationId, itemIds, language, agentId));
    } catch (failure) {
      this.tracked.delete(operationId);
      const code = errorCode(failure);
      for (const id of itemIds) {
        this.busy.delete(id);
        this.itemErrors.set(id, code);
      }
      if (batch) {
        this.batchResult = { completed: 0, failed: itemIds.length };
        this.batchRunning = false;
      }
      this.changed();
    }
  }

  private async fetch(operationId: string): Promise<void> {
    try {
      this.apply(await this.deps.operation(operationId));
    } catch {
      // The next event fetches it again.
    }
  }

  private apply(value: unknown): void {
    if (!isRecord(value) || typeof value.operationId !== "string") return;
    const tracking = this.tracked.get(value.operationId);
    if (!tracking) return;
    const items = (Array.isArray(value.items) ? value.items : []).filter(isRecord);
    for (const item of items) {
      const id = String(item.itemId ?? "");
      const state = String(item.state ?? "");
      if (!settledStates.has(state)) {
        this.busy.add(id);
        continue;
      }
      this.busy.delete(id);
      if (state === "failed") this.itemErrors.set(id, typeof item.errorCode === "string" ? item.errorCode : "agent_failed");
      else this.itemErrors.delete(id);
    }
    const settled = items.every((item) => settledStates.has(String(item.state ?? "")));
    if (settled) {
      this.tracked.delete(value.operationId);
      if (tracking.batch) {
        const count = (states: string[]) => items.filter((item) => states.includes(String(item.state))).length;
        this.batchResult = { completed: count(["completed", "reused"]), failed: count(["failed"]) };
        this.batchRunning = false;
      }
    }
    this.changed();
  }

  // --- drafts ------------------------------------------------------------------------------

  /** The overlays of a fresh snapshot: new drafts come from them; unsaved edits are never replaced. */
  syncOverlays(list: readonly unknown[]): void {
    this.overlays = new Map();
    for (const entry of list) {
      const overlay = readTranslationOverlay(entry);
      if (!overlay) continue;
      this.overlays.set(overlay.itemId, overlay);
      const draft = this.drafts.get(overlay.itemId);
      if (!draft) {
        if (overlay.draftText !== undefined) this.drafts.set(overlay.itemId, this.freshDraft(overlay));
      } else if (overlay.revision > draft.revision && draft.text === draft.savedText && !draft.saving) {
        this.drafts.set(overlay.itemId, this.freshDraft(overlay));
      } else {
        draft.overlay = overlay.revision >= draft.overlay.revision ? overlay : draft.overlay;
      }
    }
    this.changed();
  }

  overlay(itemId: string): TranslationOverlay | undefined {
    return this.overlays.get(itemId);
  }

  private freshDraft(overlay: TranslationOverlay): LocalDraft {
    const text = overlay.draftText ?? "";
    return { overlay, text, savedText: text, revision: overlay.revision, error: null, timer: undefined, saving: null };
  }

  edit(itemId: string, text: string): void {
    const draft = this.drafts.get(itemId);
    if (!draft) return;
    draft.text = text;
    draft.error = null;
    window.clearTimeout(draft.timer);
    draft.timer = window.setTimeout(() => {
      draft.timer = undefined;
      this.flush(itemId).catch(() => undefined);
    }, this.deps.autosaveDelay ?? 500);
    this.changed();
  }

  /** Saves the newest text (after the save in flight); resolves with the saved revision. */
  async flush(itemId: string): Promise<number> {
    const draft = this.drafts.get(itemId);
    if (!draft) throw Object.assign(new Error("no draft"), { code: "unknown" });
    window.clearTimeout(draft.timer);
    draft.timer = undefined;
    while (draft.saving) {
      await draft.saving.catch(() => undefined);
    }
    if (draft.text === draft.savedText) return draft.revision;
    if (draft.text.trim() === "") {
      draft.error = "empty_draft";
      this.changed();
      throw Object.assign(new Error("empty draft"), { code: "empty_draft" });
    }
    const text = draft.text;
    const saving = this.deps.save(itemId, text, draft.revision);
    draft.saving = saving;
    let answer: unknown;
    try {
      answer = await saving;
    } catch (failure) {
      draft.saving = null;
      draft.error = errorCode(failure, "storage_failed");
      this.changed();
      throw failure;
    }
    draft.saving = null;
    draft.savedText = text;
    const overlay = readTranslationOverlay(answer);
    if (overlay) {
      draft.revision = overlay.revision;
      draft.overlay = overlay;
    }
    this.changed();
    // Text typed while this save ran is saved next.
    return this.flush(itemId);
  }

  async discard(itemId: string): Promise<void> {
    const draft = this.drafts.get(itemId);
    if (!draft) return;
    window.clearTimeout(draft.timer);
    await draft.saving?.catch(() => undefined);
    try {
      await this.deps.discard(itemId, draft.revision);
      this.drafts.delete(itemId);
      if (this.editor === itemId) this.editor = null;
    } catch (failure) {
      draft.error = errorCode(failure, "storage_failed");
      throw failure;
    } finally {
      this.changed();
    }
  }

  hasDraftText = (itemId: string) => (this.drafts.get(itemId)?.text.trim() ?? "") !== "";

  // --- the inline editor -------------------------------------------------------------------

  /** Opens (or, with null, closes) the editor; the open draft is saved first. */
  openEditor(itemId: string | null): void {
    const open = this.editor;
    if (open && open !== itemId) this.flush(open).catch(() => undefined);
    this.editor = itemId;
    this.changed();
  }

  // --- confirming --------------------------------------------------------------------------

  async confirmOne(itemId: string): Promise<boolean> {
    try {
      const revision = await this.flush(itemId);
      await this.deps.confirm(itemId, revision);
      this.drafts.delete(itemId);
      this.confirmErrors.delete(itemId);
      this.changed();
      return true;
    } catch (failure) {
      this.confirmErrors.set(itemId, errorCode(failure));
      this.changed();
      return false;
    }
  }

  isConfirmable = (itemId: string): boolean => {
    const overlay = this.drafts.get(itemId)?.overlay ?? this.overlays.get(itemId);
    return (
      overlay?.draftText !== undefined && !overlay.stale && !this.busy.has(itemId) && this.hasDraftText(itemId)
    );
  };

  /** "Confirm all": flushes the confirmable drafts one by one, then confirms them a few at a time. */
  async confirmAll(selection: readonly string[]): Promise<void> {
    if (this.confirmRunning) return;
    const confirmable = selection.filter(this.isConfirmable);
    const skipped = selection.length - confirmable.length;
    const result: ConfirmResult = { confirmed: 0, skipped, failed: 0, processed: skipped, total: selection.length };
    const publish = () => {
      this.confirmResult = { ...result };
      this.changed();
    };
    this.confirmRunning = true;
    publish();
    const ordered = [...confirmable].sort((a, b) => Number(b === this.editor) - Number(a === this.editor));
    const flushed: { itemId: string; revision: number }[] = [];
    for (const itemId of ordered) {
      try {
        flushed.push({ itemId, revision: await this.flush(itemId) });
      } catch (failure) {
        result.failed++;
        result.processed++;
        this.confirmErrors.set(itemId, errorCode(failure));
        publish();
      }
    }
    let next = 0;
    const worker = async () => {
      while (next < flushed.length) {
        const { itemId, revision } = flushed[next++]!;
        try {
          await this.deps.confirm(itemId, revision);
          result.confirmed++;
          this.drafts.delete(itemId);
          this.confirmErrors.delete(itemId);
        } catch (failure) {
          result.failed++;
          this.confirmErrors.set(itemId, errorCode(failure));
        }
        result.processed++;
        publish();
      }
    };
    const limit = this.deps.confirmConcurrency ?? 4;
    await Promise.all(Array.from({ length: Math.min(limit, flushed.length) }, worker));
    this.confirmRunning = false;
    publish();
  }
}
