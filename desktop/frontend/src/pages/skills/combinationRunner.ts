// The one way the Skills page changes an application: per (skill, agent) or (skill, all agents) it
// refuses overlapping work, pins what the user acted on until the library is read again, keeps the
// combination's error and marks agents whose identical folder was taken over by an enable.
import { errorCode } from "../../bridge/failure";
import { withDetail } from "../../i18n/messages";
import {
  allAgentsKey,
  combinationKey,
  newRequestId,
  type ApplicationRequest,
  type RequestStore,
} from "./requestStore";
import type { AgentApplicationDetail, SkillRow } from "./skillsModel";

/** What the runner reads of a row: a row it pins or makes up for a skill it no longer sees. */
export type RunnerRow = Pick<SkillRow, "id" | "name" | "applications"> & { master?: SkillRow["master"] };

interface Captured {
  row: RunnerRow;
  application?: AgentApplicationDetail;
}

export interface RunnerState {
  readonly running: ReadonlyMap<string, Captured>;
  readonly errors: ReadonlyMap<string, string>;
  readonly adoption: ReadonlySet<string>;
}

export interface RunnerOptions {
  store: RequestStore;
  reveal?: (centerId: string, agentId: string) => Promise<unknown>;
  /** Reads the library again; the runner waits for it before it lets go of a combination. */
  reload: () => Promise<unknown>;
  /** The skill's row in the latest snapshot. */
  currentRow: (centerId: string) => RunnerRow | undefined;
  errorText: (code: string) => string;
  occupiedText: (names: string) => string;
}

type Action = (captured: Captured) => Promise<void>;

/** What became of a press: ignored (overlapping work), or run to success or failure. */
export type RunOutcome = "refused" | "succeeded" | "failed";

const centerOf = (key: string) => key.slice(0, key.indexOf("\u0000"));

export class CombinationRunner {
  private state: RunnerState = { running: new Map(), errors: new Map(), adoption: new Set() };
  private readonly listeners = new Set<() => void>();

  constructor(private readonly options: RunnerOptions) {}

  subscribe = (listener: () => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  getState = () => this.state;

  private change(update: (draft: { running: Map<string, Captured>; errors: Map<string, string>; adoption: Set<string> }) => void) {
    const draft = { running: new Map(this.state.running), errors: new Map(this.state.errors), adoption: new Set(this.state.adoption) };
    update(draft);
    this.state = draft;
    for (const listener of [...this.listeners]) listener();
  }

  isRunning(centerId: string, agentKey: string): boolean {
    return this.state.running.has(combinationKey(centerId, agentKey));
  }

  /** Whether any combination of the skill runs. */
  skillRunning(centerId: string): boolean {
    for (const key of this.state.running.keys()) if (centerOf(key) === centerId) return true;
    return false;
  }

  /** Running, or waiting as a stored request. */
  isBusy(centerId: string, agentId: string): boolean {
    const pending = this.options.store.snapshot().requests;
    return [agentId, allAgentsKey].some(
      (key) => this.isRunning(centerId, key) || pending.has(combinationKey(centerId, key)),
    );
  }

  /** The row as shown: what the user acted on stays until the running operation has ended. */
  pin<Row extends RunnerRow>(row: Row): Row {
    const all = this.state.running.get(combinationKey(row.id, allAgentsKey));
    if (all) return { ...row, master: all.row.master, applications: all.row.applications } as Row;
    let applications = row.applications;
    let changed = false;
    applications = applications.map((detail) => {
      const captured = this.state.running.get(combinationKey(row.id, detail.agent.id))?.application;
      if (!captured) return detail;
      changed = true;
      return captured;
    });
    return changed ? { ...row, applications } : row;
  }

  /** Runs the press of one agent's switch. */
  switchAgent(row: RunnerRow, detail: AgentApplicationDetail, command: "enable" | "disable"): Promise<RunOutcome> {
    const agentId = detail.agent.id;
    return this.run(row.id, agentId, false, detail, (captured) =>
      this.tracked(row.id, command, [captured.application ?? detail], () =>
        this.options.store.start({
          centerId: row.id,
          target: { kind: "agent", agentId },
          command,
          revision: detail.revision,
          requestId: newRequestId(),
        }),
      ),
    );
  }

  /** Runs the press of the skill's master switch. */
  switchAll(row: RunnerRow): Promise<RunOutcome> {
    return this.run(row.id, allAgentsKey, false, undefined, async (captured) => {
      const master = captured.row.master;
      if (!master) return;
      const request: ApplicationRequest = {
        centerId: row.id,
        target: { kind: "all_detected" },
        command: master.command,
        revision: master.revision,
        requestId: newRequestId(),
      };
      await this.tracked(row.id, master.command, captured.row.applications, () => this.options.store.start(request));
    });
  }

  reveal(row: RunnerRow, agentId: string): Promise<RunOutcome> {
    const reveal = this.options.reveal;
    return this.run(row.id, agentId, false, undefined, async () => {
      if (reveal) await reveal(row.id, agentId);
    });
  }

  /** "Check and retry": settles the stored request, the one action that may start while it is pending. */
  resume(centerId: string, agentKey: string): Promise<RunOutcome> {
    return this.run(centerId, agentKey, true, undefined, () => this.options.store.resume(centerId, agentKey));
  }

  private async tracked(
    centerId: string,
    command: "enable" | "disable",
    affected: readonly AgentApplicationDetail[],
    action: () => Promise<void>,
  ) {
    const keys = affected.map((detail) => combinationKey(centerId, detail.agent.id));
    if (keys.some((key) => this.state.adoption.has(key))) {
      this.change((draft) => keys.forEach((key) => draft.adoption.delete(key)));
    }
    await action();
    if (command !== "enable") return;
    const adopted = affected.filter(
      (detail) => !detail.application.relationExists && detail.application.contentRelation === "same",
    );
    if (adopted.length > 0) {
      this.change((draft) => adopted.forEach((detail) => draft.adoption.add(combinationKey(centerId, detail.agent.id))));
    }
  }

  private refused(centerId: string, agentKey: string, resume: boolean): boolean {
    if (!resume && this.options.store.has(centerId, agentKey)) return true;
    if (this.isRunning(centerId, agentKey) || this.isRunning(centerId, allAgentsKey)) return true;
    return agentKey === allAgentsKey && this.skillRunning(centerId);
  }

  private async run(
    centerId: string,
    agentKey: string,
    resume: boolean,
    acted: AgentApplicationDetail | undefined,
    action: Action,
  ): Promise<RunOutcome> {
    if (this.refused(centerId, agentKey, resume)) return "refused";
    const key = combinationKey(centerId, agentKey);
    const row = this.options.currentRow(centerId) ?? { id: centerId, name: centerId, applications: [] };
    const application =
      agentKey === allAgentsKey ? undefined : (acted ?? row.applications.find((detail) => detail.agent.id === agentKey));
    const captured: Captured = { row, ...(application ? { application } : {}) };
    this.change((draft) => {
      draft.running.set(key, captured);
      draft.errors.delete(key);
    });
    let succeeded = true;
    try {
      await action(captured);
    } catch (failure) {
      succeeded = false;
      const message = withDetail(this.messageOf(errorCode(failure, "unknown"), captured.row, agentKey), failure);
      this.change((draft) => {
        draft.errors.set(key, message);
      });
    }
    try {
      await this.options.reload();
    } catch {
      // the page shows its own load failure
    }
    this.change((draft) => {
      draft.running.delete(key);
    });
    return succeeded ? "succeeded" : "failed";
  }

  private messageOf(code: string, row: RunnerRow, agentKey: string): string {
    if (code === "target_occupied") {
      const occupied = row.applications.filter(
        (detail) =>
          detail.application.reasonCode === "target_occupied" && (agentKey === allAgentsKey || detail.agent.id === agentKey),
      );
      if (occupied.length > 0) return this.options.occupiedText(occupied.map((detail) => detail.agent.displayName).join(", "));
    }
    return this.options.errorText(code);
  }
}
