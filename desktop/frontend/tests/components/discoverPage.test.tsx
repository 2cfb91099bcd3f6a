import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { I18nextProvider } from "react-i18next";
import { afterEach, describe, expect, it, onTestFinished } from "vitest";
import { installFakeBridge, type FakeAnswer } from "../harness/fakeBridge";
import { createAnalyticsClient, createAnalyticsStateStore, inertTransport } from "../../src/analytics";
import { backupApi } from "../../src/bridge/api";
import { changeLanguage, texts } from "../../src/i18n/store";
import DiscoverPage from "../../src/pages/discover/DiscoverPage";
import { localFolderRefusal } from "../../src/pages/discover/localFolder";
import { PageApisContext } from "../../src/shell/pageApis";
import { createUsageWrappers } from "../../src/shell/usageWrappers";

const localProvider = {
  id: "local-directory",
  displayName: "Local path",
  displayNameKey: "discovery.localDirectory",
  tabVisible: true,
  tabOrder: 2,
  displayGroup: null,
  availability: { state: "available" },
  refreshScopes: ["source"],
  discoveryScopes: [],
  discoveryMode: "configured",
  addForm: {
    fields: [
      { key: "path", label: "Local path", labelKey: "discovery.localDirectory", kind: "text", required: true, defaultValue: null, options: [], cardinality: "single" },
    ],
  },
  removable: true,
  managementCapabilities: ["local_directory"],
  presentation: { icon: "folder", emptySourceVisibility: "visible" },
};

const githubProvider = (availability: Record<string, unknown> = { state: "available" }) => ({
  id: "github",
  displayName: "GitHub",
  displayNameKey: "discovery.github",
  tabVisible: true,
  tabOrder: 3,
  displayGroup: null,
  availability,
  refreshScopes: ["provider", "source"],
  discoveryScopes: [],
  discoveryMode: "configured",
  addForm: {
    fields: [
      { key: "repository", label: "Repository URL", labelKey: "discovery.repository", kind: "url", required: true, defaultValue: null, options: [], cardinality: "multiple" },
    ],
  },
  removable: true,
  managementCapabilities: ["description_input", "remote_address", "member_versions"],
  presentation: { icon: "github", addLabelKey: "discovery.addRepository", emptySourceVisibility: "visible" },
});

const item = (id: string, relative_path: string, extra: Record<string, unknown> = {}) => ({
  id,
  name: id,
  kind: "skill",
  relative_path,
  description: null,
  decision: "pending",
  name_conflict: false,
  ...extra,
});

const source = (id: string, provider_id: string, items: unknown[], extra: Record<string, unknown> = {}) => ({
  id,
  provider_id,
  provider_key: id,
  name: id,
  locator: `/home/a/${id}`,
  revision: "r1",
  metadata: {},
  status: "ready",
  last_error_code: null,
  last_error_message: null,
  items,
  ...extra,
});

const snapshot = (sources: unknown[], providers: unknown[] = [localProvider, githubProvider()], extra: Record<string, unknown> = {}) => ({
  result: { providers, operations: [], sources, descriptionTranslations: [], sourceDescriptions: [], storageIssues: [], ...extra },
});

function renderPage(scenario: Record<string, FakeAnswer>) {
  const fake = installFakeBridge(window, {
    desktop_presentation_context: { result: { platform: "linux", homeDirectory: "/home/a" } },
    description_translation_agents: { result: [{ agentId: "codex", displayName: "Codex", available: true }] },
    settings_snapshot: { result: { preferences: { defaultInvocationAgentId: "codex" } } },
    source_operation_status: { result: null },
    source_operation_preview: { result: null },
    ...scenario,
  });
  const analytics = createAnalyticsClient(inertTransport, createAnalyticsStateStore());
  render(
    <I18nextProvider i18n={texts}>
      <PageApisContext.Provider value={{ ...createUsageWrappers(analytics), backup: backupApi }}>
        <DiscoverPage />
      </PageApisContext.Provider>
    </I18nextProvider>,
  );
  const sent = (command: string) => fake.calls.filter((call) => call.command === command).map((call) => call.args);
  return { fake, sent };
}

const tab = (name: RegExp) => screen.findByRole("tab", { name });

afterEach(() => {
  window.location.hash = "";
});

describe("the Discover page", () => {
  it("lists a provider's sources with home-relative locators and adds a local folder", async () => {
    const { sent } = renderPage({
      discovery_snapshot: {
        results: [snapshot([source("s1", "local-directory", [item("lint", "skills/lint")])]), snapshot([source("s1", "local-directory", []), source("s2", "local-directory", [])])],
      },
      add_sources: { result: { succeeded: [{ index: 0 }], failed: [] } },
    });
    fireEvent.click(await tab(/^Local path 1$/));
    expect(await screen.findByText("~/s1")).toBeTruthy();
    expect(screen.getByText("1 pending")).toBeTruthy();

    fireEvent.click(screen.getByRole("button", { name: /Add from Local path/ }));
    const dialog = await screen.findByRole("dialog", { name: "Add from Local path" });
    const add = within(dialog).getByRole("button", { name: "Add source" }) as HTMLButtonElement;
    expect(add.disabled).toBe(true);
    fireEvent.change(within(dialog).getByLabelText("Local path"), { target: { value: "  /home/a/new  " } });
    expect(add.disabled).toBe(false);
    fireEvent.click(add);
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(sent("add_sources")).toEqual([{ providerId: "local-directory", inputs: [{ path: "/home/a/new" }] }]);
    expect(sent("discovery_snapshot").length).toBeGreaterThanOrEqual(2);
  });

  it("keeps a batch's failed repository for a retry", async () => {
    const { sent } = renderPage({
      discovery_snapshot: snapshot([]),
      add_sources: { result: { succeeded: [{ index: 0 }, { index: 2 }], failed: [{ index: 1, error: { code: "network" } }] } },
    });
    fireEvent.click(await tab(/^GitHub 0$/));
    fireEvent.click(screen.getByRole("button", { name: /^Add repository/ }));
    const dialog = await screen.findByRole("dialog", { name: "Add from GitHub" });
    const area = within(dialog).getByLabelText("Repository URL") as HTMLTextAreaElement;
    fireEvent.change(area, { target: { value: "https://github.com/a/one\nhttps://github.com/a/two\r\nHTTPS://GITHUB.COM/A/ONE\n\nhttps://github.com/a/three" } });
    fireEvent.click(within(dialog).getByRole("button", { name: "Add source" }));
    expect(await within(dialog).findByText("Added 2 repositories; 1 failed.")).toBeTruthy();
    expect(sent("add_sources")[0]).toEqual({
      providerId: "github",
      inputs: [{ repository: "https://github.com/a/one" }, { repository: "https://github.com/a/two" }, { repository: "https://github.com/a/three" }],
    });
    expect(area.value).toBe("https://github.com/a/two");
    fireEvent.click(within(dialog).getAllByRole("button", { name: "Cancel" })[0]!);
    const retry = await screen.findByRole("button", { name: "Retry failed repositories" });
    // The reason shows at once, not only after Retry.
    expect(screen.getByText("Added 2 repositories; 1 failed. The content source could not be reached. Check the network and access permissions.")).toBeTruthy();
    fireEvent.click(retry);
    const again = await screen.findByRole("dialog", { name: "Add from GitHub" });
    expect((within(again).getByLabelText("Repository URL") as HTMLTextAreaElement).value).toBe("https://github.com/a/two");
    expect(within(again).getByText("Added 2 repositories; 1 failed.")).toBeTruthy();
  });

  it("shows the Git notice on the GitHub tab when Git is missing, and keeps the local tab working", async () => {
    renderPage({
      discovery_snapshot: snapshot(
        [source("repo", "github", [item("a", "a")], { last_error_code: "git_unavailable" }), source("s1", "local-directory", [item("b", "b")])],
        [localProvider, githubProvider({ state: "unavailable", code: "git_unavailable", message: "no git" })],
      ),
    });
    fireEvent.click(await tab(/^GitHub 1$/));
    expect(await screen.findByRole("status", { name: "GitHub is unavailable" })).toBeTruthy();
    expect(screen.getByText("Git unavailable")).toBeTruthy();
    expect(screen.queryByText(/Source refresh failed/)).toBeNull();
    expect((screen.getByRole("button", { name: /^Add repository/ }) as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByRole("button", { name: /^Refresh all/ }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(screen.getByRole("tab", { name: /^Local path 1$/ }));
    expect(screen.queryByRole("status", { name: "GitHub is unavailable" })).toBeNull();
    expect((screen.getByRole("button", { name: /Add from Local path/ }) as HTMLButtonElement).disabled).toBe(false);
  });

  it("follows a refresh with its live preview, cancels it, and reports its end", async () => {
    const running = {
      id: "op1",
      kind: "refresh_sources",
      state: "running",
      targets: ["s1"],
      sourceScope: { providerId: "local-directory" },
      cancellable: true,
      cancelRequested: false,
    };
    const { fake, sent } = renderPage({
      discovery_snapshot: snapshot([source("s1", "local-directory", [item("lint", "lint")])]),
      refresh_sources: { pending: true },
      source_operation_preview: { result: { operationId: "op1", sequence: 1, sources: [{ sourceId: "s1", providerKey: "s1", phase: "scanning", discovered: 4, items: [] }] } },
      cancel_source_operation: { result: { ...running, cancelRequested: true } },
    });
    fireEvent.click(await tab(/^Local path 1$/));
    fireEvent.click(await screen.findByRole("button", { name: "Refresh s1" }));
    expect(sent("refresh_sources")).toEqual([{ sourceIds: ["s1"] }]);
    act(() => fake.emit("discovery://progress", { operation: running, phase: "started" }));
    expect(await screen.findByText("Scanning · 4 found")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Cancel refresh" }));
    await waitFor(() => expect(sent("cancel_source_operation")).toEqual([{ operationId: "op1" }]));
    expect(await screen.findAllByText("Cancelling…")).not.toHaveLength(0);
    act(() => fake.emit("discovery://completed", { ...running, state: "completed", cancelRequested: true, refreshResult: { processed: 1 } }));
    expect(await screen.findByText("local-directory refresh completed. Processed 1 source.".replace("local-directory", "Local path"))).toBeTruthy();
    await waitFor(() => expect(screen.queryByText("Scanning · 4 found")).toBeNull());
  });

  it("previews the removal of a managed Skill applied to two agents and sends its confirmation", async () => {
    const preview = (subagents: unknown[]) => ({
      result: {
        confirmation: "token-7",
        removals: [
          { itemId: "lint", centerId: "c1", name: "lint", sourceId: "s1", sourceLocation: "/x", relativePath: "lint", decision: "ignored", references: { directAgentIds: ["claude-code", "codex"], subagents } },
        ],
      },
    });
    const { fake, sent } = renderPage({
      discovery_snapshot: snapshot([source("s1", "local-directory", [item("lint", "lint", { decision: "managed" })])]),
      preview_discovery_decisions: preview([{ subagentId: "sa", name: "Reviewer", agentIds: [] }]),
      set_discovery_decisions: { result: ["lint"] },
    });
    fireEvent.click(await tab(/^Local path 1$/));
    fireEvent.click(await screen.findByRole("button", { name: "Expand s1" }));
    fireEvent.click(within(screen.getByTestId("item-lint")).getByRole("radio", { name: "Ignore" }));
    let dialog = await screen.findByRole("alertdialog", { name: "Remove from central library" });
    expect(within(dialog).getByText("Remove direct applications for: Claude Code, Codex.")).toBeTruthy();
    expect(within(dialog).getByText("Referenced by subagent “Reviewer”; installed in: Not in use.")).toBeTruthy();
    expect(within(dialog).getByText("Change to Ignore")).toBeTruthy();
    expect((within(dialog).getByRole("button", { name: "Confirm removal" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(within(dialog).getByRole("button", { name: "Cancel" }));
    await waitFor(() => expect(screen.queryByRole("alertdialog")).toBeNull());

    fake.setAnswer("preview_discovery_decisions", preview([]));
    fireEvent.click(within(screen.getByTestId("item-lint")).getByRole("radio", { name: "Ignore" }));
    dialog = await screen.findByRole("alertdialog", { name: "Remove from central library" });
    fireEvent.click(within(dialog).getByRole("button", { name: "Confirm removal" }));
    await waitFor(() => expect(screen.queryByRole("alertdialog")).toBeNull());
    expect(sent("set_discovery_decisions")).toEqual([{ confirmation: "token-7", changes: [{ item_id: "lint", decision: "ignored" }] }]);
  });

  it("takes a batch through a name conflict saved as a new Skill, and counts all three as added", async () => {
    const conflict = { itemId: "b", candidateName: "b", candidateHash: "h", relation: "different", existing: { id: "lib-b", kind: "skill", name: "b", artifactHash: "x" } };
    const { sent } = renderPage({
      discovery_snapshot: snapshot([source("s1", "local-directory", [item("a", "a"), item("b", "b", { conflict }), item("c", "c")])]),
      preview_discovery_decisions: { result: { confirmation: "t", removals: [] } },
      set_discovery_decisions: {
        results: [
          { error: { code: "skill_name_conflict", message: "x", retryable: false, progress: { completed: ["a"], notStarted: ["c"], failed: "b" }, conflict } },
          { result: ["c"] },
        ],
      },
      resolve_discovery_conflict: { result: "lib-new" },
    });
    fireEvent.click(await tab(/^Local path 1$/));
    fireEvent.click(await screen.findByRole("button", { name: "Expand s1" }));
    fireEvent.click(screen.getByRole("checkbox", { name: "Select a" }));
    fireEvent.click(screen.getByRole("checkbox", { name: "Select b" }));
    fireEvent.click(screen.getByRole("checkbox", { name: "Select c" }));
    expect(screen.getByText("3 selected")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Add Skills" }));
    const popover = await screen.findByRole("dialog", { name: "A Skill with this name is in the library, with different content" });
    fireEvent.click(within(popover).getByRole("button", { name: /^Save as new Skill/ }));
    fireEvent.change(within(popover).getByLabelText("New Skill name"), { target: { value: " b-copy " } });
    fireEvent.click(within(popover).getByRole("button", { name: "Save as new Skill" }));
    expect(await screen.findByText("Added 3 skills.")).toBeTruthy();
    expect(sent("resolve_discovery_conflict")).toEqual([{ itemId: "b", resolution: "rename", newName: "b-copy" }]);
    expect(sent("set_discovery_decisions")[1]).toEqual({ confirmation: "t", changes: [{ item_id: "c", decision: "managed" }] });
    // The message can show a render before the selection has emptied.
    await waitFor(() => expect(screen.queryByText(/selected$/)).toBeNull());
  });

  it("ends the batch when the presented conflict's popover is closed, keeping the others selected", async () => {
    const conflict = { itemId: "b", candidateName: "b", candidateHash: "h", relation: "different", existing: { id: "lib-b", kind: "skill", name: "b", artifactHash: "x" } };
    renderPage({
      discovery_snapshot: snapshot([source("s1", "local-directory", [item("a", "a"), item("b", "b", { conflict }), item("c", "c")])]),
      preview_discovery_decisions: { result: { confirmation: "t", removals: [] } },
      set_discovery_decisions: {
        error: { code: "skill_name_conflict", message: "x", retryable: false, progress: { completed: ["a"], notStarted: ["c"], failed: "b" }, conflict },
      },
    });
    fireEvent.click(await tab(/^Local path 1$/));
    fireEvent.click(await screen.findByRole("button", { name: "Expand s1" }));
    for (const name of ["a", "b", "c"]) fireEvent.click(screen.getByRole("checkbox", { name: `Select ${name}` }));
    fireEvent.click(screen.getByRole("button", { name: "Add Skills" }));
    await screen.findByRole("dialog", { name: "A Skill with this name is in the library, with different content" });
    fireEvent.keyDown(document, { key: "Escape" });
    expect(await screen.findByText("2 selected")).toBeTruthy();
    expect((screen.getByRole("checkbox", { name: "Select a" }) as HTMLInputElement).checked).toBe(false);
    expect((screen.getByRole("checkbox", { name: "Select c" }) as HTMLInputElement).checked).toBe(true);
  });

  it("follows a deep link to a candidate only once a snapshot lists it", async () => {
    window.location.hash = "#discover?candidate=lint";
    const { fake } = renderPage({
      discovery_snapshot: {
        results: [
          snapshot([source("repo", "github", [])]),
          snapshot([source("repo", "github", []), source("s1", "local-directory", [item("lint", "tools/lint"), item("other", "other")])]),
        ],
      },
    });
    expect(await screen.findByText(/The saved source candidate was not found/)).toBeTruthy();
    expect(screen.getByRole("tab", { name: /^Local path/ }).getAttribute("aria-selected")).toBe("true");
    await waitFor(() => expect(fake.listeners("discovery://invalidated")).toBe(1));
    act(() => fake.emit("discovery://invalidated", "discovery_snapshot"));
    await waitFor(() => expect((screen.getByRole("searchbox") as HTMLInputElement).value).toBe("lint"));
    expect(screen.getByRole("tab", { name: /^Local path/ }).getAttribute("aria-selected")).toBe("true");
    expect(screen.queryByText(/The saved source candidate was not found/)).toBeNull();
    await waitFor(() => expect(document.activeElement?.getAttribute("data-candidate-id")).toBe("lint"));
    expect(screen.queryByTestId("item-other")).toBeNull();
  });

  it("translates a description from its row with the preferred agent, and blocks unsafe candidates", async () => {
    const { sent } = renderPage({
      discovery_snapshot: snapshot([
        source("s1", "local-directory", [
          item("lint", "lint", { description: "检查代码。" }),
          item("fmt", "fmt", { description: "Formats code." }),
          item("bad", "bad", { description: "不安全。", contentReadIssue: { code: "unsafe_content", retryable: false } }),
        ]),
      ]),
      start_description_translation: { pending: true },
    });
    fireEvent.click(await tab(/^Local path 1$/));
    fireEvent.click(await screen.findByRole("button", { name: "Expand s1" }));
    const lint = screen.getByTestId("item-lint");
    await waitFor(() => expect((within(lint).getByRole("button", { name: "Translate" }) as HTMLButtonElement).disabled).toBe(false));
    fireEvent.click(within(lint).getByRole("button", { name: "Translate" }));
    expect(await within(lint).findByRole("button", { name: "Translating…" })).toBeTruthy();
    expect(sent("start_description_translation")).toMatchObject([{ itemIds: ["lint"], targetLanguage: "en", agentId: "codex" }]);
    expect(within(screen.getByTestId("item-bad")).queryByRole("button", { name: "Translate" })).toBeNull();
    // Already in the interface's language: nothing to translate.
    expect(within(screen.getByTestId("item-fmt")).queryByRole("button", { name: "Translate" })).toBeNull();
    fireEvent.click(screen.getByRole("checkbox", { name: "Select bad" }));
    const bar = screen.getByRole("toolbar", { name: "Batch actions" });
    expect((within(bar).getByRole("button", { name: "Translate descriptions" }) as HTMLButtonElement).disabled).toBe(true);
    expect(within(bar).getByText(/Selected candidates failed safety validation/)).toBeTruthy();
  });

  it("hands a row's elements to the candidate a search shows in its place, without the first one's copied path", async () => {
    Object.defineProperty(navigator, "clipboard", { value: { writeText: () => Promise.resolve() }, configurable: true });
    renderPage({
      discovery_snapshot: snapshot([source("s1", "local-directory", [item("alpha", "alpha"), item("beta", "beta")])]),
      prepare_source_directory: { result: { path: "/home/a/s1/alpha" } },
    });
    fireEvent.click(await tab(/^Local path 1$/));
    fireEvent.click(await screen.findByRole("button", { name: "Expand s1" }));
    const alpha = screen.getByTestId("item-alpha");
    fireEvent.click(within(alpha).getByRole("button", { name: "Copy local path for alpha" }));
    expect(await within(alpha).findByText("Path copied")).toBeTruthy();

    fireEvent.change(screen.getByRole("searchbox", { name: "Search sources and Skills" }), { target: { value: "beta" } });
    const beta = await screen.findByTestId("item-beta");
    expect(beta).toBe(alpha);
    expect(screen.queryByTestId("item-alpha")).toBeNull();
    expect(within(beta).queryByText("Path copied")).toBeNull();
    expect(within(beta).getByRole("button", { name: "Copy local path for beta" })).toBeTruthy();
    expect(within(beta).getByRole("checkbox", { name: "Select beta" })).toBeTruthy();
    expect(within(beta).getAllByRole("radio").map((radio) => (radio as HTMLInputElement).name)).toEqual(Array(3).fill("decision-beta"));
  });

  it("shows an agent's directories as one row, user items first, and removes a source after confirming", async () => {
    const agentProvider = { ...localProvider, id: "agent-filesystem", displayName: "Skill directories", displayNameKey: "discovery.agent", tabOrder: 1, addForm: undefined, removable: true, managementCapabilities: [] };
    const { sent } = renderPage({
      discovery_snapshot: snapshot(
        [
          source("codex-system", "agent-filesystem", [item("lint", "lint")], { locator: "/etc/codex/skills", metadata: { agentSourceKind: "system", agentId: "codex" } }),
          source("codex-user", "agent-filesystem", [item("deploy", "deploy")], { locator: "/home/a/.codex/skills", metadata: { agentSourceKind: "user", agentId: "codex" } }),
          source("odd", "agent-filesystem", [item("x", "x")], { metadata: { agentSourceKind: "strange", agentId: "codex" } }),
        ],
        [agentProvider, localProvider],
      ),
      remove_source: { result: { diagnostics: [] } },
    });
    expect(await screen.findByRole("tab", { name: "Skill directories 2" })).toBeTruthy();
    fireEvent.click(await screen.findByRole("button", { name: "Expand Codex" }));
    const group = screen.getByTestId("source-agent:codex").closest("section")!;
    const text = group.textContent ?? "";
    expect(text.indexOf("deploy")).toBeLessThan(text.indexOf("System directory"));
    expect(text.indexOf("System directory")).toBeLessThan(text.indexOf("/etc/codex/skills"));
    expect(text.indexOf("/etc/codex/skills")).toBeLessThan(text.indexOf("lint"));
    expect(screen.getByRole("button", { name: "Expand odd" })).toBeTruthy();

    fireEvent.click(within(group).getByRole("button", { name: "Remove source" }));
    const card = await screen.findByRole("alertdialog", { name: "Remove source" });
    expect(within(card).getByText("Remove this source? Added content will be kept.")).toBeTruthy();
    fireEvent.click(within(card).getByRole("button", { name: "Remove source" }));
    await waitFor(() => expect(sent("remove_source")).toEqual([{ sourceId: "codex-system", confirmed: true }]));
  });

  it("confirms an unchanged generated repository description with the confirm alone, and refuses 65,537 bytes", async () => {
    const repo = source("repo", "github", [item("fmt", "fmt")], { name: "owner/repository" });
    const overlay = { itemId: "repo", targetLanguage: "en", draftText: "A formatter kit.", agentId: "codex", revision: 4, stale: false };
    const { sent } = renderPage({
      discovery_snapshot: snapshot([repo], [localProvider, githubProvider()], { sourceDescriptions: [overlay] }),
      confirm_source_description: { result: { ...overlay, confirmedText: "A formatter kit.", revision: 5 } },
    });
    fireEvent.click(await tab(/^GitHub 1$/));
    fireEvent.click(await screen.findByRole("button", { name: "Write manually" }));
    const dialog = await screen.findByRole("dialog", { name: "Repository description" });
    const text = within(dialog).getByLabelText("Description") as HTMLTextAreaElement;
    expect(text.value).toBe("A formatter kit.");
    await waitFor(() => expect((within(dialog).getByRole("combobox", { name: "Target language" }) as HTMLSelectElement).value).toBe("en"));
    fireEvent.change(text, { target: { value: "é".repeat(32768) + "a" } });
    fireEvent.click(within(dialog).getByRole("button", { name: "Confirm and save" }));
    expect(await within(dialog).findByText("The description must not exceed 64 KiB.")).toBeTruthy();
    expect(sent("save_source_description_draft")).toEqual([]);
    fireEvent.click(within(dialog).getByRole("button", { name: "Cancel" }));

    fireEvent.click(await screen.findByRole("button", { name: "Write manually" }));
    const again = await screen.findByRole("dialog", { name: "Repository description" });
    fireEvent.click(within(again).getByRole("button", { name: "Confirm and save" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(sent("save_source_description_draft")).toEqual([]);
    expect(sent("confirm_source_description")).toEqual([{ sourceId: "repo", expectedRevision: 4 }]);
  });

  // As the runtime describes them: project directories have a tab of their own, local folders are
  // listed in it and added through their own provider's form.
  const historyProvider = {
    ...localProvider,
    id: "project-history",
    displayName: "Project directories",
    displayNameKey: "discovery.history",
    tabVisible: true,
    tabOrder: 1,
    refreshScopes: ["provider", "source"],
    discoveryScopes: ["all", "directory"],
    discoveryMode: "provider",
    addForm: undefined,
    presentation: { icon: "folder", discoverDirectoryLabelKey: "discovery.addSpecifiedDirectory" },
  };
  const folderProvider = { ...localProvider, tabVisible: false, tabOrder: 100, displayGroup: "project-history" };

  it("adds a local folder chosen in the folder chooser, keeping a refused one in the dialog with its reason", async () => {
    const { sent } = renderPage({
      discovery_snapshot: snapshot([], [historyProvider, folderProvider]),
      "plugin:dialog|open": { result: "/home/a/moved" },
      add_source: {
        results: [
          { error: { code: "invalid_input", message: "The operation could not be completed.", detail: "local source does not exist: /home/a/moved", field: "path", retryable: false } },
          { result: "s-kit" },
        ],
      },
    });
    fireEvent.click(await tab(/^Project directories 0$/));
    fireEvent.click(screen.getByRole("button", { name: /^Add local folder/ }));
    const dialog = await screen.findByRole("dialog", { name: "Add a local skill folder" });
    fireEvent.click(within(dialog).getByRole("button", { name: "Choose folder…" }));
    const field = within(dialog).getByLabelText("Local path") as HTMLInputElement;
    await waitFor(() => expect(field.value).toBe("/home/a/moved"));
    fireEvent.click(within(dialog).getByRole("button", { name: "Add folder" }));
    expect((await within(dialog).findByRole("alert")).textContent).toBe("The folder “/home/a/moved” does not exist.");

    fireEvent.change(field, { target: { value: "/home/a/kit" } });
    expect(within(dialog).queryByRole("alert")).toBeNull();
    fireEvent.click(within(dialog).getByRole("button", { name: "Add folder" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(sent("add_source")).toEqual([
      { providerId: "local-directory", input: { path: "/home/a/moved" } },
      { providerId: "local-directory", input: { path: "/home/a/kit" } },
    ]);
  });

  it("focuses an added folder's source after its dialog closed, even when another reload lists it first", async () => {
    // The add's own reload is held while an invalidation's reload lists the new source: the dialog
    // closes only after the held one, and gives the focus back to its opener as it closes.
    // jsdom lays nothing out and has no scrolling.
    Element.prototype.scrollIntoView = () => undefined;
    onTestFinished(() => {
      delete (Element.prototype as Partial<Element>).scrollIntoView;
    });
    const kit = snapshot([source("s-kit", "local-directory", [item("kit", "kit")], { name: "kit" })], [historyProvider, folderProvider]);
    const { fake } = renderPage({
      discovery_snapshot: { results: [snapshot([], [historyProvider, folderProvider]), { held: true }, kit] },
      add_source: { result: "s-kit" },
    });
    fireEvent.click(await tab(/^Project directories 0$/));
    // A click focuses the button in the window's engine, not in jsdom.
    const tool = screen.getByRole("button", { name: /^Add local folder/ });
    tool.focus();
    fireEvent.click(tool);
    const dialog = await screen.findByRole("dialog", { name: "Add a local skill folder" });
    fireEvent.change(within(dialog).getByLabelText("Local path"), { target: { value: "/home/a/kit" } });
    fireEvent.click(within(dialog).getByRole("button", { name: "Add folder" }));
    await waitFor(() => expect(fake.calls.filter((call) => call.command === "discovery_snapshot")).toHaveLength(2));
    act(() => fake.emit("discovery://invalidated", "discovery_snapshot"));
    const disclosure = () => document.querySelector<HTMLElement>("[data-source-disclosure='s-kit']");
    await waitFor(() => expect(disclosure()).not.toBeNull());
    // Frames pass with the dialog still open, which keeps the focus.
    await act(() => new Promise((done) => setTimeout(done, 100)));
    expect(dialog.contains(document.activeElement)).toBe(true);
    await act(async () => fake.release("discovery_snapshot", kit));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect((await screen.findByRole("status")).textContent).toContain("kit");
    await waitFor(() => expect(document.activeElement).toBe(disclosure()));
  });

  it("says a scan's chosen folder does not exist instead of reporting an empty scan", async () => {
    renderPage({
      discovery_snapshot: snapshot([], [historyProvider, folderProvider]),
      "plugin:dialog|open": { result: "/home/a/gone" },
      discover_sources: { error: { code: "invalid_input", detail: "scan folder does not exist: /home/a/gone", field: "directory", retryable: false } },
    });
    fireEvent.click(await tab(/^Project directories 0$/));
    fireEvent.click(screen.getByRole("button", { name: /^Scan selected scope/ }));
    expect(await screen.findByText("The folder “/home/a/gone” does not exist, so nothing was scanned. Choose another folder.")).toBeTruthy();
    expect(screen.queryByText(/Scan completed with no skill sources/)).toBeNull();
  });

  it("words each refusal of a local folder in both languages", async () => {
    const cases = [
      ["local source does not exist: /x", "en", "The folder “/x” does not exist."],
      ["local source does not exist: /x", "zh-CN", "文件夹“/x”不存在。"],
      ["local source is not a folder: /x", "en", "“/x” is not a folder."],
      ["local source is not a folder: /x", "zh-CN", "“/x”不是文件夹。"],
      ["home is not a project root", "zh-CN", "不能把整个主文件夹添加为来源，请选择其中的文件夹。"],
    ] as const;
    try {
      for (const [detail, language, expected] of cases) {
        await changeLanguage(language);
        expect(localFolderRefusal({ code: "invalid_input", detail, field: "path" }, "/x"), detail).toBe(expected);
      }
      await changeLanguage("en");
      expect(localFolderRefusal({ code: "source_io", detail: "Permission denied" }, "/x")).toBe("The folder “/x” cannot be read: Permission denied");
    } finally {
      await changeLanguage("en");
    }
  });
});
