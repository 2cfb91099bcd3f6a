// Each switch press on the Skills page becomes a resumable request: saved to local storage before it
// is sent, sent with its own id, looked up by that id whenever the send's outcome is unclear, and kept
// pending (blocking overlapping changes) until the outcome is known, across reloads too.
import { errorCode, isFinalRefusal } from "../../bridge/failure";

export type ApplicationTarget = { kind: "all_detected" } | { kind: "agent"; agentId: string };

export interface ApplicationRequest {
  centerId: string;
  target: ApplicationTarget;
  command: "enable" | "disable";
  revision: string;
  requestId: string;
}

export interface ApplicationOperation {
  operationId: string;
  centerId: string;
  agentIds: string[];
  state: "prepared" | "committed" | "completed" | "rolled_back";
}

export interface ApplicationCommands {
  setApplications(request: ApplicationRequest): Promise<unknown>;
  getApplicationOperation?: (operationId: string) => Promise<unknown>;
}

export interface RequestStoreSnapshot {
  readonly requests: ReadonlyMap<string, ApplicationRequest>;
  readonly errors: ReadonlyMap<string, string>;
  readonly storageError: boolean;
}

export interface RequestStore {
  snapshot(): RequestStoreSnapshot;
  subscribe(listener: () => void): () => void;
  has(centerId: string, agentKey?: string): boolean;
  start(request: ApplicationRequest): Promise<void>;
  resume(centerId: string, agentKey?: string): Promise<void>;
  checkAll(): Promise<void>;
}

export interface RequestStoreOptions {
  storage?: () => Storage;
  /** Every back-end call is raced against this limit. */
  callLimitMs?: number;
}

export const storagePrefix = "skills.pending-application.v1:";
export const allAgentsKey = "*";
const defaultCallLimitMs = 30_000;

export const definitiveCodes: ReadonlySet<string> = new Set([
  "busy",
  "application_state_stale",
  "application_request_conflict",
  "invalid_application_request",
  "no_detected_agents",
  "agent_not_found",
  "agent_unavailable",
  "skill_not_found",
  "unsafe_skill_name",
  "unknown_entry",
  "target_occupied",
  "action_unavailable",
  "agent_root_unwritable",
  "agent_root_unavailable",
  "center_content_missing",
  "link_unsupported",
  "link_creation_failed",
]);

export type StoreFailureCode =
  | "application_request_storage_failed"
  | "application_result_unknown"
  | "application_request_rolled_back"
  | "application_recovery_required";

export class ApplicationRequestError extends Error {
  constructor(readonly code: StoreFailureCode) {
    super(code);
  }
}

const fail = (code: StoreFailureCode) => new ApplicationRequestError(code);
const codeOf = (failure: unknown) => errorCode(failure, "application_result_unknown");
// The listed codes, the data directory's and the runtime's refusals, and every other final answer.
const isDefinitive = (failure: unknown) => isFinalRefusal(failure, definitiveCodes);

const uuidPattern = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;
const usableText = (value: unknown): value is string =>
  typeof value === "string" && value !== "" && !value.includes("\u0000");

export function isApplicationRequest(value: unknown): value is ApplicationRequest {
  if (typeof value !== "object" || value === null || Array.isArray(value)) return false;
  const record = value as Record<string, unknown>;
  const target = record.target as Record<string, unknown> | null | undefined;
  const targetValid =
    typeof target === "object" &&
    target !== null &&
    !Array.isArray(target) &&
    (target.kind === "all_detected" ||
      (target.kind === "agent" && usableText(target.agentId) && target.agentId !== allAgentsKey));
  return (
    usableText(record.centerId) &&
    targetValid &&
    (record.command === "enable" || record.command === "disable") &&
    typeof record.revision === "string" &&
    record.revision !== "" &&
    typeof record.requestId === "string" &&
    uuidPattern.test(record.requestId)
  );
}

export const targetKey = (target: ApplicationTarget) => (target.kind === "agent" ? target.agentId : allAgentsKey);
export const combinationKey = (centerId: string, agentKey: string) => `${centerId}\u0000${agentKey}`;
export const requestCombinationKey = (request: ApplicationRequest) =>
  combinationKey(request.centerId, targetKey(request.target));
export const storageKeyOf = (request: ApplicationRequest) =>
  request.target.kind === "agent"
    ? `${storagePrefix}${request.centerId}\u0000${request.target.agentId}`
    : `${storagePrefix}${request.centerId}`;

const overlaps = (request: ApplicationRequest, centerId: string, agentKey: string) => {
  if (request.centerId !== centerId) return false;
  const key = targetKey(request.target);
  return agentKey === allAgentsKey || key === allAgentsKey || key === agentKey;
};

/** The request's fields in their fixed order, as sent and stored. */
const ordered = (request: ApplicationRequest): ApplicationRequest => ({
  centerId: request.centerId,
  target:
    request.target.kind === "agent" ? { kind: "agent", agentId: request.target.agentId } : { kind: "all_detected" },
  command: request.command,
  revision: request.revision,
  requestId: request.requestId,
});

/** Every saved request, or a throw when any entry is unreadable, invalid or stored under another key. */
function readSaved(storage: Storage): ApplicationRequest[] {
  const keys: string[] = [];
  for (let index = 0; index < storage.length; index += 1) {
    const key = storage.key(index);
    if (key !== null && key.startsWith(storagePrefix)) keys.push(key);
  }
  return keys.map((key) => {
    const value: unknown = JSON.parse(storage.getItem(key) ?? "null");
    if (!isApplicationRequest(value) || storageKeyOf(value) !== key) throw new Error("invalid saved request");
    return value;
  });
}

export function newRequestId(): string {
  return crypto.randomUUID();
}

type Inspection = "completed" | "missing";

export function createRequestStore(commands: ApplicationCommands, options: RequestStoreOptions = {}): RequestStore {
  const storage = options.storage ?? (() => window.localStorage);
  const callLimitMs = options.callLimitMs ?? defaultCallLimitMs;
  const listeners = new Set<() => void>();
  let state: RequestStoreSnapshot;

  try {
    const requests = new Map<string, ApplicationRequest>();
    for (const request of readSaved(storage())) requests.set(requestCombinationKey(request), request);
    state = { requests, errors: new Map(), storageError: false };
  } catch {
    state = { requests: new Map(), errors: new Map(), storageError: true };
  }

  const replace = (change: (requests: Map<string, ApplicationRequest>, errors: Map<string, string>) => void) => {
    const requests = new Map(state.requests);
    const errors = new Map(state.errors);
    change(requests, errors);
    state = { requests, errors, storageError: state.storageError };
    for (const listener of [...listeners]) listener();
  };

  const limited = <T>(call: () => Promise<T>): Promise<T> =>
    new Promise<T>((resolve, reject) => {
      const timer = setTimeout(() => reject(fail("application_result_unknown")), callLimitMs);
      let promise: Promise<T>;
      try {
        promise = call();
      } catch (failure) {
        promise = Promise.reject(failure);
      }
      promise.then(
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

  const save = (request: ApplicationRequest) => {
    try {
      if (!isApplicationRequest(request)) throw new Error("invalid request");
      const key = targetKey(request.target);
      const taken = readSaved(storage()).some(
        (saved) => overlaps(saved, request.centerId, key) && saved.requestId !== request.requestId,
      );
      if (taken) throw new Error("overlapping request");
      storage().setItem(storageKeyOf(request), JSON.stringify(ordered(request)));
    } catch {
      throw fail("application_request_storage_failed");
    }
  };

  const remove = (request: ApplicationRequest) => {
    try {
      const key = storageKeyOf(request);
      const text = storage().getItem(key);
      if (text !== null) {
        const saved: unknown = JSON.parse(text);
        if (!isApplicationRequest(saved)) throw new Error("invalid saved request");
        if (saved.requestId === request.requestId) storage().removeItem(key);
      }
    } catch {
      throw fail("application_request_storage_failed");
    }
    const combination = requestCombinationKey(request);
    if (state.requests.get(combination)?.requestId === request.requestId) {
      replace((requests, errors) => {
        requests.delete(combination);
        errors.delete(combination);
      });
    }
  };

  const inspect = async (request: ApplicationRequest, sendFailure?: unknown): Promise<Inspection> => {
    const lookup = commands.getApplicationOperation;
    if (!lookup) throw fail("application_result_unknown");
    const found = await limited(() => lookup(request.requestId));
    if (found === null || found === undefined) return "missing";
    const operation = found as Partial<ApplicationOperation>;
    const agentIds = Array.isArray(operation.agentIds) ? operation.agentIds : null;
    const agentsMatch =
      request.target.kind !== "agent" ||
      (agentIds !== null && agentIds.length === 1 && agentIds[0] === request.target.agentId);
    if (operation.operationId !== request.requestId || operation.centerId !== request.centerId || !agentsMatch) {
      throw fail("application_result_unknown");
    }
    if (operation.state === "completed") {
      remove(request);
      return "completed";
    }
    if (operation.state === "rolled_back") {
      remove(request);
      throw sendFailure !== undefined && isDefinitive(sendFailure) ? sendFailure : fail("application_request_rolled_back");
    }
    throw fail("application_recovery_required");
  };

  const send = async (request: ApplicationRequest) => {
    try {
      await limited(() => commands.setApplications(ordered(request)));
    } catch (failure) {
      const inspection = await inspect(request, failure);
      if (inspection === "completed") return;
      if (isDefinitive(failure)) {
        remove(request);
        throw failure;
      }
      throw fail("application_result_unknown");
    }
    remove(request);
  };

  const has = (centerId: string, agentKey = allAgentsKey) => {
    if (state.storageError) return true;
    for (const request of state.requests.values()) if (overlaps(request, centerId, agentKey)) return true;
    return false;
  };

  return {
    snapshot: () => state,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    has,
    async start(request) {
      if (state.storageError) throw fail("application_request_storage_failed");
      if (has(request.centerId, targetKey(request.target))) throw fail("application_result_unknown");
      save(request);
      const combination = requestCombinationKey(request);
      replace((requests, errors) => {
        requests.set(combination, ordered(request));
        errors.delete(combination);
      });
      await send(request);
    },
    async resume(centerId, agentKey = allAgentsKey) {
      const combination = combinationKey(centerId, agentKey);
      const request = state.requests.get(combination);
      if (!request) return;
      if (state.errors.has(combination)) replace((_requests, errors) => errors.delete(combination));
      if ((await inspect(request)) === "missing") await send(request);
    },
    async checkAll() {
      const pending = [...state.requests.entries()];
      await Promise.all(
        pending.map(async ([combination, request]) => {
          try {
            if ((await inspect(request)) === "missing") throw fail("application_result_unknown");
          } catch (failure) {
            replace((_requests, errors) => errors.set(combination, codeOf(failure)));
          }
        }),
      );
    },
  };
}
