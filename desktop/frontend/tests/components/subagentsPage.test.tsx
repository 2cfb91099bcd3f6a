import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { I18nextProvider } from "react-i18next";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installFakeBridge, type FakeAnswer } from "../harness/fakeBridge";
import { subagentsApi } from "../../src/bridge/api";
import { texts } from "../../src/i18n/store";
import SubagentsPage from "../../src/pages/subagents/SubagentsPage";

const agent = (id: string, displayName: string, supported = true) => ({
  agent: { id, displayName, icon: id },
  capability: { supported, mechanism: "claude_subagent", reload: "new_session" },
});

const installation = (agentId: string, extra: Record<string, unknown> = {}) => ({
  agentId,
  installed: false,
  configurationState: "not_installed",
  dependencyIssues: [],
  diagnostics: [],
  revision: null,
  loadState: "loaded",
  ...extra,
});

const subagent = (id: string, name: string, agentIds: string[] = [], extra: Record<string, unknown> = {}) => ({
  subagent: { id, name, description: `${name} helps.`, rolePrompt: "", revision: 1 },
  members: [],
  agentIds,
  installations: [installation("claude-code"), installation("codex")],
  ...extra,
});

const snapshotOf = (subagents: unknown[], extra: Record<string, unknown> = {}) => ({
  subagents,
  agents: [agent("claude-code", "Claude Code"), agent("codex", "Codex")],
  agentReferences: [{ agent: { id: "openclaw", displayName: "OpenClaw", icon: "openclaw" }, state: "probe_failed" }],
  members: [
    { nameKey: "review", name: "review", description: "Reviews changes.", reasonCode: null },
    { nameKey: "blank", name: "blank", description: "   ", reasonCode: null },
  ],
  storageIssues: [],
  ...extra,
});

function renderPage(scenario: Record<string, FakeAnswer>) {
  const fake = installFakeBridge(window, {
    subagent_operation: { result: null },
    subagent_description_agents: { result: [{ agentId: "codex", displayName: "Codex", available: true }] },
    settings_snapshot: { result: { preferences: { defaultInvocationAgentId: "codex" } } },
    ...scenario,
  });
  render(
    <I18nextProvider i18n={texts}>
      <SubagentsPage api={subagentsApi} />
    </I18nextProvider>,
  );
  return fake;
}

const card = (name: string) => screen.getByRole("button", { name }).closest("article") as HTMLElement;

beforeEach(() => {
  localStorage.clear();
  window.location.hash = "";
});
afterEach(() => {
  window.location.hash = "";
});

describe("Subagents page", () => {
  it("names the agents of every card by their display name, a reference with its state, an unknown id as is", async () => {
    renderPage({
      subagents_snapshot: {
        result: snapshotOf([
          subagent("s0", "idle"),
          subagent("s1", "solo", ["codex"], {
            installations: [installation("codex", { installed: true, configurationState: "installed", dependencyIssues: [{ nameKey: "review", reasonCode: "x" }] })],
          }),
          subagent("s2", "pair", ["claude-code", "openclaw"], {
            installations: [installation("openclaw", { configurationState: "missing" }), installation("ghost")],
          }),
        ]),
      },
    });
    await screen.findByRole("button", { name: "idle" });
    const usage = (name: string) => card(name).querySelector(".subagent-usage")?.textContent;
    expect(usage("idle")).toBe("Not installed");
    expect(usage("solo")).toBe("Installed in Codex");
    expect(usage("pair")).toBe("Installed in 2 Agents");
    const lines = (name: string) => [...card(name).querySelectorAll(".subagent-agent-statuses li")].map((line) => line.textContent);
    expect(lines("solo")).toEqual(["Codex · Configuration installed · Skill dependency issue"]);
    expect(lines("pair")).toEqual(["OpenClaw (installation check failed) · Configuration missing", "ghost · Not installed"]);
  });

  it("searches names whatever their case, and tells an empty library from a search without matches", async () => {
    const fake = renderPage({ subagents_snapshot: { result: snapshotOf([subagent("s1", "daily-helper"), subagent("s2", "reviewer")]) } });
    await screen.findByRole("button", { name: "reviewer" });
    const search = screen.getByLabelText("Search subagent names");
    fireEvent.change(search, { target: { value: "DAILY" } });
    expect(screen.getByText("1 subagents found")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "reviewer" })).toBeNull();
    fireEvent.change(search, { target: { value: "nobody" } });
    expect(screen.getByText("No matching subagents.")).toBeTruthy();

    fake.setAnswer("subagents_snapshot", { result: snapshotOf([]) });
    act(() => fake.emit("subagents://invalidated", "subagents_snapshot"));
    await screen.findByText("No subagents yet.");
    expect(screen.queryByText("No matching subagents.")).toBeNull();
  });

  it("shows a blank member description as missing, and keeps installing from an agent known only by reference", async () => {
    const view = subagent("s1", "helper", ["openclaw"], {
      members: [{ nameKey: "blank", name: "blank", description: "  ", reasonCode: null }],
      installations: [installation("openclaw", { installed: true, configurationState: "installed" })],
    });
    renderPage({ subagents_snapshot: { result: snapshotOf([view]) } });
    fireEvent.click(await screen.findByRole("button", { name: "helper" }));
    const detail = document.querySelector(".subagent-detail") as HTMLElement;
    expect(within(detail).getByText("No description available")).toBeTruthy();
    const installationCard = detail.querySelector(".subagent-installation") as HTMLElement;
    expect(within(installationCard).getByRole("button", { name: "Update installation" })).toHaveProperty("disabled", true);
    expect(within(installationCard).getByRole("button", { name: "Uninstall" })).toHaveProperty("disabled", false);
    fireEvent.click(within(detail).getByRole("button", { name: "Back to subagent library" }));
    await waitFor(() => expect(document.querySelector(".subagent-detail")).toBeNull());
  });

  it("shows a deep link to a missing subagent as not found, then opens it once a snapshot holds it", async () => {
    window.location.hash = "#subagents?view=s9";
    const fake = renderPage({ subagents_snapshot: { result: snapshotOf([subagent("s1", "helper")]) } });
    await screen.findByText("Subagent not found.");
    fake.setAnswer("subagents_snapshot", { result: snapshotOf([subagent("s1", "helper"), subagent("s9", "late")]) });
    act(() => fake.emit("skills://invalidated", "skills_snapshot"));
    await waitFor(() => expect(document.querySelector(".subagent-detail h2")?.textContent).toBe("late"));
    expect(screen.queryByText("Subagent not found.")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Back to subagent library" }));
    act(() => fake.emit("subagents://invalidated", "subagents_snapshot"));
    await waitFor(() => expect(document.querySelector(".subagent-library")?.hasAttribute("hidden")).toBe(false));
    expect(document.querySelector(".subagent-detail")).toBeNull();
  });

  it("keeps the draft when it changed while an agent drafted the description", async () => {
    let finish: (text: string) => void = () => undefined;
    const fake = renderPage({
      subagents_snapshot: { result: snapshotOf([]) },
      subagent_description_draft: () => new Promise((resolve) => (finish = resolve)),
    });
    fireEvent.click(await screen.findByRole("button", { name: "Create subagent" }));
    fireEvent.change(screen.getByLabelText("Subagent name"), { target: { value: "helper" } });
    const fill = await screen.findByRole("button", { name: "Fill with Agent" });
    fireEvent.click(fill);
    await screen.findByText("Generating description…");
    fireEvent.change(screen.getByLabelText("Role prompt"), { target: { value: "Be brief." } });
    await act(async () => finish("Drafted text"));
    await screen.findByText("The draft changed, so the generated result was not applied. Try again.");
    expect((screen.getByLabelText("Usage description") as HTMLTextAreaElement).value).toBe("");
    expect((screen.getByLabelText("Role prompt") as HTMLTextAreaElement).value).toBe("Be brief.");
    const [request] = fake.calls.filter((call) => call.command === "subagent_description_draft").map((call) => call.args.request as Record<string, unknown>);
    expect(Object.keys(request!)).toEqual(["requestId", "agentId", "mode", "name", "description", "rolePrompt", "memberNames"]);
    expect(request).toMatchObject({ agentId: "codex", mode: "fill", name: "helper" });

    fireEvent.click(screen.getByRole("button", { name: "Fill with Agent" }));
    await act(async () => finish("Second draft"));
    await waitFor(() => expect((screen.getByLabelText("Usage description") as HTMLTextAreaElement).value).toBe("Second draft"));
  });

  it("names both agents in the delete dialog, and previews again with a new request after a refresh", async () => {
    const both = subagent("s1", "helper", ["claude-code", "codex"]);
    const fake = renderPage({
      subagents_snapshot: { result: snapshotOf([both]) },
      preview_subagent: {
        result: {
          confirmation: "d1",
          agents: [
            { agent: { id: "claude-code", displayName: "Claude Code" }, subagentId: "s1" },
            { agent: { id: "codex", displayName: "Codex" }, subagentId: "s1" },
          ],
          unchanged: false,
        },
      },
    });
    await screen.findByRole("button", { name: "helper" });
    fireEvent.click(within(card("helper")).getByRole("button", { name: "Delete subagent" }));
    const dialog = await screen.findByRole("alertdialog", { name: "Delete “helper”?" });
    expect(within(dialog).getByText("Uninstall this subagent from Claude Code, Codex.")).toBeTruthy();
    await waitFor(() => expect(within(dialog).getByRole("button", { name: "Uninstall and delete" })).toHaveProperty("disabled", false));

    act(() => fake.emit("subagents://invalidated", "subagents_snapshot"));
    await waitFor(() => expect(fake.calls.filter((call) => call.command === "preview_subagent")).toHaveLength(2));
    const ids = fake.calls.filter((call) => call.command === "preview_subagent").map((call) => (call.args.request as { requestId: string }).requestId);
    expect(ids[0]).not.toBe(ids[1]);
    await screen.findByRole("alertdialog", { name: "Delete “helper”?" });
  });

  it("shows a name conflict in the editor and keeps no pending request", async () => {
    renderPage({
      subagents_snapshot: { result: snapshotOf([]) },
      command_subagent: { error: { code: "subagent_name_conflict", message: "taken", retryable: false } },
    });
    fireEvent.click(await screen.findByRole("button", { name: "Create subagent" }));
    fireEvent.change(screen.getByLabelText("Subagent name"), { target: { value: "helper" } });
    fireEvent.change(screen.getByLabelText("Usage description"), { target: { value: "Helps." } });
    fireEvent.click(screen.getAllByRole("button", { name: "Create subagent" }).at(-1)!);
    expect((await screen.findByText("This name is already in use.")).closest(".subagent-editor")).toBeTruthy();
    expect(Object.keys(localStorage).filter((key) => key.startsWith("subagents.pending.v1:"))).toEqual([]);
    expect(screen.queryByRole("region", { name: "Unconfirmed operation" })).toBeNull();
  });

  it("reports an install that needed no change, and shows why the editor refuses a name taken in another case", async () => {
    const fake = renderPage({
      subagents_snapshot: { result: snapshotOf([subagent("s1", "Helper")]) },
      preview_subagent: { result: { confirmation: "c1", agents: [{ agent: { id: "codex", displayName: "Codex" }, subagentId: "s1" }], unchanged: true } },
      command_subagent: { result: { operationId: null, cleanupPending: false, state: "completed", unchanged: true } },
    });
    fireEvent.click(await screen.findByRole("button", { name: "Helper" }));
    const codex = document.querySelector('.subagent-installation[data-agent-id="codex"]') as HTMLElement;
    fireEvent.click(within(codex).getByRole("button", { name: "Install" }));
    await screen.findByText("No changes needed");
    const [sent] = fake.calls.filter((call) => call.command === "command_subagent");
    expect(sent!.args.request).toMatchObject({ action: { kind: "install", agentId: "codex", subagentId: "s1" }, confirmation: "c1" });

    fireEvent.click(screen.getByRole("button", { name: "Dismiss notification" }));
    expect(screen.queryByText("No changes needed")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Back to subagent library" }));
    fireEvent.click(await screen.findByRole("button", { name: "Create subagent" }));
    fireEvent.change(screen.getByLabelText("Subagent name"), { target: { value: "helper" } });
    expect(screen.getByText(/^Use a unique name of up to 256/)).toBeTruthy();
    expect(screen.getByRole("button", { name: "Create subagent" })).toHaveProperty("disabled", true);
  });

  it("shows no error on a new form before the user types into or leaves a field", async () => {
    renderPage({ subagents_snapshot: { result: snapshotOf([]) } });
    fireEvent.click(await screen.findByRole("button", { name: "Create subagent" }));
    await screen.findByLabelText("Usage description");
    expect(screen.queryByText(/^Enter a nonempty subagent description/)).toBeNull();
    expect(screen.queryByText(/^Use a unique name of up to 256/)).toBeNull();
    fireEvent.blur(screen.getByLabelText("Usage description"));
    expect(screen.getByText(/^Enter a nonempty subagent description/)).toBeTruthy();
  });
});
