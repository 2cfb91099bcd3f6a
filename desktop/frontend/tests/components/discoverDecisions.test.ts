import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, type FakeAnswer } from "../harness/fakeBridge";
import { discoveryApi, sourceOperations } from "../../src/bridge/api";
import { DecisionFlow } from "../../src/pages/discover/decisionFlow";
import { discoveryError } from "../../src/pages/discover/feedback";

const conflict = (itemId: string) => ({
  itemId,
  candidateName: itemId,
  candidateHash: "h",
  relation: "different",
  existing: { id: "lib-1", kind: "skill", name: itemId, artifactHash: "x" },
});

const managedRemoval = {
  itemId: "m1",
  centerId: "c1",
  name: "lint",
  sourceId: "s1",
  sourceLocation: "/x",
  relativePath: "lint",
  decision: "ignored",
  references: { directAgentIds: ["claude-code", "codex"], subagents: [] },
};

function setUp(scenario: Record<string, FakeAnswer>) {
  const fake = installFakeBridge(window, { discovery_snapshot: { result: {} }, ...scenario });
  const pageErrors: (string | null)[] = [];
  const flow = new DecisionFlow({
    preview: sourceOperations.previewDecisions,
    setDecisions: discoveryApi.setDecisions,
    reload: () => discoveryApi.getSnapshot(),
    setPageError: (text) => pageErrors.push(text),
    errorText: discoveryError,
    staleText: "stale",
    previewFailedText: "preview failed",
  });
  const sent = (command: string) => fake.calls.filter((call) => call.command === command).map((call) => call.args);
  return { fake, flow, pageErrors, sent };
}

const until = async (check: () => boolean) => {
  await vi.waitFor(() => expect(check()).toBe(true));
};

afterEach(() => vi.useRealTimers());

describe("the decision flow", () => {
  it("asks before taking a Skill out of the library and sends the preview's confirmation", async () => {
    const { flow, sent } = setUp({
      preview_discovery_decisions: { result: { confirmation: "token-1", removals: [managedRemoval] } },
      set_discovery_decisions: { result: ["m1"] },
    });
    const request = flow.request([{ itemId: "m1", decision: "ignored" }]);
    await until(() => flow.getState().dialog !== null);
    expect(flow.getState().dialog!.preview.removals[0].references.directAgentIds).toEqual(["claude-code", "codex"]);
    expect(flow.getState().busy).toBe(false);
    await flow.confirmDialog();
    expect(await request).toMatchObject({ completed: ["m1"] });
    expect(sent("set_discovery_decisions")).toEqual([
      { confirmation: "token-1", changes: [{ item_id: "m1", decision: "ignored" }] },
    ]);
    expect(flow.getState().dialog).toBeNull();
  });

  it("refreshes the dialog after a stale confirmation, and blocks confirming when that preview fails", async () => {
    const { flow, fake, sent } = setUp({
      preview_discovery_decisions: {
        results: [
          { result: { confirmation: "t1", removals: [managedRemoval] } },
          { result: { confirmation: "t2", removals: [managedRemoval, { ...managedRemoval, itemId: "m2" }] } },
        ],
      },
      set_discovery_decisions: { error: { code: "preview_stale", message: "x", retryable: true } },
    });
    const request = flow.request([{ itemId: "m1", decision: "ignored" }]);
    await until(() => flow.getState().dialog !== null);
    await flow.confirmDialog();
    expect(flow.getState()).toMatchObject({ message: "stale", confirmAllowed: true, busy: false });
    expect(flow.getState().dialog!.preview.removals).toHaveLength(2);
    fake.setAnswer("preview_discovery_decisions", { error: { code: "busy", message: "x", retryable: true } });
    await flow.confirmDialog();
    expect(flow.getState()).toMatchObject({ message: "preview failed", confirmAllowed: false });
    await flow.confirmDialog();
    expect(sent("set_discovery_decisions")).toHaveLength(2);
    flow.cancelDialog();
    expect(await request).toEqual({ completed: [] });
  });

  it("walks a batch through a name conflict: the rest is previewed and sent again, all three count as added", async () => {
    const { flow, sent, pageErrors } = setUp({
      preview_discovery_decisions: {
        results: [{ result: { confirmation: "t1", removals: [] } }, { result: { confirmation: "t2", removals: [] } }],
      },
      set_discovery_decisions: {
        results: [
          {
            error: {
              code: "skill_name_conflict",
              message: "x",
              retryable: false,
              progress: { completed: ["a"], notStarted: ["c"], failed: "b" },
              conflict: conflict("b"),
            },
          },
          { result: ["c"] },
        ],
      },
    });
    const changes = ["a", "b", "c"].map((itemId) => ({ itemId, decision: "managed" }));
    const request = flow.request(changes);
    await until(() => flow.getState().presenting !== null);
    expect(flow.getState()).toMatchObject({ presenting: { itemId: "b" }, busy: false });
    expect(pageErrors.filter(Boolean)).toEqual([]);
    flow.presentationResolved("b");
    const outcome = await request;
    expect(outcome.completed.sort()).toEqual(["a", "b", "c"]);
    expect(sent("preview_discovery_decisions")[1]).toEqual({ changes: [{ item_id: "c", decision: "managed" }] });
    expect(sent("set_discovery_decisions")[1]).toEqual({ confirmation: "t2", changes: [{ item_id: "c", decision: "managed" }] });
    expect(flow.getState().addedCount).toBe(3);
  });

  it("ends with what was completed when the presented conflict is closed, and shows the added count for 5 s", async () => {
    const { flow } = setUp({
      preview_discovery_decisions: { result: { confirmation: "t1", removals: [] } },
      set_discovery_decisions: {
        error: { code: "skill_name_conflict", message: "x", retryable: false, progress: { completed: ["a"], notStarted: ["c"], failed: "b" }, conflict: conflict("b") },
      },
    });
    const request = flow.request(["a", "b", "c"].map((itemId) => ({ itemId, decision: "managed" })));
    await until(() => flow.getState().presenting !== null);
    vi.useFakeTimers();
    flow.presentationClosed("other");
    expect(flow.getState().presenting).not.toBeNull();
    flow.presentationClosed("b");
    expect(await request).toEqual({ completed: ["a"] });
    expect(flow.getState().progress).toEqual({ completed: ["a"], notStarted: ["c"], failed: "b" });
    expect(flow.getState().addedCount).toBe(1);
    await vi.advanceTimersByTimeAsync(5000);
    expect(flow.getState().addedCount).toBe(0);
  });

  it("completes nothing for a second request while one runs, and reports a failed preview", async () => {
    const { flow, sent } = setUp({
      preview_discovery_decisions: { results: [{ pending: true }, { error: { code: "library_failed", message: "x", retryable: false } }] },
    });
    void flow.request([{ itemId: "a", decision: "managed" }]);
    expect(await flow.request([{ itemId: "b", decision: "managed" }])).toEqual({ completed: [] });
    expect(sent("preview_discovery_decisions")).toHaveLength(1);

    const other = setUp({ preview_discovery_decisions: { error: { code: "library_failed", message: "x", retryable: false } } });
    expect(await other.flow.request([{ itemId: "a", decision: "ignored" }])).toEqual({ completed: [] });
    expect(other.flow.getState().message).toBe("The central library could not be updated.");
    expect(other.sent("set_discovery_decisions")).toEqual([]);
  });

  it("makes a plain failure the page error and keeps its progress", async () => {
    const { flow, pageErrors } = setUp({
      preview_discovery_decisions: { result: { confirmation: "t1", removals: [] } },
      set_discovery_decisions: {
        error: { code: "library_failed", message: "x", retryable: false, progress: { completed: ["a"], notStarted: [], failed: "b" } },
      },
    });
    const outcome = await flow.request(["a", "b"].map((itemId) => ({ itemId, decision: "managed" })));
    expect(outcome).toMatchObject({ completed: ["a"], code: "library_failed" });
    expect(pageErrors.at(-1)).toBe("The central library could not be updated.");
  });
});
