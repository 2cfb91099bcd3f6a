import { describe, expect, it } from "vitest";
import { installFakeBridge } from "../harness/fakeBridge.js";
import * as api from "../../src/bridge/api";
import { errorCode, failureCodes } from "../../src/bridge/failure";
import { reshapeDiscoverySnapshot } from "../../src/bridge/discoverySnapshot";
import { permissionSets, permittedNames, shellCommands } from "../../tools/app-context-data.mjs";

const ok = { result: null };

describe("argument keys", () => {
  const cases: [string, () => Promise<unknown>, string, Record<string, unknown>][] = [
    ["discover without a directory", () => api.discoveryApi.discoverSources("local-directory"), "discover_sources", { providerId: "local-directory" }],
    ["discover with a directory", () => api.discoveryApi.discoverSources("local-directory", "/p"), "discover_sources", { providerId: "local-directory", directory: "/p" }],
    ["prepare without an item", () => api.discoveryApi.prepareSourceDirectory("s1"), "prepare_source_directory", { sourceId: "s1", itemId: null }],
    ["description draft without a revision", () => api.discoveryApi.saveSourceDescriptionDraft("s1", "t", "en"), "save_source_description_draft", { sourceId: "s1", text: "t", targetLanguage: "en", expectedRevision: null }],
    ["login without a device name", () => api.accountApi.login(undefined, "en"), "login_account", { deviceName: null, language: "en" }],
    ["skills snapshot without an agent", () => api.skillsApi.getSnapshot(), "skills_snapshot", {}],
    ["skills snapshot for an agent", () => api.skillsApi.getSnapshot("codex"), "skills_snapshot", { agentId: "codex" }],
    ["decisions", () => api.discoveryApi.setDecisions([{ itemId: "i1", decision: "managed" }], "tok"), "set_discovery_decisions", { confirmation: "tok", changes: [{ item_id: "i1", decision: "managed" }] }],
    ["decision preview", () => api.sourceOperations.previewDecisions([{ itemId: "i2", decision: "ignored" }]), "preview_discovery_decisions", { changes: [{ item_id: "i2", decision: "ignored" }] }],
    ["history from the first page", () => api.accountApi.history(), "account_history_page", { cursor: "" }],
    ["usage event", () => api.shellApi.recordUsageEvent("screen_view", { screen: "skills" }), "record_usage_event", { name: "screen_view", params: { screen: "skills" } }],
    ["a page's request record", () => api.skillsApi.setApplications({ requestId: "r", changes: [] }), "set_skill_applications", { request: { requestId: "r", changes: [] } }],
  ];
  it.each(cases)("%s", async (_name, call, command, args) => {
    const fake = installFakeBridge(window, { [command]: ok });
    await call();
    expect(fake.calls).toEqual([{ command, args }]);
  });

  it("pickers keep only a single path", async () => {
    const fake = installFakeBridge(window, { "plugin:dialog|open": { results: [{ result: "/a" }, { result: ["/a", "/b"] }, { result: null }] } });
    expect(await api.discoveryApi.chooseSourceDirectory()).toBe("/a");
    expect(await api.discoveryApi.chooseSourceDirectory()).toBeNull();
    expect(await api.backupApi.chooseDirectory("Pick")).toBeNull();
    expect(fake.calls[0]).toEqual({ command: "plugin:dialog|open", args: { options: { directory: true, multiple: false } } });
    expect(fake.calls[2]?.args).toEqual({ options: { directory: true, multiple: false, title: "Pick" } });
  });
});

describe("settings initialisation", () => {
  it("shares one call while it runs and sends again after it settled", async () => {
    let settle: (value: unknown) => void = () => {};
    const fake = installFakeBridge(window, {
      initialize_settings: () => new Promise((resolve) => (settle = resolve)),
    });
    const first = api.settingsApi.initialize();
    const second = api.settingsApi.initialize();
    expect(second).toBe(first);
    settle("ready");
    await expect(first).resolves.toBe("ready");
    const third = api.settingsApi.initialize();
    expect(third).not.toBe(first);
    settle("again");
    await expect(third).resolves.toBe("again");
    expect(fake.calls.filter((call) => call.command === "initialize_settings")).toHaveLength(2);
  });

  it("passes a failure on unchanged and lets the next call retry", async () => {
    const failure = { code: "settings_busy", message: "busy", retryable: true };
    installFakeBridge(window, { initialize_settings: { results: [{ error: failure }, { result: "ready" }] } });
    await expect(api.settingsApi.initialize()).rejects.toBe(failure);
    await expect(api.settingsApi.initialize()).resolves.toBe("ready");
  });
});

describe("events", () => {
  it("delivers payloads and releases the listener", async () => {
    const fake = installFakeBridge(window);
    const codes: string[] = [];
    const release = await api.shellApi.onRuntimeError((code) => codes.push(code));
    fake.emit("settings://runtime-error", "settings_system_unavailable");
    await release();
    fake.emit("settings://runtime-error", "settings_initialization_delayed");
    expect(codes).toEqual(["settings_system_unavailable"]);
    expect(fake.calls.map((call) => call.command)).toEqual(["plugin:event|listen", "plugin:event|unlisten"]);
    expect(fake.calls[0]?.args).toMatchObject({ event: "settings://runtime-error", target: { kind: "Any" } });
  });

  it("subagent subscription releases the first listener when the second fails", async () => {
    const fake = installFakeBridge(window);
    const bridge = window.orvaneBridge!;
    const invoke = bridge.invoke.bind(bridge);
    bridge.invoke = (command, args) =>
      command === "plugin:event|listen" && args.event === "skills://invalidated"
        ? Promise.reject({ code: "plugin_failed", message: "no", retryable: false })
        : invoke(command, args);
    await expect(api.subagentsApi.subscribe(() => {})).rejects.toMatchObject({ code: "plugin_failed" });
    expect(fake.listeners("subagents://invalidated")).toBe(0);
  });

  it("progress handlers receive the operation", async () => {
    const fake = installFakeBridge(window);
    const seen: unknown[] = [];
    await api.sourceOperations.onProgress((operation) => seen.push(operation));
    fake.emit("discovery://progress", { operation: { id: "op" }, phase: "started" });
    expect(seen).toEqual([{ id: "op" }]);
  });
});

describe("failure codes by place", () => {
  const numeric = { code: 7, message: "x", retryable: false };
  const cases: [string, (failure: unknown) => unknown, unknown, unknown][] = [
    ["general, text code", failureCodes.general, { code: "busy" }, "busy"],
    ["general, plain text", failureCodes.general, "boom", "unknown"],
    ["general, numeric code", failureCodes.general, numeric, "unknown"],
    ["translation draft", failureCodes.translationDraft, new Error("x"), "storage_failed"],
    ["git gate", failureCodes.gitGate, null, "operation_failed"],
    ["start-up keeps its codes", failureCodes.startup, { code: "settings_busy" }, "settings_busy"],
    ["start-up maps other codes", failureCodes.startup, { code: "skill_not_found" }, "settings_read_failed"],
    ["start-up without a code", failureCodes.startup, "boom", "settings_read_failed"],
    ["application request", failureCodes.applicationRequest, {}, "application_result_unknown"],
    ["extensions take any code", failureCodes.extensions, numeric, "7"],
    ["extensions without a code", failureCodes.extensions, "boom", "unknown"],
  ];
  it.each(cases)("%s", (_name, code, failure, expected) => {
    expect(code(failure)).toBe(expected);
  });

  it("the decision flow keeps a text code, completed ids and a name conflict", () => {
    const conflict = { itemId: "i", candidateName: "n", candidateHash: "h", existing: { id: "c" } };
    expect(failureCodes.decisions({ code: "skill_name_conflict", progress: { completed: ["a"] }, conflict })).toEqual({
      code: "skill_name_conflict",
      completed: ["a"],
      conflict,
    });
    expect(failureCodes.decisions({ code: 3, progress: { completed: [1] }, conflict: { itemId: "i" } })).toEqual({
      code: undefined,
      completed: undefined,
      conflict: undefined,
    });
  });

  it("errorCode takes the fallback of the place", () => {
    expect(errorCode(undefined, "x")).toBe("x");
  });
});

describe("discovery snapshot", () => {
  it("fills missing lists and reshapes sources and items", () => {
    const model = reshapeDiscoverySnapshot({
      providers: [{ id: "p" }],
      operations: [],
      sources: [
        {
          id: "s",
          provider_id: "local-directory",
          provider_key: "k",
          name: "Home",
          locator: "/h",
          revision: 2,
          metadata: {},
          status: "ready",
          last_error_code: null,
          last_error_message: null,
          items: [
            { id: "i1", name: "a", kind: "skill", relative_path: "a", description: null, decision: "pending", contentReadIssue: null },
            {
              id: "i2",
              name: "b",
              kind: "skill",
              relative_path: "x/b",
              description: "B",
              decision: "managed",
              name_conflict: true,
              conflict: {
                itemId: "i2",
                candidateName: "b",
                candidateHash: "h",
                relation: "different",
                existing: { id: "c", kind: "skill", name: "b", artifactHash: "h0", originItemId: null },
              },
            },
          ],
        },
      ],
    });
    expect(model.descriptionTranslations).toEqual([]);
    expect(model.sourceDescriptions).toEqual([]);
    expect(model.storageIssues).toEqual([]);
    const [source] = model.sources;
    expect(source).toMatchObject({ providerId: "local-directory", providerKey: "k", expanded: true });
    expect(source).not.toHaveProperty("lastErrorMessage");
    const [first, second] = source!.items;
    expect(first).not.toHaveProperty("description");
    expect(first?.nameConflict).toBe(false);
    expect(first?.relativePath).toBe("a");
    expect(second?.nameConflict).toBe(true);
    expect(second?.conflict?.existing).toEqual({ id: "c", kind: "skill", name: "b", artifactHash: "h0" });
  });

  it("reads an answer without sources", () => {
    expect(reshapeDiscoverySnapshot({}).sources).toEqual([]);
  });
});

describe("permitted names", () => {
  it("hold 112 commands in 17 sets, each once, plus the usage event", () => {
    const commands = Object.values(permissionSets).flat();
    expect(Object.keys(permissionSets)).toHaveLength(17);
    expect(new Set(commands).size).toBe(commands.length);
    expect(commands.filter((name) => name !== "record_usage_event")).toHaveLength(112);
  });

  it("are what the bridge invokes, plus two commands the page never uses", async () => {
    const fake = installFakeBridge(window, {});
    const invoked = new Set<string>();
    const areas = [
      api.settingsApi,
      api.shellApi,
      api.gitStartupApi,
      api.discoveryApi,
      api.sourceOperations,
      api.skillsApi,
      api.subagentsApi,
      api.extensionsApi,
      api.backupApi,
      api.accountApi,
    ] as unknown as Record<string, (...args: unknown[]) => Promise<unknown>>[];
    for (const area of areas) {
      for (const member of Object.values(area)) {
        fake.calls.length = 0;
        await Promise.resolve()
          .then(() => member([], [], [], []))
          .then((answer) => (typeof answer === "function" ? answer() : undefined)) // a subscription's release
          .catch(() => undefined);
        for (const call of fake.calls) invoked.add(call.command);
      }
    }
    const expected = new Set(permittedNames());
    for (const unused of ["source_providers", "cancel_description_translation"]) {
      expect(invoked.has(unused)).toBe(false);
      invoked.add(unused);
    }
    expect([...invoked].sort()).toEqual([...expected].sort());
    expect(shellCommands).not.toContain("plugin:opener|open_url");
  });
});
