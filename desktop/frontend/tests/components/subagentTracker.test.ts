import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { SubagentCommandRunner } from "../../src/pages/subagents/commandRunner";
import type { SubagentAction, SubagentRequest } from "../../src/pages/subagents/model";
import { SubagentRequestTracker, pendingPrefix, type SubagentRequestApi } from "../../src/pages/subagents/requestTracker";

type Answer = (request: SubagentRequest) => Promise<unknown>;

/** A subagents API whose answers a test sets; every call is recorded. */
function fakeApi() {
  const sent: { command: string; request?: SubagentRequest; operationId?: string }[] = [];
  const answers: { preview: Answer; command: Answer; operation: (id: string) => Promise<unknown> } = {
    preview: async () => ({ confirmation: "token-1", agents: [], unchanged: false }),
    command: async (request) => ({ operationId: request.requestId, cleanupPending: false, state: "completed", unchanged: false }),
    operation: async () => null,
  };
  const api: SubagentRequestApi = {
    preview: (request) => {
      sent.push({ command: "preview", request });
      return answers.preview(request);
    },
    command: (request) => {
      sent.push({ command: "command", request });
      return answers.command(request);
    },
    operation: (operationId) => {
      sent.push({ command: "operation", operationId });
      return answers.operation(operationId);
    },
  };
  return { api, sent, answers, commands: () => sent.filter((call) => call.command === "command").map((call) => call.request!) };
}

const refuse = (code: string) => () => Promise.reject({ code, message: code, retryable: false });
const never = () => new Promise<never>(() => undefined);
const codeOf = async (promise: Promise<unknown>) => {
  try {
    await promise;
    return "resolved";
  } catch (failure) {
    return (failure as { code?: string }).code;
  }
};

const uuid = "0b9b6c3e-6f4a-4f62-9c55-3a1f0f4b7e21";
const create: SubagentAction = { kind: "create", name: "helper", description: "Helps", rolePrompt: "", memberNames: ["review"] };
const save: SubagentAction = { kind: "save", subagentId: "s1", revision: 2, name: "helper", description: "Helps", rolePrompt: "p", memberNames: [] };
const install = (agentId: string, subagentId = "s1"): SubagentAction => ({ kind: "install", agentId, subagentId });
const storedItems = () =>
  Object.keys(localStorage)
    .filter((key) => key.startsWith(pendingPrefix))
    .map((key) => JSON.parse(localStorage.getItem(key)!));

beforeEach(() => localStorage.clear());
afterEach(() => localStorage.clear());

describe("stored requests", () => {
  const record = (requestId: string, action: unknown = { kind: "delete", subagentId: "s1", revision: 1 }) =>
    JSON.stringify({ request: { requestId, action, confirmation: null }, subagentIds: ["s1"], agentIds: [] });
  const cases: [string, string, string][] = [
    ["a request id that is no UUID", `${pendingPrefix}abc`, record("abc")],
    ["a key that does not end with the request id", `${pendingPrefix}${uuid.replace("0b9b", "ffff")}`, record(uuid)],
    ["a value that is no JSON", `${pendingPrefix}${uuid}`, "{"],
    ["an unknown kind", `${pendingPrefix}${uuid}`, record(uuid, { kind: "rename", subagentId: "s1" })],
    ["a revision below 1", `${pendingPrefix}${uuid}`, record(uuid, { kind: "delete", subagentId: "s1", revision: 0 })],
    ["an empty member name", `${pendingPrefix}${uuid}`, record(uuid, { ...create, memberNames: [""] })],
  ];
  it.each(cases)("%s puts the tracker into the storage error and sends nothing", async (_name, key, value) => {
    localStorage.setItem(key, value);
    const { api, sent } = fakeApi();
    const tracker = new SubagentRequestTracker(api);
    expect(tracker.getSnapshot().storageError).toBe(true);
    expect(tracker.getSnapshot().pending).toEqual([]);
    expect(await codeOf(tracker.command({ requestId: uuid.replace("0b9b", "1111"), action: install("codex"), confirmation: null }))).toBe(
      "subagent_request_storage_failed",
    );
    expect(sent).toEqual([]);
    expect(localStorage.getItem(key)).toBe(value);
  });

  it("loads a valid stored request and settles it by the check at mount", async () => {
    localStorage.setItem(`${pendingPrefix}${uuid}`, record(uuid));
    const { api, answers } = fakeApi();
    answers.operation = async () => ({ operationId: uuid, state: "completed", cleanupPending: true, subagentIds: ["s1"], agentIds: ["codex"] });
    const tracker = new SubagentRequestTracker(api);
    expect(tracker.getSnapshot().pending.map((entry) => entry.request.requestId)).toEqual([uuid]);
    await tracker.checkAll();
    expect(tracker.getSnapshot().pending).toEqual([]);
    expect(tracker.getSnapshot().results.get(uuid)?.result).toEqual({ operationId: uuid, state: "completed", cleanupPending: true, unchanged: false });
    expect(storedItems()).toEqual([]);
  });
});

describe("sending requests", () => {
  it("keeps a request from before it is sent, with its keys in order, and clears it once completed", async () => {
    const { api, answers } = fakeApi();
    const tracker = new SubagentRequestTracker(api);
    let seenStored: unknown[] = [];
    answers.command = async (request) => {
      seenStored = storedItems();
      return { operationId: request.requestId, cleanupPending: false, state: "completed", unchanged: false };
    };
    const request: SubagentRequest = {
      confirmation: null,
      action: { memberNames: ["b"], rolePrompt: "", description: "d", name: "n", kind: "create" } as SubagentAction,
      requestId: uuid,
    };
    await tracker.command(request);
    expect(seenStored).toHaveLength(1);
    expect(JSON.stringify(seenStored[0])).toBe(
      JSON.stringify({
        request: { requestId: uuid, action: { kind: "create", name: "n", description: "d", rolePrompt: "", memberNames: ["b"] }, confirmation: null },
        subagentIds: [uuid],
        agentIds: [],
      }),
    );
    expect(storedItems()).toEqual([]);
    expect(tracker.getSnapshot().results.get(uuid)?.action.kind).toBe("create");
  });

  it("keeps one outcome notice: the newest replaces the older ones but for one that leaves a cleanup", async () => {
    const { api, answers } = fakeApi();
    const tracker = new SubagentRequestTracker(api);
    const ids = ["10000000-0000-4000-8000-000000000001", "10000000-0000-4000-8000-000000000002", "10000000-0000-4000-8000-000000000003"];
    const cleanups = [true, false, false];
    for (const [index, requestId] of ids.entries()) {
      answers.command = async () => ({ operationId: requestId, cleanupPending: cleanups[index], state: "completed", unchanged: false });
      await tracker.command({ requestId, action: install("codex"), confirmation: "t" });
    }
    expect([...tracker.getSnapshot().results.keys()]).toEqual([ids[0], ids[2]]);
  });

  it("completes an unchanged answer without an operation id", async () => {
    const { api, answers } = fakeApi();
    answers.command = async () => ({ operationId: null, cleanupPending: false, state: "completed", unchanged: true });
    const tracker = new SubagentRequestTracker(api);
    const result = await tracker.command({ requestId: uuid, action: install("codex"), confirmation: "t" });
    expect(result.unchanged).toBe(true);
    expect(tracker.getSnapshot().results.get(uuid)?.result.unchanged).toBe(true);
    expect(tracker.getSnapshot().pending).toEqual([]);
  });

  it("finds a timed-out create by the check, which lists the request id among the subagents", async () => {
    const { api, answers } = fakeApi();
    answers.command = never;
    answers.operation = async (id) => ({ operationId: id, state: "completed", cleanupPending: false, subagentIds: [id], agentIds: [] });
    const tracker = new SubagentRequestTracker(api, { callLimitMs: 10 });
    const result = await tracker.command({ requestId: uuid, action: create, confirmation: null });
    expect(result.state).toBe("completed");
    expect(tracker.getSnapshot().results.get(uuid)?.action.kind).toBe("create");
    expect(tracker.getSnapshot().pending).toEqual([]);
  });

  it("refuses a request that overlaps a pending one, before storing or sending it", async () => {
    const { api, answers, commands } = fakeApi();
    answers.command = never;
    answers.operation = async () => null;
    const tracker = new SubagentRequestTracker(api, { callLimitMs: 10 });
    const uninstall: SubagentAction = { kind: "uninstall", agentId: "codex", subagentId: "other" };
    expect(await codeOf(tracker.command({ requestId: uuid, action: uninstall, confirmation: "t" }))).toBe("subagent_result_unknown");
    expect(tracker.getSnapshot().pending).toHaveLength(1);
    const second = uuid.replace("0b9b", "2222");
    expect(await codeOf(tracker.command({ requestId: second, action: install("codex"), confirmation: "t" }))).toBe("subagent_result_unknown");
    expect(commands().map((request) => request.requestId)).toEqual([uuid]);
    expect(storedItems().map((item) => item.request.requestId)).toEqual([uuid]);
  });

  it("drops a request refused with a definitive code when the back end holds no operation for it", async () => {
    const { api, answers } = fakeApi();
    answers.command = refuse("subagent_name_conflict");
    const tracker = new SubagentRequestTracker(api);
    expect(await codeOf(tracker.command({ requestId: uuid, action: create, confirmation: null }))).toBe("subagent_name_conflict");
    expect(tracker.getSnapshot().pending).toEqual([]);
    expect(storedItems()).toEqual([]);
    expect(tracker.getSnapshot().errors.get(uuid)).toBe("subagent_name_conflict");
  });

  it.each([
    ["a lost answer keeps the request pending as unconfirmed", { operation: null }, "subagent_result_unknown", 1],
    ["a rolled-back operation removes it", { operation: "rolled_back" }, "application_request_rolled_back", 0],
    ["an unfinished operation keeps it for recovery", { operation: "prepared" }, "application_recovery_required", 1],
  ] as const)("%s", async (_name, { operation }, code, left) => {
    const { api, answers } = fakeApi();
    answers.command = refuse("internal");
    answers.operation = async (id) =>
      operation === null ? null : { operationId: id, state: operation, cleanupPending: false, subagentIds: ["s1"], agentIds: ["codex"] };
    const tracker = new SubagentRequestTracker(api);
    expect(await codeOf(tracker.command({ requestId: uuid, action: install("codex"), confirmation: "t" }))).toBe(code);
    expect(tracker.getSnapshot().pending).toHaveLength(left);
    expect(storedItems()).toHaveLength(left);
    expect(tracker.getSnapshot().errors.get(uuid)).toBe(code);
  });

  it("refuses another request under a pending request's id", async () => {
    const { api, answers } = fakeApi();
    answers.command = refuse("internal");
    const tracker = new SubagentRequestTracker(api);
    await codeOf(tracker.command({ requestId: uuid, action: install("codex"), confirmation: "t" }));
    expect(await codeOf(tracker.command({ requestId: uuid, action: install("opencode"), confirmation: "t" }))).toBe(
      "application_request_conflict",
    );
  });
});

describe("the command runner", () => {
  it("retries a timed-out save with the same request id and confirmation, and after preview_stale with a new one", async () => {
    const { api, answers, commands } = fakeApi();
    answers.preview = async () => ({ confirmation: "token-1", agents: [{ agent: { id: "codex", displayName: "Codex" }, subagentId: "s1" }], unchanged: false });
    answers.command = never;
    answers.operation = async () => null;
    const tracker = new SubagentRequestTracker(api, { callLimitMs: 10 });
    const runner = new SubagentCommandRunner(tracker);

    expect(await runner.save(save, ["codex"])).toBeUndefined();
    expect(runner.getSnapshot()).toEqual({ busy: false, error: "subagent_result_unknown", detail: null });
    await runner.save(save, ["codex"]);
    const [first, second] = commands();
    expect(second).toEqual(first);
    expect(first!.confirmation).toBe("token-1");

    answers.command = refuse("preview_stale");
    expect(await runner.save(save, ["codex"])).toBeUndefined();
    expect(runner.getSnapshot().error).toBe("preview_stale");
    expect(tracker.getSnapshot().pending).toEqual([]);
    answers.preview = async () => ({ confirmation: "token-2", agents: [{ agent: { id: "codex", displayName: "Codex" }, subagentId: "s1" }], unchanged: false });
    answers.command = async (request) => ({ operationId: request.requestId, cleanupPending: false, state: "completed", unchanged: false });
    expect((await runner.save(save, ["codex"]))?.state).toBe("completed");
    const last = commands().at(-1)!;
    expect(last.requestId).not.toBe(first!.requestId);
    expect(last.confirmation).toBe("token-2");
  });

  it("fails an install whose preview names another agent too, and sends nothing", async () => {
    const { api, answers, commands } = fakeApi();
    answers.preview = async () => ({
      confirmation: "t",
      agents: [
        { agent: { id: "codex", displayName: "Codex" }, subagentId: "s1" },
        { agent: { id: "opencode", displayName: "OpenCode" }, subagentId: "s1" },
      ],
      unchanged: false,
    });
    const runner = new SubagentCommandRunner(new SubagentRequestTracker(api));
    expect(await runner.save(install("codex"), ["codex"])).toBeUndefined();
    expect(runner.getSnapshot().error).toBe("subagent_state_stale");
    expect(commands()).toEqual([]);
  });

  it("sends a create without a preview and runs one save at a time", async () => {
    const { api, sent } = fakeApi();
    const runner = new SubagentCommandRunner(new SubagentRequestTracker(api));
    const [first, second] = await Promise.all([runner.save(create), runner.save(create)]);
    expect(first?.state).toBe("completed");
    expect(second).toBeUndefined();
    expect(sent.map((call) => call.command)).toEqual(["command"]);
  });
});
