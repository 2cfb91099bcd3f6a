import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, type FakeAnswer } from "../harness/fakeBridge";
import { sourceOperations } from "../../src/bridge/api";
import { OperationTracker, type SourceOperation } from "../../src/pages/discover/operationTracker";
import { chooseFeedback, discoveryError, operationMessage, updateHintText, type FeedbackInputs } from "../../src/pages/discover/feedback";

const operation = (fields: Partial<SourceOperation> = {}): SourceOperation => ({
  id: "op1",
  kind: "refresh_sources",
  state: "running",
  targets: ["github"],
  sourceScope: { providerId: "github" },
  cancellable: true,
  cancelRequested: false,
  ...fields,
});

const previewSource = (sourceId: string, items: string[], phase = "scanning") => ({
  sourceId,
  providerKey: sourceId,
  name: sourceId,
  locator: `/x/${sourceId}`,
  phase,
  discovered: items.length,
  items: items.map((id) => ({ id, name: id, kind: "skill", relativePath: id })),
});

function setUp(scenario: Record<string, FakeAnswer> = {}) {
  const fake = installFakeBridge(window, {
    source_operation_status: { result: operation() },
    source_operation_preview: { result: { operationId: "op1", sequence: 3, sources: [previewSource("s1", ["a"])] } },
    ...scenario,
  });
  const reload = vi.fn(() => Promise.resolve());
  const tracker = new OperationTracker({ bridge: sourceOperations, reload, errorText: discoveryError });
  tracker.start();
  return { fake, tracker, reload, count: (command: string) => fake.calls.filter((c) => c.command === command).length };
}

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe("the operation tracker", () => {
  it("merges a preview event that follows the held sequence and refetches after a gap", async () => {
    const { fake, tracker, count } = setUp();
    await vi.advanceTimersByTimeAsync(0);
    tracker.applySnapshotOperations([operation()]);
    await vi.advanceTimersByTimeAsync(0);
    expect(tracker.getState().previews.get("op1")?.sequence).toBe(3);
    expect(count("source_operation_preview")).toBe(1);

    fake.emit("discovery://preview", { operationId: "op1", sequence: 4, providerId: "github", source: previewSource("s1", ["b"]) });
    await vi.advanceTimersByTimeAsync(0);
    const merged = tracker.getState().previews.get("op1")!;
    expect(merged.sequence).toBe(4);
    expect(merged.sources[0].items.map((item) => item.id)).toEqual(["a", "b"]);
    expect(count("source_operation_preview")).toBe(1);

    fake.setAnswer("source_operation_preview", { result: { operationId: "op1", sequence: 3, sources: [] } });
    fake.emit("discovery://preview", { operationId: "op1", sequence: 6, providerId: "github", source: previewSource("s1", []) });
    await vi.advanceTimersByTimeAsync(0);
    expect(count("source_operation_preview")).toBe(2);
    // Held at 3 again: sequence 5 is a gap too.
    fake.emit("discovery://preview", { operationId: "op1", sequence: 5, providerId: "github", source: previewSource("s2", []) });
    await vi.advanceTimersByTimeAsync(0);
    expect(count("source_operation_preview")).toBe(3);
    tracker.stop();
  });

  it("polls running operations and drops a failed or cancelled preview source's items", async () => {
    const { fake, tracker, count } = setUp();
    await vi.advanceTimersByTimeAsync(0);
    tracker.applySnapshotOperations([operation()]);
    await vi.advanceTimersByTimeAsync(300);
    expect(count("source_operation_status")).toBeGreaterThan(0);
    fake.emit("discovery://preview", { operationId: "op1", sequence: 4, providerId: "github", source: previewSource("s1", ["b"], "failed") });
    await vi.advanceTimersByTimeAsync(0);
    expect(tracker.getState().previews.get("op1")!.sources[0].items).toEqual([]);
    fake.setAnswer("source_operation_status", { result: null });
    await vi.advanceTimersByTimeAsync(300);
    const polled = count("source_operation_status");
    await vi.advanceTimersByTimeAsync(1000);
    expect(count("source_operation_status")).toBe(polled);
    tracker.stop();
  });

  it("shows a completed refresh for 3 s and a failed one until dismissed, then never again", async () => {
    const { fake, tracker, reload } = setUp({ source_operation_status: { result: null } });
    await vi.advanceTimersByTimeAsync(0);
    fake.emit("discovery://progress", { operation: operation(), phase: "started" });
    expect(tracker.getState().entries.get("github")?.state).toBe("running");
    fake.emit("discovery://completed", operation({ state: "completed" }));
    await vi.advanceTimersByTimeAsync(2999);
    expect(tracker.getState().entries.get("github")?.state).toBe("completed");
    expect(reload).toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(tracker.getState().entries.has("github")).toBe(false);

    const failed = operation({ id: "op2", state: "failed" });
    fake.emit("discovery://progress", { operation: operation({ id: "op2" }), phase: "started" });
    fake.emit("discovery://completed", failed);
    await vi.advanceTimersByTimeAsync(60000);
    expect(tracker.getState().entries.get("github")?.id).toBe("op2");
    tracker.dismiss("github");
    expect(tracker.getState().entries.has("github")).toBe(false);
    tracker.applySnapshotOperations([failed]);
    fake.emit("discovery://completed", failed);
    expect(tracker.getState().entries.has("github")).toBe(false);
    tracker.stop();
  });

  it("ignores a running update of a finished operation and the end of an operation it does not show", async () => {
    const { fake, tracker } = setUp({ source_operation_status: { result: null } });
    await vi.advanceTimersByTimeAsync(0);
    fake.emit("discovery://progress", { operation: operation({ id: "a" }), phase: "started" });
    fake.emit("discovery://completed", operation({ id: "b", state: "failed" }));
    expect(tracker.getState().entries.get("github")?.id).toBe("a");
    fake.emit("discovery://completed", operation({ id: "a", state: "failed" }));
    fake.emit("discovery://progress", { operation: operation({ id: "a" }), phase: "started" });
    expect(tracker.getState().entries.get("github")?.state).toBe("failed");
    fake.emit("discovery://progress", { operation: operation({ id: "r", kind: "remove_source", sourceScope: { providerId: "local" } }) });
    fake.emit("discovery://completed", operation({ id: "r", kind: "remove_source", state: "completed", sourceScope: { providerId: "local" } }));
    expect(tracker.getState().entries.has("local")).toBe(false);
    tracker.stop();
  });

  it("sends one cancel per provider at a time and keeps its failure as the provider's cancel error", async () => {
    let fail: (reason: unknown) => void = () => undefined;
    const { fake, tracker, count } = setUp({
      source_operation_status: { result: null },
      cancel_source_operation: () => new Promise((_resolve, reject) => (fail = reject)),
    });
    await vi.advanceTimersByTimeAsync(0);
    fake.emit("discovery://progress", { operation: operation(), phase: "started" });
    tracker.cancel("github");
    tracker.cancel("github");
    expect(count("cancel_source_operation")).toBe(1);
    expect(tracker.getState().cancelsInFlight.has("github")).toBe(true);
    fail({ code: "source_busy" });
    await vi.advanceTimersByTimeAsync(0);
    expect(tracker.getState().cancelErrors.get("github")).toBe("The content source is busy. Try again later.");
    fake.emit("discovery://completed", operation({ state: "cancelled" }));
    expect(tracker.getState().cancelErrors.has("github")).toBe(false);
    tracker.stop();
  });

  it("keeps a provider refresh's hints until clicked and lets a row refresh's hint vanish after 3 s", async () => {
    const { tracker } = setUp({ source_operation_status: { result: null } });
    const report = (ids: string[]) => ({
      processed: ids.length,
      cancelled: false,
      updates: ids.map((sourceId) => ({ sourceId, revision: "r2", counts: { added: 2, updated: 1, deleted: 0 } })),
    });
    const provider = tracker.beginHints(["s1", "s2"]);
    const row = tracker.beginHints(["s2"]);
    tracker.finishHints(provider, report(["s1", "s2"]), true);
    expect([...tracker.getState().hints.keys()]).toEqual(["s1"]);
    tracker.finishHints(row, report(["s2"]), false);
    await vi.advanceTimersByTimeAsync(2999);
    expect(tracker.getState().hints.has("s2")).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    expect(tracker.getState().hints.has("s2")).toBe(false);
    expect(tracker.getState().hints.has("s1")).toBe(true);
    tracker.dismissHint("s1", row);
    expect(tracker.getState().hints.has("s1")).toBe(true);
    tracker.dismissHint("s1", provider);
    expect(tracker.getState().hints.has("s1")).toBe(false);

    const refused = tracker.beginHints(["s3"]);
    tracker.finishHints(refused, { cancelled: true, updates: [{ sourceId: "s3", revision: "r" }] }, true);
    tracker.finishHints(refused, { updates: [{ sourceId: "s3", revision: "r", counts: { added: -1, updated: 0, deleted: 0 } }] }, true);
    expect(tracker.getState().hints.has("s3")).toBe(false);
    tracker.stop();
  });
});

describe("operation and hint texts", () => {
  const wording = {
    providerName: (id: string) => (id === "github" ? "GitHub" : id),
    sourceName: (id: string) => `repo ${id}`,
    memberVersions: (id: string) => id === "github",
  };
  const cases: [string, Partial<SourceOperation>, string | null][] = [
    [
      "a failed provider refresh that processed 3 sources, with a reason",
      { state: "failed", refreshResult: { processed: 3 }, diagnostics: [{ code: "network" }] },
      "GitHub refresh was partially completed. Processed 3 sources; failed sources kept their previous results. Reason: The content source could not be reached. Check the network and access permissions.",
    ],
    [
      "a partial refresh of one processed source whose diagnostic names the missing folder",
      {
        state: "failed",
        sourceScope: { providerId: "local" },
        refreshResult: { processed: 1 },
        diagnostics: [{ code: "source_io", detail: "/home/u/gone: No such file or directory" }],
      },
      "local refresh was partially completed. Processed 1 source; failed sources kept their previous results. Reason: The content source could not be read. (/home/u/gone: No such file or directory)",
    ],
    [
      "the same without a diagnostic",
      { state: "failed", refreshResult: { processed: 3 } },
      "GitHub refresh was partially completed. Processed 3 sources; failed sources kept their previous results.",
    ],
    [
      "a partial source refresh",
      { state: "partial", sourceScope: { providerId: "github", sourceId: "s1" }, refreshResult: { processed: 1 } },
      "Refresh did not complete for repo s1 in GitHub. The source kept its previous result.",
    ],
    ["a failed refresh that processed nothing", { state: "failed", sourceScope: { providerId: "local" } }, "local refresh failed. Sources that could not be updated kept their previous results."],
    ["a completed refresh of a versioned provider says nothing", { state: "completed" }, null],
    ["a running cancel", { cancelRequested: true }, "Cancelling…"],
    ["an empty scan", { kind: "discover_sources", state: "completed", sourceScope: { providerId: "history" } }, "Scan completed with no skill sources to add. Check the selected scope and source contents."],
    ["an addition", { kind: "add_source", state: "partial" }, "Some repositories were added. Review failed entries and retry."],
    ["a removal", { kind: "remove_source", state: "completed" }, null],
  ];
  it.each(cases)("%s", (_name, fields, expected) => {
    expect(operationMessage(operation(fields), wording)).toBe(expected);
  });

  it.each([
    [{ added: 2, updated: 1, deleted: 0 }, "2 skills added, 1 updated"],
    [{ added: 0, updated: 1, deleted: 3 }, "1 skill updated, 3 removed"],
    [{ added: 0, updated: 0, deleted: 0 }, "No changes"],
    [null, "Updated"],
  ])("hint %j reads %s", (counts, expected) => {
    expect(updateHintText(counts)).toBe(expected);
  });
});

describe("the feedback slot", () => {
  const base: FeedbackInputs = {
    operationText: null,
    pageError: null,
    storageIssueCount: 0,
    cancelError: null,
    unavailableText: null,
    addBatch: null,
    decisionBatchText: null,
    addedCount: 0,
  };
  const cases: [string, Partial<FeedbackInputs>, string | null, boolean?][] = [
    ["nothing to say", {}, null],
    ["the page error first", { pageError: "bad", storageIssueCount: 2 }, "bad", true],
    ["no page error beside a failed operation", { pageError: "bad", entry: operation({ state: "failed" }), operationText: "failed op" }, "failed op", true],
    ["a refused decision over an operation that completed", { pageError: "refused", entry: operation({ state: "completed" }), operationText: "done" }, "refused", true],
    ["storage issues", { storageIssueCount: 2, addedCount: 3 }, "2 local state issue(s) need recovery or cleanup. Unfinished changes prevent new central-library changes.", true],
    ["a finished addition shows its batch result first", { entry: operation({ kind: "add_source", state: "partial" }), operationText: "partial", addBatch: { succeeded: 2, failed: 1 } }, "Added 2 repositories; 1 failed."],
    ["a completed operation yields to the added count", { entry: operation({ state: "completed" }), operationText: "done", addedCount: 3 }, "Added 3 skills."],
    ["a completed operation's message last", { entry: operation({ state: "completed" }), operationText: "done" }, "done"],
  ];
  it.each(cases)("%s", (_name, fields, expected, isError = false) => {
    const feedback = chooseFeedback({ ...base, ...fields });
    expect(feedback?.text ?? null).toBe(expected);
    if (feedback) expect(feedback.isError).toBe(isError);
  });

  it("offers to dismiss a failed operation's message only", () => {
    expect(chooseFeedback({ ...base, entry: operation({ state: "failed" }), operationText: "x" })?.dismissable).toBe(true);
    expect(chooseFeedback({ ...base, entry: operation({ state: "running" }), operationText: "x" })?.dismissable).toBe(false);
  });
});

describe("the page's error texts", () => {
  it.each([
    [{ code: "provider_contract" }, "The content source returned an invalid result."],
    [{ code: "no_such_code" }, "An unknown error occurred"],
    [{ code: 7 }, "An unknown error occurred."],
    [new Error("boom"), "An unknown error occurred."],
  ])("%j reads %s", (failure, expected) => {
    expect(discoveryError(failure)).toBe(expected);
  });
});
