// Runs one change at a time for the view that owns it: previews it (except a create), checks that
// the preview touches exactly the agents the view expects, and keeps the request after a failure so
// that retrying the same action resends the same request id and confirmation.
import { SubagentRequestError, newRequest, serializeAction, subagentErrorCode, type SubagentAction, type SubagentRequest, type SubagentResult } from "./model";
import type { SubagentRequestTracker } from "./requestTracker";
import { failureDetail } from "../../bridge/failure";

export interface RunnerState {
  readonly busy: boolean;
  readonly error: string | undefined;
  /** The back end's account of the failure (the place and the reason), when it gave one. */
  readonly detail?: string | null;
}

/** After these the request is made anew: its preview no longer holds. */
const renewingCodes = new Set(["preview_stale", "subagent_state_stale", "application_request_rolled_back"]);

export class SubagentCommandRunner {
  private state: RunnerState = { busy: false, error: undefined };
  private remembered: SubagentRequest | undefined;
  private running = false;
  private readonly listeners = new Set<() => void>();

  constructor(private readonly tracker: Pick<SubagentRequestTracker, "preview" | "command">) {}

  getSnapshot = (): RunnerState => this.state;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  async save(action: SubagentAction, expectedAgentIds: readonly string[] = []): Promise<SubagentResult | undefined> {
    if (this.running) return undefined;
    this.running = true;
    this.update({ busy: true, error: undefined, detail: null });
    try {
      if (!this.remembered || serializeAction(this.remembered.action) !== serializeAction(action)) {
        const request = newRequest(action);
        if (action.kind !== "create") {
          const preview = await this.tracker.preview(request);
          const previewed = (preview.agents ?? []).map((entry) => entry.agent.id).sort();
          const expected = [...expectedAgentIds].sort();
          if (JSON.stringify(previewed) !== JSON.stringify(expected)) throw new SubagentRequestError("subagent_state_stale");
          request.confirmation = preview.confirmation;
        }
        this.remembered = request;
      }
      const result = await this.tracker.command(this.remembered);
      if (result.state !== "completed") {
        this.update({ error: "subagent_state_incomplete" });
        return undefined;
      }
      this.remembered = undefined;
      return result;
    } catch (failure) {
      const code = subagentErrorCode(failure);
      if (renewingCodes.has(code)) this.remembered = undefined;
      this.update({ error: code, detail: failureDetail(failure) });
      return undefined;
    } finally {
      this.running = false;
      this.update({ busy: false });
    }
  }

  private update(change: Partial<RunnerState>): void {
    this.state = { ...this.state, ...change };
    for (const listener of [...this.listeners]) listener();
  }
}
