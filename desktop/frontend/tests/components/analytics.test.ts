import { beforeEach, describe, expect, it, vi } from "vitest";
import {
  analyticsStateKey,
  createAnalyticsClient,
  createAnalyticsStateStore,
  createNativeTransport,
} from "../../src/analytics";
import { createUsageWrappers } from "../../src/shell/usageWrappers";

type Sent = { name: string; params: Record<string, string> };

/** A client as the page builds it, over the real local storage, recording what reaches the command. */
function installation() {
  const sent: Sent[] = [];
  const sender = vi.fn(async (name: string, params: Record<string, string>) => {
    sent.push({ name, params });
    return null;
  });
  const client = createAnalyticsClient(createNativeTransport(sender), createAnalyticsStateStore());
  return { client, sent, names: () => sent.map((event) => event.name) };
}

const storedKeys = (): string[] => JSON.parse(localStorage.getItem(analyticsStateKey) ?? '{"keys":[]}').keys;

beforeEach(() => localStorage.clear());

describe("consent", () => {
  it("sends nothing while undecided, and stores no milestone or operation key", () => {
    const { client, sent } = installation();
    client.applyConsent("undecided");
    client.prompt("initial");
    client.record({ name: "screen_view", params: { screen_name: "skills" } });
    client.recordOnce("operation:o1:skill_enabled", { name: "core_action", params: { action_type: "skill_enabled" } });
    client.recordOnce("milestone:activation", { name: "activation_completed" });
    expect(sent).toEqual([]);
    expect(storedKeys()).toEqual([]);
  });

  it("on a granted choice sends the prompt and the choice, then events, each with the common parameters", () => {
    const { client, sent, names } = installation();
    client.applyConsent("undecided");
    client.prompt("initial");
    client.chooseConsent("granted", "initial");
    client.applyConsent("granted");
    client.record({ name: "screen_view", params: { screen_name: "discover" } });
    expect(names()).toEqual([
      "analytics_consent_prompt",
      "analytics_consent_choice",
      "desktop_first_observed_open",
      "screen_view",
    ]);
    expect(sent[1]!.params).toEqual({
      choice: "granted",
      context: "initial",
      app_version: "0.2.51",
      analytics_schema_version: "1",
      locale: "en",
      surface: "desktop",
    });
    expect(sent[0]!.params.context).toBe("initial");
  });

  it.each([
    ["from the banner", "initial"],
    ["from Settings after granting", "settings"],
  ])("a denied choice %s sends nothing, now and afterwards", (_case, context) => {
    const { client, sent } = installation();
    if (context === "settings") client.applyConsent("granted");
    else client.prompt("initial");
    sent.length = 0;
    client.chooseConsent("denied", context);
    client.applyConsent("denied");
    client.record({ name: "screen_view", params: { screen_name: "skills" } });
    client.recordOnce("operation:o2:source_synced", { name: "core_action", params: { action_type: "source_synced" } });
    expect(sent).toEqual([]);
    expect(client.consent()).toBe("denied");
    expect(storedKeys().filter((key) => key.startsWith("operation:") || key.startsWith("milestone:activation"))).toEqual([]);
  });

  it("reports the prompt once per installation and first open once, across reloads", () => {
    const first = installation();
    first.client.prompt("initial");
    first.client.chooseConsent("granted", "initial");
    first.client.applyConsent("granted");
    const second = installation(); // a reload: a new client over the same storage
    second.client.applyConsent("granted");
    second.client.prompt("initial");
    second.client.chooseConsent("granted", "settings");
    expect(first.names()).toEqual(["analytics_consent_prompt", "analytics_consent_choice", "desktop_first_observed_open"]);
    expect(second.names()).toEqual(["analytics_consent_choice"]);
  });

  it("swallows a failing transport", () => {
    const client = createAnalyticsClient(
      createNativeTransport(() => {
        throw new Error("no such command");
      }),
      createAnalyticsStateStore(),
    );
    expect(() => client.applyConsent("granted")).not.toThrow();
    const rejecting = createAnalyticsClient(
      createNativeTransport(() => Promise.reject({ code: "unknown_command" })),
      createAnalyticsStateStore(),
    );
    expect(() => rejecting.applyConsent("granted")).not.toThrow();
  });
});

describe("state store", () => {
  it("keeps protected keys and the newest 128 minus them; the 129th operation pushes out the oldest", () => {
    const store = createAnalyticsStateStore();
    store.remember("milestone:first-open");
    store.remember("consent-prompt:initial");
    store.remember("milestone:activation");
    for (let index = 1; index <= 126; index += 1) store.remember(`operation:o${index}:skill_enabled`);
    expect(storedKeys()).toHaveLength(128);
    store.remember("operation:o127:skill_enabled");
    const keys = storedKeys();
    expect(keys).toHaveLength(128);
    expect(keys.slice(0, 3)).toEqual(["milestone:first-open", "consent-prompt:initial", "milestone:activation"]);
    expect(keys).not.toContain("operation:o1:skill_enabled");
    expect(keys.at(-1)).toBe("operation:o127:skill_enabled");
  });

  it("moves a key remembered again to the end instead of repeating it", () => {
    const store = createAnalyticsStateStore();
    store.remember("operation:a:x");
    store.remember("operation:b:x");
    store.remember("operation:a:x");
    expect(storedKeys()).toEqual(["operation:b:x", "operation:a:x"]);
  });

  it.each([
    ["damaged JSON", "{not json"],
    ["not an object", "[1,2]"],
    ["keys not a list", '{"keys":"x"}'],
  ])("reads %s as nothing known, and still remembers in memory", (_case, stored) => {
    localStorage.setItem(analyticsStateKey, stored);
    const store = createAnalyticsStateStore();
    expect(store.has("milestone:first-open")).toBe(false);
    store.remember("milestone:first-open");
    expect(store.has("milestone:first-open")).toBe(true);
  });

  it("drops entries that are not texts", () => {
    localStorage.setItem(analyticsStateKey, JSON.stringify({ keys: [1, "milestone:first-open", null] }));
    expect(createAnalyticsStateStore().has("milestone:first-open")).toBe(true);
  });
});

describe("usage-event wrappers", () => {
  const granted = () => {
    const setup = installation();
    setup.client.applyConsent("granted");
    setup.sent.length = 0;
    return setup;
  };

  it("record one event per operation, however often its result is seen", async () => {
    const { client, sent } = granted();
    const skills = {
      setApplications: vi.fn(async () => ({ operationId: "op1", affected: ["a"] })),
      getApplicationOperation: vi.fn(async () => ({ state: "completed", agentIds: ["codex"] })),
      getSnapshot: vi.fn(async () => ({ skills: [] })),
      restoreVersion: vi.fn(async () => ({ operationId: "op2", affected: ["a"] })),
      syncSource: vi.fn(async () => ({ operationId: "op3", affected: [] })),
    };
    const wrappers = createUsageWrappers(client, { skills } as never);
    await wrappers.skills.setApplications({ requestId: "op1", command: "disable" });
    await wrappers.skills.getApplicationOperation("op1");
    await wrappers.skills.restoreVersion("c", "v");
    await wrappers.skills.restoreVersion("c", "v");
    await wrappers.skills.syncSource("c", null);
    expect(sent.map((event) => event.params.action_type)).toEqual(["skill_disabled", "version_restored"]);
  });

  it("report skill_managed for completed managed decisions, also those a failure completed", async () => {
    const { client, sent } = granted();
    const discovery = {
      setDecisions: vi
        .fn()
        .mockResolvedValueOnce(["i1", "i2"])
        .mockRejectedValueOnce({ code: "busy", progress: { completed: ["i3"] } }),
    };
    const wrappers = createUsageWrappers(client, { discovery } as never);
    await wrappers.discovery.setDecisions([
      { itemId: "i1", decision: "managed" },
      { itemId: "i2", decision: "ignored" },
    ]);
    await expect(wrappers.discovery.setDecisions([{ itemId: "i3", decision: "managed" }])).rejects.toMatchObject({
      code: "busy",
    });
    expect(sent.map((event) => event.name)).toEqual(["skill_managed", "core_action", "skill_managed", "core_action"]);
  });

  it("record activation once when an enable leaves a skill applied", async () => {
    const { client, sent } = granted();
    const applied = { skills: [{ applications: [{ application: { state: "enabled", relationExists: true } }] }] };
    const skills = {
      command: vi.fn(async () => ({ operationId: "op9", affected: ["x"] })),
      getSnapshot: vi.fn(async () => applied),
    };
    const wrappers = createUsageWrappers(client, { skills } as never);
    await wrappers.skills.command("c", "codex", "enable");
    await vi.waitFor(() => expect(sent.map((event) => event.name)).toContain("activation_completed"));
    await wrappers.skills.command("c", "codex", "enable");
    await vi.waitFor(() => expect(skills.getSnapshot).toHaveBeenCalledTimes(2));
    expect(sent.filter((event) => event.name === "activation_completed")).toHaveLength(1);
  });

  it("route a consent change through the client before saving it", async () => {
    const { client, sent } = installation();
    const settings = {
      change: vi.fn(async () => ({ preferences: { revision: 2, analyticsConsent: "granted" } })),
    };
    const wrappers = createUsageWrappers(client, { settings } as never);
    await wrappers.settings.change({ setting: "analyticsConsent", value: "granted" });
    expect(sent.map((event) => [event.name, event.params.context])).toEqual([
      ["analytics_consent_choice", "settings"],
      ["desktop_first_observed_open", undefined],
    ]);
    expect(client.consent()).toBe("granted");
  });
});
