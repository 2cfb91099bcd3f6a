// Every subagent change is a request kept in local storage from before it is sent until its outcome
// is confirmed. A lost answer (a reload, a quit, a call that takes too long) is settled by asking
// the back end for the operation with the request's id, and a retry sends the same request again,
// which the back end answers from its stored result when it had completed.
import { isFinalRefusal } from "../../bridge/failure";
import {
  SubagentRequestError,
  orderedRequest,
  serializeRequest,
  subagentErrorCode,
  type SubagentAction,
  type SubagentOperation,
  type SubagentPreview,
  type SubagentRequest,
  type SubagentResult,
} from "./model";

export interface PendingSubagentRequest {
  request: SubagentRequest;
  subagentIds: string[];
  agentIds: string[];
}

export interface SubagentTrackerState {
  readonly activeIds: ReadonlySet<string>;
  readonly pending: readonly PendingSubagentRequest[];
  readonly results: ReadonlyMap<string, { result: SubagentResult; action: SubagentAction }>;
  readonly errors: ReadonlyMap<string, string>;
  readonly storageError: boolean;
}

export interface SubagentRequestApi {
  preview(request: SubagentRequest): Promise<unknown>;
  command(request: SubagentRequest): Promise<unknown>;
  operation(operationId: string): Promise<unknown>;
}

export interface TrackerOptions {
  storage?: () => Storage;
  /** Every `command` and `operation` call races this limit. */
  callLimitMs?: number;
}

export const pendingPrefix = "subagents.pending.v1:";

/** Refusals after which nothing was applied: a record the back end holds no operation for is dropped. */
export const definitiveCodes: ReadonlySet<string> = new Set([
  "preview_stale",
  "subagent_state_stale",
  "application_state_stale",
  "subagent_name_conflict",
  "subagent_name_invalid",
  "subagent_native_name_invalid",
  "subagent_native_name_reserved",
  "subagent_description_required",
  "subagent_prompt_invalid",
  "subagent_native_prompt_required",
  "subagent_not_found",
  "subagent_member_unavailable",
  "subagent_agent_unavailable",
  "subagent_unsupported",
  "subagent_dependencies_not_enabled",
  "subagent_native_setup_required",
  "subagent_empty_prompt_version_unsupported",
  "subagent_configuration_occupied",
  "subagent_configuration_changed",
  "subagent_home_changed",
  "subagent_native_config_invalid",
  "subagent_native_config_unsafe",
  "subagent_native_config_unreadable",
  "invalid_application_request",
  "application_preflight_failed",
  "agent_extension_inactive",
  "runtime_closing",
]);

const uuidPattern = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;
const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);
const isText = (value: unknown): value is string => typeof value === "string";
const isIdList = (value: unknown) => Array.isArray(value) && value.every((entry) => isText(entry) && entry !== "");

function isValidAction(action: unknown): boolean {
  if (!isObject(action)) return false;
  const targets = isText(action.agentId) && isText(action.subagentId);
  const versioned = isText(action.subagentId) && Number.isSafeInteger(action.revision) && (action.revision as number) >= 1;
  const fields = isText(action.name) && isText(action.description) && isText(action.rolePrompt) && isIdList(action.memberNames);
  switch (action.kind) {
    case "install":
    case "uninstall":
      return targets;
    case "delete":
      return versioned;
    case "save":
      return versioned && fields;
    case "create":
      return fields;
    default:
      return false;
  }
}

export function isPendingRecord(value: unknown): value is PendingSubagentRequest {
  if (!isObject(value) || !isIdList(value.subagentIds) || !isIdList(value.agentIds)) return false;
  const request = value.request;
  return (
    isObject(request) &&
    isText(request.requestId) &&
    uuidPattern.test(request.requestId) &&
    (request.confirmation === null || isText(request.confirmation)) &&
    isValidAction(request.action)
  );
}

const keyOf = (requestId: string) => `${pendingPrefix}${requestId}`;
const unique = (ids: string[]) => [...new Set(ids)];
const serializeRecord = (record: PendingSubagentRequest) =>
  JSON.stringify({ request: orderedRequest(record.request), subagentIds: record.subagentIds, agentIds: record.agentIds });
const overlap = (a: PendingSubagentRequest, b: PendingSubagentRequest) =>
  a.subagentIds.some((id) => b.subagentIds.includes(id)) || a.agentIds.some((id) => b.agentIds.includes(id));

/** Every stored record, in the storage's order; throws when any item is unreadable, invalid or misplaced. */
function readStored(storage: Storage): PendingSubagentRequest[] {
  const keys: string[] = [];
  for (let index = 0; index < storage.length; index += 1) {
    const key = storage.key(index);
    if (key !== null && key.startsWith(pendingPrefix)) keys.push(key);
  }
  return keys.map((key) => {
    const value: unknown = JSON.parse(storage.getItem(key) ?? "null");
    if (!isPendingRecord(value) || key !== keyOf(value.request.requestId)) throw new Error("Invalid stored subagent request");
    return value;
  });
}

const fail = (code: string) => new SubagentRequestError(code);

export class SubagentRequestTracker {
  private state: SubagentTrackerState;
  private readonly listeners = new Set<() => void>();
  private readonly previews = new Map<string, SubagentPreview>();
  private readonly sending = new Set<string>();
  private readonly storage: () => Storage;
  private readonly callLimitMs: number;

  constructor(
    private readonly api: SubagentRequestApi,
    options: TrackerOptions = {},
  ) {
    this.storage = options.storage ?? (() => window.localStorage);
    this.callLimitMs = options.callLimitMs ?? 30_000;
    let pending: PendingSubagentRequest[] = [];
    let storageError = false;
    try {
      pending = readStored(this.storage());
    } catch {
      storageError = true;
    }
    this.state = { activeIds: new Set(), pending, results: new Map(), errors: new Map(), storageError };
  }

  getSnapshot = (): SubagentTrackerState => this.state;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  async preview(request: SubagentRequest): Promise<SubagentPreview> {
    const preview = (await this.api.preview(orderedRequest(request))) as SubagentPreview;
    this.previews.set(request.requestId, preview);
    return preview;
  }

  async command(request: SubagentRequest): Promise<SubagentResult> {
    if (this.state.storageError) throw fail("subagent_request_storage_failed");
    const same = this.state.pending.find((record) => record.request.requestId === request.requestId);
    if (same) {
      if (serializeRequest(same.request) !== serializeRequest(request)) throw fail("application_request_conflict");
      return this.resume(same);
    }
    const record = this.recordOf(request);
    if (this.state.pending.some((other) => overlap(other, record))) throw fail("subagent_result_unknown");
    this.store(record);
    this.update({ pending: [...this.state.pending, record] });
    return this.dispatch(record);
  }

  async check(record: PendingSubagentRequest): Promise<SubagentResult | undefined> {
    const requestId = record.request.requestId;
    try {
      const operation = (await this.limited(() => this.api.operation(requestId))) as SubagentOperation | null;
      if (operation === null || operation === undefined) {
        this.recordError(requestId, "subagent_result_unknown");
        return undefined;
      }
      const covers = (wanted: string[], listed: unknown) =>
        wanted.every((id) => Array.isArray(listed) && listed.includes(id));
      if (
        operation.operationId !== requestId ||
        !covers(record.subagentIds, operation.subagentIds) ||
        !covers(record.agentIds, operation.agentIds)
      ) {
        throw fail("subagent_result_unknown");
      }
      if (operation.state === "completed") {
        return this.complete(record, {
          operationId: operation.operationId,
          state: operation.state,
          cleanupPending: operation.cleanupPending === true,
          unchanged: false,
        });
      }
      if (operation.state === "rolled_back") {
        this.clear(record);
        throw fail("application_request_rolled_back");
      }
      throw fail("application_recovery_required");
    } catch (failure) {
      this.recordError(requestId, subagentErrorCode(failure));
      throw failure;
    }
  }

  async resume(record: PendingSubagentRequest): Promise<SubagentResult> {
    const result = await this.check(record);
    return result ?? this.dispatch(record);
  }

  /** Checks every pending record at once; failures land in `errors`. */
  async checkAll(): Promise<void> {
    await Promise.allSettled(this.state.pending.map((record) => this.check(record)));
  }

  dismissResult(requestId: string): void {
    if (!this.state.results.has(requestId)) return;
    const results = new Map(this.state.results);
    results.delete(requestId);
    this.update({ results });
  }

  private async dispatch(record: PendingSubagentRequest): Promise<SubagentResult> {
    const requestId = record.request.requestId;
    if (this.sending.has(requestId)) throw fail("subagent_operation_busy");
    this.sending.add(requestId);
    this.update({ activeIds: new Set(this.sending) });
    try {
      let answer: SubagentResult;
      try {
        answer = (await this.limited(() => this.api.command(orderedRequest(record.request)))) as SubagentResult;
        const matches = answer?.operationId === requestId || (answer?.unchanged === true && answer.operationId === null);
        if (!matches) throw fail("subagent_result_unknown");
        if (answer.state !== "completed") throw fail("application_recovery_required");
      } catch (failure) {
        return await this.afterFailedSend(record, failure);
      }
      return this.complete(record, answer);
    } finally {
      this.sending.delete(requestId);
      this.update({ activeIds: new Set(this.sending) });
    }
  }

  private async afterFailedSend(record: PendingSubagentRequest, failure: unknown): Promise<SubagentResult> {
    const requestId = record.request.requestId;
    const code = subagentErrorCode(failure);
    if (code === "application_request_conflict") {
      this.recordError(requestId, code);
      throw failure;
    }
    const found = await this.check(record);
    if (found) return found;
    if (isFinalRefusal(failure, definitiveCodes)) {
      this.clear(record);
      this.recordError(requestId, code);
      throw failure;
    }
    this.recordError(requestId, "subagent_result_unknown");
    throw fail("subagent_result_unknown");
  }

  private recordOf(request: SubagentRequest): PendingSubagentRequest {
    const ordered = orderedRequest(request);
    const action = ordered.action;
    const preview = this.previews.get(ordered.requestId);
    const own = action.kind === "create" ? ordered.requestId : action.subagentId;
    const agent = action.kind === "install" || action.kind === "uninstall" ? [action.agentId] : [];
    return {
      request: ordered,
      subagentIds: unique([own, ...(preview?.agents ?? []).map((entry) => entry.subagentId)]),
      agentIds: unique([...agent, ...(preview?.agents ?? []).map((entry) => entry.agent.id)]),
    };
  }

  private store(record: PendingSubagentRequest): void {
    if (!isPendingRecord(record)) throw fail("subagent_request_storage_failed");
    let stored: PendingSubagentRequest[];
    try {
      stored = readStored(this.storage());
    } catch {
      this.update({ storageError: true });
      throw fail("subagent_request_storage_failed");
    }
    const requestId = record.request.requestId;
    const taken = stored.some(
      (other) => other.request.requestId === requestId && serializeRequest(other.request) !== serializeRequest(record.request),
    );
    const overlapping = stored.some((other) => other.request.requestId !== requestId && overlap(other, record));
    if (taken || overlapping) throw fail("subagent_request_storage_failed");
    try {
      this.storage().setItem(keyOf(requestId), serializeRecord(record));
    } catch {
      this.update({ storageError: true });
      throw fail("subagent_request_storage_failed");
    }
  }

  private clear(record: PendingSubagentRequest): void {
    const key = keyOf(record.request.requestId);
    try {
      const storage = this.storage();
      const stored = storage.getItem(key);
      if (stored !== null && stored !== serializeRecord(record)) throw new Error("Saved request changed");
      storage.removeItem(key);
    } catch {
      this.update({ storageError: true });
      throw fail("subagent_request_storage_failed");
    }
    this.previews.delete(record.request.requestId);
    this.update({ pending: this.state.pending.filter((entry) => entry.request.requestId !== record.request.requestId) });
  }

  private complete(record: PendingSubagentRequest, result: SubagentResult): SubagentResult {
    this.clear(record);
    // The newest outcome replaces the older ones, which said no more than "saved" or "deleted";
    // one that leaves a cleanup to run stays until it is dismissed.
    const results = new Map([...this.state.results].filter(([, kept]) => kept.result.cleanupPending));
    results.set(record.request.requestId, { result, action: record.request.action });
    this.update({ results });
    return result;
  }

  private recordError(requestId: string, code: string): void {
    const errors = new Map(this.state.errors);
    errors.set(requestId, code);
    this.update({ errors });
  }

  /** The call, or `subagent_result_unknown` once the limit passes; a late answer is ignored. */
  private limited<T>(call: () => Promise<T>): Promise<T> {
    return new Promise<T>((resolve, reject) => {
      const timer = setTimeout(() => reject(fail("subagent_result_unknown")), this.callLimitMs);
      let started: Promise<T>;
      try {
        started = call();
      } catch (failure) {
        started = Promise.reject(failure);
      }
      started.then(
        (value) => {
          clearTimeout(timer);
          resolve(value);
        },
        (failure) => {
          clearTimeout(timer);
          reject(failure);
        },
      );
    });
  }

  private update(change: Partial<SubagentTrackerState>): void {
    this.state = { ...this.state, ...change };
    for (const listener of [...this.listeners]) listener();
  }
}
