import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, type FakeAnswer } from "../harness/fakeBridge";
import { discoveryApi } from "../../src/bridge/api";
import { TranslationModel } from "../../src/pages/discover/translationModel";
import { AgentChoice, initialAgent } from "../../src/pages/discover/agentChoice";
import { canConfirmDescription, generationError, planDescriptionSave, type DescriptionOverlay } from "../../src/pages/discover/repositoryDescription";

const overlay = (itemId: string, revision: number, extra: Record<string, unknown> = {}) => ({
  itemId,
  sourceHash: "h",
  targetLanguage: "en",
  draftText: `draft ${itemId}`,
  agentId: "codex",
  revision,
  stale: false,
  ...extra,
});

function setUp(scenario: Record<string, FakeAnswer>) {
  const fake = installFakeBridge(window, scenario);
  let ids = 0;
  const model = new TranslationModel({
    start: discoveryApi.startTranslation,
    operation: discoveryApi.translationOperation,
    onInvalidated: discoveryApi.onTranslationInvalidated,
    save: discoveryApi.saveTranslationDraft,
    confirm: discoveryApi.confirmTranslation,
    discard: discoveryApi.discardTranslationDraft,
    newId: () => `op-${++ids}`,
  });
  model.start();
  const sent = (command: string) => fake.calls.filter((call) => call.command === command).map((call) => call.args);
  return { fake, model, sent };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("translation drafts", () => {
  it("saves 500 ms after typing, and typing during that save saves the newer text afterwards", async () => {
    const answers: ((value: unknown) => void)[] = [];
    const { model, sent } = setUp({
      save_description_translation_draft: (args) =>
        new Promise((resolve) => answers.push(() => resolve(overlay("a", (args as { expectedRevision: number }).expectedRevision + 1, { draftText: (args as { text: string }).text })))),
    });
    model.syncOverlays([overlay("a", 1)]);
    model.edit("a", "first");
    await vi.advanceTimersByTimeAsync(499);
    expect(sent("save_description_translation_draft")).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(sent("save_description_translation_draft")).toEqual([{ itemId: "a", text: "first", expectedRevision: 1 }]);
    model.edit("a", "second");
    await vi.advanceTimersByTimeAsync(600);
    expect(sent("save_description_translation_draft")).toHaveLength(1);
    answers[0]!(undefined);
    await vi.advanceTimersByTimeAsync(0);
    expect(sent("save_description_translation_draft")[1]).toEqual({ itemId: "a", text: "second", expectedRevision: 2 });
    answers[1]!(undefined);
    await vi.advanceTimersByTimeAsync(0);
    expect(model.getState().drafts.get("a")).toMatchObject({ text: "second", dirty: false });
  });

  it("refuses an empty draft without sending, and keeps unsaved edits over a newer overlay", async () => {
    const { model, sent } = setUp({ save_description_translation_draft: { result: overlay("a", 2) } });
    model.syncOverlays([overlay("a", 1)]);
    model.edit("a", "   ");
    await vi.advanceTimersByTimeAsync(500);
    expect(sent("save_description_translation_draft")).toEqual([]);
    expect(model.getState().drafts.get("a")?.error).toBe("empty_draft");
    model.edit("a", "mine");
    model.syncOverlays([overlay("a", 5, { draftText: "theirs" })]);
    expect(model.getState().drafts.get("a")?.text).toBe("mine");
    model.syncOverlays([overlay("b", 1)]);
    model.syncOverlays([overlay("b", 2, { draftText: "newer" })]);
    expect(model.getState().drafts.get("b")?.text).toBe("newer");
  });

  it("confirms all with one stale and one without a draft: skipped 2, the open one first, at most 4 at a time", async () => {
    let inFlight = 0;
    let most = 0;
    const releases: (() => void)[] = [];
    const { model, sent } = setUp({
      confirm_description_translation: () => {
        inFlight++;
        most = Math.max(most, inFlight);
        return new Promise((resolve) =>
          releases.push(() => {
            inFlight--;
            resolve(null);
          }),
        );
      },
    });
    model.syncOverlays([
      overlay("a", 1),
      overlay("b", 1),
      overlay("c", 1, { stale: true }),
      overlay("d", 1, { draftText: undefined, confirmedText: "done" }),
      overlay("e", 1),
      overlay("f", 1),
      overlay("g", 1),
    ]);
    model.openEditor("f");
    const run = model.confirmAll(["a", "b", "c", "d", "e", "f", "g"]);
    await vi.advanceTimersByTimeAsync(0);
    expect(model.getState().confirmResult).toMatchObject({ skipped: 2, total: 7 });
    expect(sent("confirm_description_translation")[0]).toEqual({ itemId: "f", expectedRevision: 1 });
    expect(inFlight).toBe(4);
    while (releases.length > 0) {
      releases.shift()!();
      await vi.advanceTimersByTimeAsync(0);
    }
    await run;
    expect(most).toBe(4);
    expect(model.getState().confirmResult).toEqual({ confirmed: 5, skipped: 2, failed: 0, processed: 7, total: 7 });
    expect(model.getState().confirmRunning).toBe(false);
  });

  it("follows a batch translation through its events to its result", async () => {
    const { fake, model, sent } = setUp({
      start_description_translation: { result: { operationId: "op-1", items: [{ itemId: "a", state: "queued" }, { itemId: "b", state: "queued" }, { itemId: "c", state: "queued" }] } },
      description_translation_operation: {
        result: { operationId: "op-1", items: [{ itemId: "a", state: "completed" }, { itemId: "b", state: "reused" }, { itemId: "c", state: "failed" }] },
      },
    });
    await model.translate(["a", "b", "c"], "en", "codex");
    expect(sent("start_description_translation")).toEqual([{ operationId: "op-1", itemIds: ["a", "b", "c"], targetLanguage: "en", agentId: "codex" }]);
    expect(model.getState()).toMatchObject({ batchRunning: true });
    expect([...model.getState().busy].sort()).toEqual(["a", "b", "c"]);
    fake.emit("discovery://description-translation-invalidated", { operationId: "elsewhere", itemId: "a" });
    fake.emit("discovery://description-translation-invalidated", { operationId: "op-1", itemId: "a" });
    await vi.advanceTimersByTimeAsync(0);
    expect(sent("description_translation_operation")).toEqual([{ operationId: "op-1" }]);
    expect(model.getState()).toMatchObject({ batchRunning: false, batchResult: { completed: 2, failed: 1 } });
    expect(model.getState().itemErrors.get("c")).toBe("agent_failed");
    expect(model.getState().busy.size).toBe(0);
  });

  it("does nothing without an agent, and a failed start fails every candidate", async () => {
    const { model, sent } = setUp({ start_description_translation: { error: { code: "translation_busy", message: "x", retryable: true } } });
    await model.translate(["a"], "en", null);
    expect(sent("start_description_translation")).toEqual([]);
    await model.translate(["a", "b"], "en", "codex");
    expect(model.getState()).toMatchObject({ batchResult: { completed: 0, failed: 2 }, batchRunning: false });
    expect(model.getState().itemErrors.get("b")).toBe("translation_busy");
  });
});

describe("the agent choice", () => {
  it.each([
    ["the default when available", [["codex", true], ["claude-code", true]], "claude-code", "claude-code"],
    ["the first available when the default is not", [["codex", true], ["claude-code", false]], "claude-code", "codex"],
    ["none when nothing is available", [["codex", false]], "codex", null],
  ] as const)("%s", (_name, agents, defaultId, expected) => {
    expect(initialAgent(agents.map(([agentId, available]) => ({ agentId, displayName: agentId, available })), defaultId)).toBe(expected);
  });

  it("starts in the UI's language and offers no agent when the list cannot be read", async () => {
    const choice = new AgentChoice("zh-CN");
    expect(choice.getState().language).toBe("zh-CN");
    expect(new AgentChoice("en-GB").getState().language).toBe("en");
    await choice.load(() => Promise.reject(new Error("x")), () => Promise.resolve({ preferences: { defaultInvocationAgentId: "codex" } }));
    expect(choice.getState()).toMatchObject({ list: [], selected: null });
  });
});

describe("repository descriptions", () => {
  const generated: DescriptionOverlay = { itemId: "s", targetLanguage: "en", draftText: "A tool kit.", agentId: "codex", revision: 3, stale: false };
  it.each([
    ["an unchanged generated draft is only confirmed", generated, "A tool kit.", false, "en", { saveDraft: false }],
    ["another language saves first", generated, "A tool kit.", false, "zh-CN", { saveDraft: true }],
    ["an edited text saves first", generated, "A tool kit!", true, "en", { saveDraft: true }],
    ["without an overlay it saves first", null, "New.", true, "en", { saveDraft: true }],
    ["65,537 bytes are refused", null, "é".repeat(32768) + "a", true, "en", { error: "too_long" }],
    ["65,536 bytes are taken", null, "é".repeat(32768), true, "en", { saveDraft: true }],
  ] as const)("%s", (_name, held, text, dirty, language, expected) => {
    expect(planDescriptionSave(held, text, dirty, language)).toEqual(expected);
  });

  it("blocks confirming a stale draft until it is edited, and reads how a generation ended", () => {
    const stale = { ...generated, stale: true };
    expect(canConfirmDescription(stale, "A tool kit.", false, false)).toBe(false);
    expect(canConfirmDescription(stale, "A tool kit.", true, false)).toBe(true);
    expect(canConfirmDescription(generated, "  ", true, false)).toBe(false);
    expect(generationError({ operationId: "o", items: [{ itemId: "s", state: "cancelled" }] })).toBe("cancelled");
    expect(generationError({ operationId: "o", items: [{ itemId: "s", state: "failed", errorCode: "timed_out" }] })).toBe("timed_out");
    expect(generationError({ operationId: "o", items: [{ itemId: "s", state: "completed" }] })).toBeNull();
  });
});
