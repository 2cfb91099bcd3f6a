// One decision request at a time: preview the changes, confirm removals from the library in a
// dialog, send them with the preview's confirmation, and walk through name conflicts one by one.
import type { DecisionChange } from "../../bridge/api";
import { errorCode, type NameConflict } from "../../bridge/failure";
import { isRecord } from "./records";

export interface RemovalReferences {
  directAgentIds: string[];
  subagents: { subagentId: string; name: string; agentIds: string[] }[];
}

export interface Removal {
  itemId: string;
  centerId: string;
  name: string;
  sourceId: string;
  sourceLocation: string;
  relativePath: string;
  decision: string;
  references: RemovalReferences;
}

export interface DecisionPreview {
  confirmation: unknown;
  removals: Removal[];
}

export interface BatchProgress {
  completed: string[];
  notStarted: string[];
  failed: string | null;
}

export interface FlowOutcome {
  completed: string[];
  errorText?: string;
  code?: string;
  progress?: BatchProgress;
  conflict?: NameConflict;
}

export interface DecisionFlowState {
  busy: boolean;
  dialog: { preview: DecisionPreview; changes: DecisionChange[] } | null;
  message: string | null;
  confirmAllowed: boolean;
  presenting: NameConflict | null;
  progress: BatchProgress | null;
  addedCount: number;
}

export interface DecisionFlowDeps {
  preview(changes: DecisionChange[]): Promise<unknown>;
  setDecisions(changes: DecisionChange[], confirmation: unknown): Promise<unknown>;
  reload(): Promise<unknown>;
  setPageError(text: string | null): void;
  errorText(failure: unknown): string;
  staleText: string;
  previewFailedText: string;
  addedVisibleFor?: number;
}

const strings = (value: unknown) => (Array.isArray(value) ? value.filter((v): v is string => typeof v === "string") : []);
const text = (value: unknown) => (typeof value === "string" ? value : "");
const isStale = (code: string | undefined) => code === "preview_stale" || code === "confirmation_required";

export function readDecisionPreview(value: unknown): DecisionPreview {
  const raw = isRecord(value) ? value : {};
  const removals = (Array.isArray(raw.removals) ? raw.removals : []).filter(isRecord).map((entry): Removal => {
    const references = isRecord(entry.references) ? entry.references : {};
    return {
      itemId: text(entry.itemId),
      centerId: text(entry.centerId),
      name: text(entry.name),
      sourceId: text(entry.sourceId),
      sourceLocation: text(entry.sourceLocation),
      relativePath: text(entry.relativePath),
      decision: text(entry.decision),
      references: {
        directAgentIds: strings(references.directAgentIds),
        subagents: (Array.isArray(references.subagents) ? references.subagents : []).filter(isRecord).map((s) => ({
          subagentId: text(s.subagentId),
          name: text(s.name),
          agentIds: strings(s.agentIds),
        })),
      },
    };
  });
  return { confirmation: raw.confirmation, removals };
}

function readProgress(value: unknown): BatchProgress | undefined {
  if (!isRecord(value) || !Array.isArray(value.completed) || !value.completed.every((id) => typeof id === "string")) {
    return undefined;
  }
  return {
    completed: value.completed as string[],
    notStarted: strings(value.notStarted),
    failed: typeof value.failed === "string" ? value.failed : null,
  };
}

function readConflict(value: unknown): NameConflict | undefined {
  if (!isRecord(value)) return undefined;
  const valid =
    typeof value.itemId === "string" &&
    typeof value.candidateName === "string" &&
    typeof value.candidateHash === "string" &&
    isRecord(value.existing);
  return valid ? (value as NameConflict) : undefined;
}

const initial: DecisionFlowState = {
  busy: false,
  dialog: null,
  message: null,
  confirmAllowed: true,
  presenting: null,
  progress: null,
  addedCount: 0,
};

export class DecisionFlow {
  private state: DecisionFlowState = initial;
  private listeners = new Set<() => void>();
  private running = false;
  private dialogAnswer: ((outcome: FlowOutcome) => void) | null = null;
  private presentationAnswer: ((resolved: boolean) => void) | null = null;
  private addedTimer: number | undefined;

  constructor(private readonly deps: DecisionFlowDeps) {}

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  getState = (): DecisionFlowState => this.state;

  private set(patch: Partial<DecisionFlowState>): void {
    this.state = { ...this.state, ...patch };
    for (const listener of this.listeners) listener();
  }

  dispose(): void {
    window.clearTimeout(this.addedTimer);
  }

  /** Resolves with the completed ids; a request made while another runs completes nothing. */
  async request(changes: DecisionChange[]): Promise<FlowOutcome> {
    if (this.running) return { completed: [] };
    this.running = true;
    window.clearTimeout(this.addedTimer);
    this.set({ busy: true, message: null, confirmAllowed: true, addedCount: 0 });
    let outcome: FlowOutcome = { completed: [] };
    try {
      outcome = await this.run(changes);
    } finally {
      this.running = false;
      this.set({ busy: false, dialog: null, presenting: null });
      this.showAdded(changes, outcome.completed);
    }
    return outcome;
  }

  private async run(changes: DecisionChange[]): Promise<FlowOutcome> {
    let preview: DecisionPreview;
    try {
      preview = readDecisionPreview(await this.deps.preview(changes));
    } catch (failure) {
      this.set({ message: this.deps.errorText(failure) });
      return { completed: [] };
    }
    if (preview.removals.length === 0) {
      const outcome = await this.conflictLoop(changes, await this.submit(changes, preview.confirmation));
      if (!isStale(outcome.code)) return outcome;
      const fresh = await this.freshPreview(changes);
      if (!fresh) return outcome;
      preview = fresh;
      this.set({ message: this.deps.staleText });
    }
    this.set({ busy: false, dialog: { preview, changes } });
    return new Promise<FlowOutcome>((resolve) => {
      this.dialogAnswer = resolve;
    });
  }

  private async freshPreview(changes: DecisionChange[]): Promise<DecisionPreview | null> {
    try {
      return readDecisionPreview(await this.deps.preview(changes));
    } catch {
      return null;
    }
  }

  /** The dialog's Cancel (or Escape): nothing completed. */
  cancelDialog(): void {
    if (!this.state.dialog || this.state.busy) return;
    this.answerDialog({ completed: [] });
  }

  private answerDialog(outcome: FlowOutcome): void {
    const answer = this.dialogAnswer;
    this.dialogAnswer = null;
    this.set({ dialog: null });
    answer?.(outcome);
  }

  /** "Confirm removal": sends the dialog's change set with its confirmation. */
  async confirmDialog(): Promise<void> {
    const dialog = this.state.dialog;
    if (!dialog || this.state.busy || !this.state.confirmAllowed) return;
    this.set({ busy: true });
    const outcome = await this.submit(dialog.changes, dialog.preview.confirmation);
    if (outcome.conflict) {
      this.set({ dialog: null });
      this.answerDialog(await this.conflictLoop(dialog.changes, outcome));
      return;
    }
    if (isStale(outcome.code)) {
      const fresh = await this.freshPreview(dialog.changes);
      if (fresh) this.set({ busy: false, dialog: { preview: fresh, changes: dialog.changes }, message: this.deps.staleText, confirmAllowed: true });
      else this.set({ busy: false, message: this.deps.previewFailedText, confirmAllowed: false });
      return;
    }
    this.set({ message: outcome.errorText ?? null });
    this.answerDialog(outcome);
  }

  private async submit(changes: DecisionChange[], confirmation: unknown): Promise<FlowOutcome> {
    this.set({ busy: true, progress: null });
    this.deps.setPageError(null);
    let outcome: FlowOutcome;
    try {
      const answer = await this.deps.setDecisions(changes, confirmation);
      outcome = { completed: strings(answer) };
    } catch (failure) {
      const record = isRecord(failure) ? failure : {};
      const progress = readProgress(record.progress);
      const conflict = readConflict(record.conflict);
      const code = typeof record.code === "string" ? record.code : undefined;
      outcome = {
        completed: progress?.completed ?? [],
        errorText: this.deps.errorText(failure),
        code: errorCode(failure),
        ...(progress ? { progress } : {}),
        ...(conflict ? { conflict } : {}),
      };
      if (progress) this.set({ progress });
      if (!isStale(code) && !conflict) this.deps.setPageError(outcome.errorText!);
    }
    await this.deps.reload().catch(() => undefined);
    return outcome;
  }

  private async conflictLoop(changes: DecisionChange[], first: FlowOutcome): Promise<FlowOutcome> {
    let outcome = first;
    const completed = new Set(outcome.completed);
    while (outcome.conflict) {
      const conflict = outcome.conflict;
      this.set({ busy: false, presenting: conflict });
      const resolved = await new Promise<boolean>((resolve) => {
        this.presentationAnswer = resolve;
      });
      this.presentationAnswer = null;
      this.set({ presenting: null });
      if (!resolved) return { completed: [...completed] };
      completed.add(conflict.itemId);
      const rest = changes.filter((change) => !completed.has(change.itemId));
      if (rest.length === 0) return { completed: [...completed] };
      this.set({ busy: true });
      let preview: DecisionPreview;
      try {
        preview = readDecisionPreview(await this.deps.preview(rest));
      } catch (failure) {
        this.set({ message: this.deps.errorText(failure) });
        return { completed: [...completed] };
      }
      outcome = await this.submit(rest, preview.confirmation);
      for (const id of outcome.completed) completed.add(id);
    }
    return { ...outcome, completed: [...completed] };
  }

  /** The presented conflict was resolved from its popover: the request goes on. */
  presentationResolved(itemId: string): void {
    if (this.state.presenting?.itemId === itemId) this.presentationAnswer?.(true);
  }

  /** The presented conflict's popover closed without a resolution: the request ends. */
  presentationClosed(itemId: string): void {
    if (this.state.presenting?.itemId === itemId) this.presentationAnswer?.(false);
  }

  private showAdded(changes: DecisionChange[], completed: string[]): void {
    const done = new Set(completed);
    const count = changes.filter((change) => change.decision === "managed" && done.has(change.itemId)).length;
    this.set({ addedCount: count });
    if (count > 0) {
      this.addedTimer = window.setTimeout(() => this.set({ addedCount: 0 }), this.deps.addedVisibleFor ?? 5000);
    }
  }
}
