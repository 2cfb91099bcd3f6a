// Follows the long source operations while the Discover page is mounted: one shown operation per
// provider, polling of running ones, their live previews, cancel requests and the update hints
// that refreshes of versioned providers leave on their sources.
import type { SourceOperationPreview, SourceOperation as SourceOperationRecord } from "../../bridge/records.generated";
import type { Release } from "../../bridge/shell";
import { isRecord } from "./records";

export interface SourceOperation {
  id: string;
  kind: string;
  state: string;
  targets: string[];
  sourceScope?: { providerId: string; sourceId?: string };
  cancellable: boolean;
  cancelRequested: boolean;
  refreshResult?: { processed?: number };
  diagnostics?: unknown[];
  message?: string;
}

export interface PreviewItem {
  id: string;
  name: string;
  kind: string;
  relativePath: string;
  description?: string;
}

export interface PreviewSource {
  sourceId: string;
  providerKey: string;
  name: string;
  locator: string;
  phase: string;
  discovered: number;
  items: PreviewItem[];
}

export interface LivePreview {
  operationId: string;
  sequence: number;
  sources: PreviewSource[];
}

export interface UpdateCounts {
  added: number;
  updated: number;
  deleted: number;
}

export interface UpdateHint {
  sourceId: string;
  revision: string;
  counts: UpdateCounts | null;
  token: number;
  waitsForClick: boolean;
}

// The commands answer their records; the events' payloads are read as they come (a progress event's
// diagnostics are failure records of their own), so the readers below take either.
export interface TrackerBridge {
  status(operationId: string): Promise<SourceOperationRecord | null>;
  preview(operationId: string): Promise<SourceOperationPreview | null>;
  cancel(operationId: string): Promise<unknown>;
  onProgress(handler: (operation: unknown) => void): Promise<Release>;
  onCompleted(handler: (operation: unknown) => void): Promise<Release>;
  onPreview(handler: (payload: unknown) => void): Promise<Release>;
}

export interface TrackerOptions {
  bridge: TrackerBridge;
  /** Reloads the page's snapshot; resolves when the reload ended. */
  reload: () => Promise<unknown>;
  /** The text of a failure, for cancel errors. */
  errorText: (failure: unknown) => string;
  pollInterval?: number;
  finishedVisibleFor?: number;
  hintVisibleFor?: number;
}

/** Kinds whose end the feedback slot reports; others vanish when they end. */
const reportedKinds = new Set(["refresh_sources", "discover_sources", "add_source"]);
const isSafeCount = (value: unknown) => Number.isSafeInteger(value) && (value as number) >= 0;

/** An operation record as the page reads it, or null for anything that is not one. */
export function readOperation(value: unknown): SourceOperation | null {
  if (!isRecord(value) || typeof value.id !== "string" || typeof value.state !== "string") return null;
  const scope = isRecord(value.sourceScope) ? value.sourceScope : undefined;
  const providerId = typeof scope?.providerId === "string" ? scope.providerId : undefined;
  return {
    id: value.id,
    kind: typeof value.kind === "string" ? value.kind : "",
    state: value.state,
    targets: Array.isArray(value.targets) ? value.targets.filter((t): t is string => typeof t === "string") : [],
    ...(providerId
      ? { sourceScope: { providerId, ...(typeof scope?.sourceId === "string" ? { sourceId: scope.sourceId } : {}) } }
      : {}),
    cancellable: value.cancellable === true,
    cancelRequested: value.cancelRequested === true,
    ...(isRecord(value.refreshResult) ? { refreshResult: value.refreshResult as { processed?: number } } : {}),
    ...(Array.isArray(value.diagnostics) ? { diagnostics: value.diagnostics } : {}),
    ...(typeof value.message === "string" ? { message: value.message } : {}),
  };
}

function readPreviewSource(value: unknown): PreviewSource | null {
  if (!isRecord(value) || typeof value.sourceId !== "string") return null;
  const items = Array.isArray(value.items) ? value.items.filter(isRecord) : [];
  return {
    sourceId: value.sourceId,
    providerKey: typeof value.providerKey === "string" ? value.providerKey : "",
    name: typeof value.name === "string" ? value.name : "",
    locator: typeof value.locator === "string" ? value.locator : "",
    phase: typeof value.phase === "string" ? value.phase : "scanning",
    discovered: isSafeCount(value.discovered) ? (value.discovered as number) : 0,
    items: items.map((item) => ({
      id: String(item.id),
      name: String(item.name ?? ""),
      kind: String(item.kind ?? ""),
      relativePath: String(item.relativePath ?? item.relative_path ?? ""),
      ...(typeof item.description === "string" ? { description: item.description } : {}),
    })),
  };
}

const byPath = (a: PreviewItem, b: PreviewItem) => (a.relativePath < b.relativePath ? -1 : a.relativePath > b.relativePath ? 1 : 0);
const byProviderKey = (a: PreviewSource, b: PreviewSource) =>
  a.providerKey < b.providerKey ? -1 : a.providerKey > b.providerKey ? 1 : 0;
const keepsNoItems = (phase: string) => phase === "failed" || phase === "cancelled";

export function readPreview(value: unknown): LivePreview | null {
  if (!isRecord(value) || typeof value.operationId !== "string" || !Number.isSafeInteger(value.sequence)) return null;
  const sources = (Array.isArray(value.sources) ? value.sources : [])
    .map(readPreviewSource)
    .filter((source): source is PreviewSource => source !== null)
    .map((source) => (keepsNoItems(source.phase) ? { ...source, items: [] } : source));
  return { operationId: value.operationId, sequence: value.sequence as number, sources: sources.sort(byProviderKey) };
}

/** The next preview after one event's source, merged into the one held. */
export function mergePreviewSource(held: LivePreview, source: PreviewSource, sequence: number): LivePreview {
  const previous = held.sources.find((entry) => entry.sourceId === source.sourceId);
  let items: PreviewItem[] = [];
  if (!keepsNoItems(source.phase)) {
    const merged = new Map((previous?.items ?? []).map((item) => [item.id, item]));
    for (const item of source.items) merged.set(item.id, item);
    items = [...merged.values()].sort(byPath);
  }
  const next = { ...source, items };
  const sources = previous
    ? held.sources.map((entry) => (entry.sourceId === source.sourceId ? next : entry))
    : [...held.sources, next];
  return { operationId: held.operationId, sequence, sources: sources.sort(byProviderKey) };
}

/** The updates of a refresh report that may set a hint; nothing from a report that is not one. */
export function acceptedUpdates(report: unknown): { sourceId: string; revision: string; counts: UpdateCounts | null }[] {
  if (!isRecord(report) || report.cancelled === true || !Array.isArray(report.updates)) return [];
  const accepted = [];
  for (const update of report.updates) {
    if (!isRecord(update) || typeof update.sourceId !== "string" || typeof update.revision !== "string") continue;
    const counts = update.counts;
    if (counts === null || counts === undefined) {
      accepted.push({ sourceId: update.sourceId, revision: update.revision, counts: null });
    } else if (isRecord(counts) && isSafeCount(counts.added) && isSafeCount(counts.updated) && isSafeCount(counts.deleted)) {
      accepted.push({
        sourceId: update.sourceId,
        revision: update.revision,
        counts: { added: counts.added as number, updated: counts.updated as number, deleted: counts.deleted as number },
      });
    }
  }
  return accepted;
}

export interface TrackerState {
  entries: ReadonlyMap<string, SourceOperation>;
  previews: ReadonlyMap<string, LivePreview>;
  hints: ReadonlyMap<string, UpdateHint>;
  cancelErrors: ReadonlyMap<string, string>;
  cancelsInFlight: ReadonlySet<string>;
}

export class OperationTracker {
  private readonly bridge: TrackerBridge;
  private readonly options: Required<Omit<TrackerOptions, "bridge">>;
  private entries = new Map<string, SourceOperation>();
  private previews = new Map<string, LivePreview>();
  private hints = new Map<string, UpdateHint>();
  private cancelErrors = new Map<string, string>();
  private cancelsInFlight = new Set<string>();
  private readonly finished = new Set<string>();
  private readonly dismissed = new Set<string>();
  private readonly closed = new Set<string>();
  private readonly polling = new Set<string>();
  private readonly previewFetches = new Set<string>();
  private readonly removalTimers = new Map<string, number>();
  private readonly hintTimers = new Map<string, number>();
  private readonly latestRequest = new Map<string, number>();
  private nextToken = 0;
  private pollTimer: number | undefined;
  private releases: Promise<Release>[] = [];
  private running = false;
  private listeners = new Set<() => void>();
  private state: TrackerState;

  constructor(options: TrackerOptions) {
    this.bridge = options.bridge;
    this.options = {
      reload: options.reload,
      errorText: options.errorText,
      pollInterval: options.pollInterval ?? 250,
      finishedVisibleFor: options.finishedVisibleFor ?? 3000,
      hintVisibleFor: options.hintVisibleFor ?? 3000,
    };
    this.state = this.snapshotState();
  }

  // --- the store React reads -------------------------------------------------------------

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  getState = (): TrackerState => this.state;

  private snapshotState(): TrackerState {
    return {
      entries: new Map(this.entries),
      previews: new Map(this.previews),
      hints: new Map(this.hints),
      cancelErrors: new Map(this.cancelErrors),
      cancelsInFlight: new Set(this.cancelsInFlight),
    };
  }

  private changed(): void {
    if (!this.running) return;
    this.state = this.snapshotState();
    for (const listener of this.listeners) listener();
  }

  // --- life --------------------------------------------------------------------------------

  start(): void {
    if (this.running) return;
    this.running = true;
    const ignore = (promise: Promise<Release>) => {
      promise.catch(() => undefined);
      return promise;
    };
    this.releases = [
      ignore(this.bridge.onProgress((operation) => this.applyUpdate(readOperation(operation)))),
      ignore(this.bridge.onCompleted((operation) => this.completed(readOperation(operation)))),
      ignore(this.bridge.onPreview((payload) => this.previewEvent(payload))),
    ];
    void this.pollRound();
  }

  stop(): void {
    this.running = false;
    window.clearTimeout(this.pollTimer);
    for (const timer of [...this.removalTimers.values(), ...this.hintTimers.values()]) window.clearTimeout(timer);
    this.removalTimers.clear();
    this.hintTimers.clear();
    for (const release of this.releases) void release.then((r) => r()).catch(() => undefined);
    this.releases = [];
  }

  // --- operations --------------------------------------------------------------------------

  /** The operations a freshly loaded snapshot lists. */
  applySnapshotOperations(list: unknown): void {
    const operations = (Array.isArray(list) ? list : []).map(readOperation).filter((op): op is SourceOperation => !!op);
    for (const operation of operations) {
      if (operation.state === "running") {
        if (!this.finished.has(operation.id)) this.polling.add(operation.id);
      } else if (!this.closed.has(operation.id)) {
        this.closed.add(operation.id);
        this.previews.delete(operation.id);
      }
    }
    const seen = new Set<string>();
    for (const operation of operations) {
      const providerId = operation.sourceScope?.providerId;
      if (!providerId || seen.has(providerId)) continue;
      seen.add(providerId);
      if (this.entries.has(providerId) || this.dismissed.has(operation.id)) continue;
      const shown =
        (operation.state === "running" && !this.finished.has(operation.id)) ||
        (operation.state === "failed" && reportedKinds.has(operation.kind));
      if (shown) this.setEntry(providerId, operation);
    }
    this.fetchPreviews();
    this.changed();
  }

  /** An operation a failed refresh or discover named; true when it became its provider's entry. */
  async adopt(operationId: string): Promise<boolean> {
    try {
      const operation = readOperation(await this.bridge.status(operationId));
      if (!operation?.sourceScope) return false;
      this.applyUpdate(operation);
      return true;
    } catch {
      return false;
    }
  }

  applyUpdate(operation: SourceOperation | null): void {
    if (!this.running || !operation) return;
    const providerId = operation.sourceScope?.providerId;
    if (!providerId || this.dismissed.has(operation.id)) return;
    const terminal = operation.state !== "running";
    if (!terminal && this.finished.has(operation.id)) return;
    const current = this.entries.get(providerId);
    if (terminal && current && current.id !== operation.id) return;
    if (terminal) {
      this.finished.add(operation.id);
      this.polling.delete(operation.id);
    }
    if (terminal && !reportedKinds.has(operation.kind)) {
      if (current?.id === operation.id) this.removeEntry(providerId);
      this.close(operation.id);
      this.changed();
      return;
    }
    this.setEntry(providerId, operation);
    if (terminal) this.close(operation.id);
    else this.polling.add(operation.id);
    this.fetchPreviews();
    this.changed();
  }

  private completed(operation: SourceOperation | null): void {
    if (!this.running || !operation) return;
    this.applyUpdate(operation);
    if (operation.sourceScope) this.close(operation.id);
    else void this.options.reload().catch(() => undefined);
  }

  private setEntry(providerId: string, operation: SourceOperation): void {
    const previous = this.entries.get(providerId);
    const timer = this.removalTimers.get(providerId);
    if (timer !== undefined) {
      window.clearTimeout(timer);
      this.removalTimers.delete(providerId);
    }
    if (previous && (previous.id !== operation.id || operation.state !== "running")) this.cancelErrors.delete(providerId);
    this.entries.set(providerId, operation);
    if (operation.state === "completed" || operation.state === "partial" || operation.state === "cancelled") {
      this.removalTimers.set(
        providerId,
        window.setTimeout(() => {
          this.removalTimers.delete(providerId);
          if (this.entries.get(providerId)?.id === operation.id) {
            this.removeEntry(providerId);
            this.changed();
          }
        }, this.options.finishedVisibleFor),
      );
    }
  }

  private removeEntry(providerId: string): void {
    this.entries.delete(providerId);
    this.cancelErrors.delete(providerId);
  }

  /** The close button of a failed operation's message: gone, and never shown again. */
  dismiss(providerId: string): void {
    const entry = this.entries.get(providerId);
    if (!entry) return;
    this.dismissed.add(entry.id);
    this.removeEntry(providerId);
    this.changed();
  }

  private async pollRound(): Promise<void> {
    if (!this.running) return;
    try {
      for (const id of [...this.polling]) {
        if (!this.running) return;
        const operation = readOperation(await this.bridge.status(id));
        if (!operation) {
          this.polling.delete(id);
          continue;
        }
        if (operation.state === "running") this.applyUpdate(operation);
        else this.completed(operation);
      }
    } catch {
      // The round ends early; the next one tries again.
    }
    if (this.running) this.pollTimer = window.setTimeout(() => void this.pollRound(), this.options.pollInterval);
  }

  // --- previews ----------------------------------------------------------------------------

  private fetchPreviews(): void {
    for (const entry of this.entries.values()) {
      if (entry.state === "running" && !this.previews.has(entry.id)) this.fetchPreview(entry.id);
    }
  }

  private fetchPreview(operationId: string): void {
    if (this.closed.has(operationId) || this.previewFetches.has(operationId)) return;
    this.previewFetches.add(operationId);
    this.bridge.preview(operationId).then(
      (answer) => {
        this.previewFetches.delete(operationId);
        const preview = readPreview(answer);
        if (!preview || this.closed.has(operationId) || !this.running) return;
        this.previews.set(operationId, preview);
        this.changed();
      },
      () => this.previewFetches.delete(operationId),
    );
  }

  private previewEvent(payload: unknown): void {
    if (!this.running || !isRecord(payload) || typeof payload.operationId !== "string") return;
    const operationId = payload.operationId;
    if (this.closed.has(operationId)) return;
    const held = this.previews.get(operationId);
    const source = readPreviewSource(payload.source);
    const sequence = payload.sequence;
    if (held && source && Number.isSafeInteger(sequence) && sequence === held.sequence + 1) {
      this.previews.set(operationId, mergePreviewSource(held, source, sequence as number));
      this.changed();
      return;
    }
    this.fetchPreview(operationId);
  }

  /** Closed for good: the snapshot is reloaded, then the preview goes. */
  private close(operationId: string): void {
    if (this.closed.has(operationId)) return;
    this.closed.add(operationId);
    void this.options
      .reload()
      .catch(() => undefined)
      .then(() => {
        if (this.previews.delete(operationId)) this.changed();
      });
  }

  // --- cancel ------------------------------------------------------------------------------

  cancel(providerId: string): void {
    const entry = this.entries.get(providerId);
    if (!entry || entry.state !== "running" || !entry.cancellable || entry.cancelRequested) return;
    if (this.cancelsInFlight.has(providerId)) return;
    this.cancelsInFlight.add(providerId);
    this.changed();
    this.bridge.cancel(entry.id).then(
      (answer) => {
        this.cancelsInFlight.delete(providerId);
        const operation = readOperation(answer);
        if (operation && this.entries.get(providerId)?.id === operation.id) this.applyUpdate(operation);
        this.changed();
      },
      (failure) => {
        this.cancelsInFlight.delete(providerId);
        if (this.entries.get(providerId)?.id === entry.id) this.cancelErrors.set(providerId, this.options.errorText(failure));
        this.changed();
      },
    );
  }

  // --- update hints ------------------------------------------------------------------------

  /** Starts a refresh request for these sources; its token decides which result may set a hint. */
  beginHints(sourceIds: readonly string[]): number {
    const token = ++this.nextToken;
    for (const sourceId of sourceIds) {
      this.latestRequest.set(sourceId, token);
      this.dropHint(sourceId);
    }
    this.changed();
    return token;
  }

  finishHints(token: number, report: unknown, waitsForClick: boolean): void {
    if (!this.running) return;
    for (const update of acceptedUpdates(report)) {
      if (this.latestRequest.get(update.sourceId) !== token) continue;
      this.dropHint(update.sourceId);
      this.hints.set(update.sourceId, { ...update, token, waitsForClick });
      if (!waitsForClick) {
        this.hintTimers.set(
          update.sourceId,
          window.setTimeout(() => {
            this.hintTimers.delete(update.sourceId);
            if (this.hints.get(update.sourceId)?.token === token) {
              this.hints.delete(update.sourceId);
              this.changed();
            }
          }, this.options.hintVisibleFor),
        );
      }
    }
    this.changed();
  }

  dismissHint(sourceId: string, token: number): void {
    if (this.hints.get(sourceId)?.token !== token) return;
    this.dropHint(sourceId);
    this.changed();
  }

  removeHint(sourceId: string): void {
    this.dropHint(sourceId);
    this.changed();
  }

  private dropHint(sourceId: string): void {
    this.hints.delete(sourceId);
    const timer = this.hintTimers.get(sourceId);
    if (timer !== undefined) window.clearTimeout(timer);
    this.hintTimers.delete(sourceId);
  }
}
