import { describe, expect, it } from "vitest";
import {
  combinationKey,
  createRequestStore,
  isApplicationRequest,
  storageKeyOf,
  storagePrefix,
  type ApplicationCommands,
  type ApplicationRequest,
} from "../../src/pages/skills/requestStore";

class MemoryStorage implements Storage {
  private readonly items = new Map<string, string>();
  failWrites = false;
  get length() {
    return this.items.size;
  }
  key(index: number) {
    return [...this.items.keys()][index] ?? null;
  }
  getItem(key: string) {
    return this.items.get(key) ?? null;
  }
  setItem(key: string, value: string) {
    if (this.failWrites) throw new Error("quota");
    this.items.set(key, value);
  }
  removeItem(key: string) {
    this.items.delete(key);
  }
  clear() {
    this.items.clear();
  }
  keys() {
    return [...this.items.keys()];
  }
}

const id = "0f8fad5b-d9cb-469f-a165-70867728950e";
const agentRequest = (overrides: Partial<ApplicationRequest> = {}): ApplicationRequest => ({
  centerId: "alpha",
  target: { kind: "agent", agentId: "codex" },
  command: "enable",
  revision: "r1",
  requestId: id,
  ...overrides,
});
const allRequest = (overrides: Partial<ApplicationRequest> = {}) =>
  agentRequest({ target: { kind: "all_detected" }, ...overrides });

const never = () => new Promise<never>(() => {});
const refuse = (code: string) => () => Promise.reject({ code, message: code, retryable: false });
const operation = (state: string, overrides: Record<string, unknown> = {}) => () =>
  Promise.resolve({ operationId: id, centerId: "alpha", agentIds: ["codex"], state, ...overrides });

const codeOf = async (promise: Promise<unknown>) => {
  try {
    await promise;
    return "ok";
  } catch (failure) {
    return (failure as { code?: string }).code;
  }
};

describe("application request validity", () => {
  const cases: [string, unknown, boolean][] = [
    ["an agent request", agentRequest(), true],
    ["an all-agents request", allRequest(), true],
    ["an upper-case request id", agentRequest({ requestId: id.toUpperCase() }), true],
    ["agent id *", agentRequest({ target: { kind: "agent", agentId: "*" } }), false],
    ["an empty agent id", agentRequest({ target: { kind: "agent", agentId: "" } }), false],
    ["a NUL in the skill id", agentRequest({ centerId: "a\u0000b" }), false],
    ["an empty revision", agentRequest({ revision: "" }), false],
    ["another command", { ...agentRequest(), command: "toggle" }, false],
    ["a request id that is no UUID", agentRequest({ requestId: "0f8fad5b-d9cb-469f-a165" }), false],
    ["null", null, false],
  ];
  it.each(cases)("%s", (_name, value, valid) => {
    expect(isApplicationRequest(value)).toBe(valid);
  });

  it("stores agent requests under the skill and agent, all-agents requests under the skill", () => {
    expect(storageKeyOf(agentRequest())).toBe(`${storagePrefix}alpha\u0000codex`);
    expect(storageKeyOf(allRequest())).toBe(`${storagePrefix}alpha`);
  });
});

describe("outcome of one request", () => {
  // send, lookup, (remaining stored keys, result)
  const cases: [string, ApplicationCommands["setApplications"], ApplicationCommands["getApplicationOperation"], boolean, string][] = [
    ["send succeeds", () => Promise.resolve({}), undefined, false, "ok"],
    ["send fails, operation completed", refuse("io_failed"), operation("completed"), false, "ok"],
    ["definitive refusal, no operation", refuse("application_state_stale"), () => Promise.resolve(null), false, "application_state_stale"],
    // Whatever the back end answers with a code of its own is final once it holds no operation.
    ["a back-end code not listed, no operation", refuse("io_failed"), () => Promise.resolve(null), false, "io_failed"],
    ["read-only data directory, no operation", refuse("data_directory_read_only"), () => Promise.resolve(null), false, "data_directory_read_only"],
    ["damaged database, no operation", refuse("state_failed"), () => Promise.resolve(null), false, "state_failed"],
    ["missing database, no operation", refuse("state_missing"), () => Promise.resolve(null), false, "state_missing"],
    ["runtime closing, no operation", refuse("runtime_closing"), () => Promise.resolve(null), false, "runtime_closing"],
    // An answer that does not know its outcome, or a bridge that broke, leaves it unknown.
    ["internal failure, no operation", refuse("internal"), () => Promise.resolve(null), true, "application_result_unknown"],
    ["a code without a message, no operation", () => Promise.reject({ code: "io_failed" }), () => Promise.resolve(null), true, "application_result_unknown"],
    ["a broken bridge, no operation", () => Promise.reject(new TypeError("postMessage failed")), () => Promise.resolve(null), true, "application_result_unknown"],
    ["send times out, no operation", never, () => Promise.resolve(null), true, "application_result_unknown"],
    ["send times out, operation completed later", never, operation("completed"), false, "ok"],
    ["rolled back after a definitive refusal", refuse("target_occupied"), operation("rolled_back"), false, "target_occupied"],
    ["rolled back after an internal failure", refuse("internal"), operation("rolled_back"), false, "application_request_rolled_back"],
    ["operation prepared", refuse("io_failed"), operation("prepared"), true, "application_recovery_required"],
    ["operation committed", refuse("io_failed"), operation("committed"), true, "application_recovery_required"],
    ["record of another skill", refuse("io_failed"), operation("completed", { centerId: "beta" }), true, "application_result_unknown"],
    ["record of other agents", refuse("io_failed"), operation("completed", { agentIds: ["codex", "claude-code"] }), true, "application_result_unknown"],
    ["lookup fails", refuse("io_failed"), refuse("state_failed"), true, "state_failed"],
    ["lookup times out", refuse("io_failed"), never, true, "application_result_unknown"],
    ["no lookup command", refuse("io_failed"), undefined, true, "application_result_unknown"],
  ];
  it.each(cases)("%s", async (_name, setApplications, getApplicationOperation, pending, result) => {
    const storage = new MemoryStorage();
    const store = createRequestStore({ setApplications, getApplicationOperation }, { storage: () => storage, callLimitMs: 20 });
    expect(await codeOf(store.start(agentRequest()))).toBe(result);
    expect(storage.keys().length).toBe(pending ? 1 : 0);
    expect(store.has("alpha", "codex")).toBe(pending);
    expect(store.snapshot().requests.has(combinationKey("alpha", "codex"))).toBe(pending);
  });

  it("never sends a request it cannot save", async () => {
    const storage = new MemoryStorage();
    storage.failWrites = true;
    const sent: unknown[] = [];
    const store = createRequestStore(
      { setApplications: async (request) => void sent.push(request) },
      { storage: () => storage },
    );
    expect(await codeOf(store.start(agentRequest()))).toBe("application_request_storage_failed");
    expect(sent).toEqual([]);
    expect(store.snapshot().requests.size).toBe(0);
  });

  it("refuses to save over another stored request for an overlapping target", async () => {
    const storage = new MemoryStorage();
    const sent: unknown[] = [];
    const store = createRequestStore({ setApplications: async (request) => void sent.push(request) }, { storage: () => storage });
    // Written by another page instance after this store loaded.
    const other = allRequest({ requestId: "11111111-2222-4333-8444-555555555555" });
    storage.setItem(storageKeyOf(other), JSON.stringify(other));
    expect(await codeOf(store.start(agentRequest()))).toBe("application_request_storage_failed");
    expect(sent).toEqual([]);
  });

  it("sends the fields in their fixed order and ignores extra fields", async () => {
    const sent: unknown[] = [];
    const store = createRequestStore(
      { setApplications: async (request) => void sent.push(JSON.stringify(request)) },
      { storage: () => new MemoryStorage() },
    );
    await store.start({ extra: 1, ...agentRequest() } as ApplicationRequest);
    expect(sent).toEqual([JSON.stringify(agentRequest())]);
  });
});

describe("saved requests", () => {
  const stored = (...entries: [string, unknown][]) => {
    const storage = new MemoryStorage();
    for (const [key, value] of entries) storage.setItem(key, typeof value === "string" ? value : JSON.stringify(value));
    return storage;
  };

  it("loads every saved request under its combination", () => {
    const storage = stored([storageKeyOf(agentRequest()), agentRequest()], ["unrelated", "{"]);
    const store = createRequestStore({ setApplications: async () => ({}) }, { storage: () => storage });
    expect(store.snapshot().storageError).toBe(false);
    expect([...store.snapshot().requests.keys()]).toEqual([combinationKey("alpha", "codex")]);
  });

  const broken: [string, MemoryStorage][] = [
    ["an agent request under the all-agents key", stored([`${storagePrefix}alpha`, agentRequest()])],
    ["unparsable JSON", stored([storageKeyOf(agentRequest()), agentRequest()], [`${storagePrefix}beta`, "{"])],
    ["an invalid request", stored([`${storagePrefix}beta`, { centerId: "beta" }])],
  ];
  it.each(broken)("fails the whole load on %s", async (_name, storage) => {
    const store = createRequestStore({ setApplications: async () => ({}) }, { storage: () => storage });
    expect(store.snapshot()).toMatchObject({ storageError: true });
    expect(store.snapshot().requests.size).toBe(0);
    expect(store.has("anything", "codex")).toBe(true);
    expect(await codeOf(store.start(agentRequest({ centerId: "gamma" })))).toBe("application_request_storage_failed");
  });

  it("fails the load when storage is unavailable", () => {
    const store = createRequestStore(
      { setApplications: async () => ({}) },
      {
        storage: () => {
          throw new Error("denied");
        },
      },
    );
    expect(store.snapshot().storageError).toBe(true);
  });

  it("blocks every agent of a skill while an all-agents request is pending", async () => {
    const storage = stored([storageKeyOf(allRequest()), allRequest()]);
    const store = createRequestStore({ setApplications: async () => ({}) }, { storage: () => storage });
    expect([store.has("alpha", "codex"), store.has("alpha", "claude-code"), store.has("alpha"), store.has("beta")]).toEqual([
      true,
      true,
      true,
      false,
    ]);
    expect(await codeOf(store.start(agentRequest()))).toBe("application_result_unknown");
  });

  it("resumes a saved request the back end never saw by sending it again, identical", async () => {
    const storage = stored([storageKeyOf(agentRequest()), agentRequest()]);
    const sent: string[] = [];
    const store = createRequestStore(
      { setApplications: async (request) => void sent.push(JSON.stringify(request)), getApplicationOperation: async () => null },
      { storage: () => storage },
    );
    await store.checkAll();
    expect(store.snapshot().errors.get(combinationKey("alpha", "codex"))).toBe("application_result_unknown");
    expect(sent).toEqual([]);
    let notified = 0;
    store.subscribe(() => (notified += 1));
    await store.resume("alpha", "codex");
    expect(sent).toEqual([JSON.stringify(agentRequest())]);
    expect(store.snapshot().requests.size).toBe(0);
    expect(store.snapshot().errors.size).toBe(0);
    expect(storage.keys()).toEqual([]);
    expect(notified).toBeGreaterThan(0);
  });

  it("checks every request at start: completed and rolled back ones disappear, rolled back ones keep their error", async () => {
    const beta = agentRequest({ centerId: "beta", requestId: "22222222-2222-4222-8222-222222222222" });
    const gamma = allRequest({ centerId: "gamma", requestId: "33333333-3333-4333-8333-333333333333" });
    const storage = stored([storageKeyOf(agentRequest()), agentRequest()], [storageKeyOf(beta), beta], [storageKeyOf(gamma), gamma]);
    const records: Record<string, unknown> = {
      [id]: { operationId: id, centerId: "alpha", agentIds: ["codex"], state: "completed" },
      [beta.requestId]: { operationId: beta.requestId, centerId: "beta", agentIds: ["codex"], state: "rolled_back" },
      [gamma.requestId]: { operationId: gamma.requestId, centerId: "gamma", agentIds: ["codex"], state: "prepared" },
    };
    const store = createRequestStore(
      { setApplications: async () => ({}), getApplicationOperation: async (operationId) => records[operationId] },
      { storage: () => storage },
    );
    await store.checkAll();
    const snapshot = store.snapshot();
    expect([...snapshot.requests.keys()]).toEqual([combinationKey("gamma", "*")]);
    expect(Object.fromEntries(snapshot.errors)).toEqual({
      [combinationKey("beta", "codex")]: "application_request_rolled_back",
      [combinationKey("gamma", "*")]: "application_recovery_required",
    });
    expect(storage.keys()).toEqual([storageKeyOf(gamma)]);
  });
});
