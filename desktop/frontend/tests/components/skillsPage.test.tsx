import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { I18nextProvider } from "react-i18next";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, type FakeAnswer } from "../harness/fakeBridge";
import { createAnalyticsClient, createAnalyticsStateStore, inertTransport } from "../../src/analytics";
import { backupApi } from "../../src/bridge/api";
import { texts } from "../../src/i18n/store";
import SkillsPage from "../../src/pages/skills/SkillsPage";
import { PageApisContext } from "../../src/shell/pageApis";
import { createUsageWrappers } from "../../src/shell/usageWrappers";
import {
  agent,
  application,
  applied,
  builtIn,
  claude,
  codex,
  master,
  skillRow,
  skillsSnapshot,
  twoAgentSnapshot,
} from "./skillsFixtures";

const pendingId = "0f8fad5b-d9cb-469f-a165-70867728950e";

function renderPage(scenario: Record<string, FakeAnswer>) {
  const fake = installFakeBridge(window, { skill_application_operation: { result: null }, ...scenario });
  const analytics = createAnalyticsClient(inertTransport, createAnalyticsStateStore());
  render(
    <I18nextProvider i18n={texts}>
      <PageApisContext.Provider value={{ ...createUsageWrappers(analytics), backup: backupApi }}>
        <SkillsPage />
      </PageApisContext.Provider>
    </I18nextProvider>,
  );
  const sent = (command: string) => fake.calls.filter((call) => call.command === command).map((call) => call.args);
  return { fake, sent };
}

/** A command answer the test settles itself. */
function held() {
  let settle: (outcome: { result?: unknown; error?: unknown }) => void = () => undefined;
  const answer = () =>
    new Promise((resolve, reject) => {
      settle = (outcome) => ("error" in outcome ? reject(outcome.error) : resolve(outcome.result));
    });
  return { answer, settle: (outcome: { result?: unknown; error?: unknown }) => act(() => settle(outcome)) };
}

const refusal = (code: string) => ({ code, message: code, retryable: false });
const switchOf = (name: string) => screen.getByRole("switch", { name }) as HTMLButtonElement;
const masterOf = (name: string) => screen.getByRole("checkbox", { name: `${name} for all agents on this device` }) as HTMLButtonElement;

beforeEach(() => {
  window.localStorage.clear();
});

afterEach(() => {
  window.location.hash = "";
  vi.unstubAllGlobals();
});

describe("the Skills page matrix", () => {
  it("offers Discover for an empty library", async () => {
    renderPage({ skills_snapshot: { result: skillsSnapshot([codex], []) } });
    const link = await screen.findByRole("link", { name: "Open Discover" });
    expect(link.getAttribute("href")).toBe("#discover");
    expect(screen.queryByRole("table")).toBeNull();
  });

  it("with only built-ins shows the matrix with no visible skill and the built-in sections", async () => {
    renderPage({
      skills_snapshot: { result: skillsSnapshot([codex], [], { builtIns: [builtIn("helper"), builtIn("hidden-one", { hidden: true })] }) },
    });
    const table = await screen.findByRole("table", { name: "Central Skills and agent enablement matrix" });
    expect(within(table).getByText(/No visible Skills/).textContent).toBe("No visible Skills Restore hidden built-in Skills below.");
    expect(screen.getByRole("heading", { name: "Built-in Skills needing attention" })).toBeTruthy();
    expect(screen.getByRole("button", { name: "Add to library" })).toBeTruthy();
    expect(screen.getByRole("button", { name: /Hidden built-in Skills/ }).getAttribute("aria-expanded")).toBe("false");
    expect(screen.queryByRole("link", { name: "Open Discover" })).toBeNull();
  });

  it("without detected agents has single-column rows and lists every pending request as a notice", async () => {
    const saved = { centerId: "alpha", target: { kind: "agent", agentId: "codex" }, command: "enable", revision: "r", requestId: pendingId };
    window.localStorage.setItem("skills.pending-application.v1:alpha\u0000codex", JSON.stringify(saved));
    renderPage({ skills_snapshot: { result: skillsSnapshot([], [skillRow("alpha", [])]) } });
    const table = await screen.findByRole("table");
    expect(table.getAttribute("data-no-agents")).toBe("true");
    expect(within(table).queryByRole("columnheader", { name: /All agents/ })).toBeNull();
    expect(screen.getByText("No available agents were detected on this device.")).toBeTruthy();
    expect(screen.queryByText(/Each master switch controls one Skill/)).toBeNull();
    expect(await screen.findByText("The previous result is not confirmed. Check and retry it.")).toBeTruthy();
    expect(screen.getByText("alpha · codex")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Check and retry the previous operation for alpha in codex" })).toBeTruthy();
  });

  it("fits six agents into four columns of a 600 pixel grid and names the agent in each cell", async () => {
    const observed: (() => void)[] = [];
    vi.stubGlobal(
      "ResizeObserver",
      class {
        constructor(callback: () => void) {
          observed.push(callback);
        }
        observe() {}
        disconnect() {}
      },
    );
    const rect = vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (this: HTMLElement) {
      return { width: this.classList.contains("agent-header-grid") ? 600 : 0 } as DOMRect;
    });
    const agents = ["a1", "a2", "a3", "a4", "a5", "a6"].map((id) => agent(id, id.toUpperCase()));
    renderPage({ skills_snapshot: { result: skillsSnapshot(agents, [skillRow("alpha", agents.map((entry) => applied(entry, application("disabled"))))]) } });
    const table = await screen.findByRole("table");
    await waitFor(() => expect(table.getAttribute("data-wrapped")).toBe("true"));
    expect((table as HTMLElement).style.getPropertyValue("--agent-columns")).toBe("4");
    expect((table as HTMLElement).style.getPropertyValue("--agent-count")).toBe("6");
    expect(table.querySelectorAll(".skill-cell-agent-name").length).toBe(6);
    rect.mockRestore();
  });

  it("never shows a skill whose built-in is hidden, and searches built-in texts only for built-in rows", async () => {
    renderPage({
      skills_snapshot: {
        result: skillsSnapshot(
          [codex],
          [
            skillRow("tidy", [applied(codex, application("disabled"))]),
            skillRow("lib-helper", [applied(codex, application("disabled"))], master("off"), "helper"),
            skillRow("lib-secret", [applied(codex, application("disabled"))], master("off"), "secret"),
          ],
          { builtIns: [builtIn("helper", { centerId: "lib-helper" }), builtIn("secret", { centerId: "lib-secret", hidden: true })] },
        ),
      },
    });
    const rows = async () =>
      [...(await screen.findByRole("table")).querySelectorAll<HTMLElement>(".skill-matrix-row[data-skill-id]")].map((row) => row.dataset.skillId);
    expect(await rows()).toEqual(["tidy", "lib-helper"]);
    expect(screen.getByText("2 visible")).toBeTruthy();
    const search = screen.getByRole("searchbox", { name: "Search Skills" });
    for (const [text, expected] of [
      ["HELPER DESCRIPTION", ["lib-helper"]],
      ["description", ["lib-helper"]],
      ["tid", ["tidy"]],
      ["secret", []],
    ] as const) {
      fireEvent.change(search, { target: { value: text } });
      expect(await rows()).toEqual(expected);
    }
    expect(screen.getByText("No Skills match your search.")).toBeTruthy();
  });

  it("shows each switch's state and when it can be pressed", async () => {
    renderPage({
      skills_snapshot: {
        result: skillsSnapshot(
          [claude, codex],
          [
            skillRow("fixed", [applied(claude, application("enabled", { actions: [] })), applied(codex, application("disabled"))], master("mixed")),
            skillRow("blocked", [applied(claude, application("disabled"))], master("off", { disabledReason: "agent_root_unwritable" })),
          ],
        ),
      },
    });
    const fixed = (await screen.findByRole("switch", { name: "fixed for Claude Code" })) as HTMLButtonElement;
    expect([fixed.getAttribute("aria-checked"), fixed.disabled]).toEqual(["true", true]);
    expect(switchOf("fixed for Codex").disabled).toBe(false);
    const mixed = masterOf("fixed");
    expect([mixed.getAttribute("aria-checked"), mixed.textContent, mixed.disabled]).toEqual(["mixed", "\u2212", false]);
    expect(within(mixed.closest(".kestrum-cell") as HTMLElement).getByText("Partly enabled")).toBeTruthy();
    expect(mixed.closest(".skill-matrix-row")?.hasAttribute("data-mixed")).toBe(true);
    const blocked = masterOf("blocked");
    expect(blocked.disabled).toBe(true);
    expect(within(blocked.closest(".kestrum-cell") as HTMLElement).getByText("The agent directory is not writable. Check permissions and try again.")).toBeTruthy();
  });

  it("keeps an all-agents run's pinned state through an invalidation, then shows the new state", async () => {
    const send = held();
    const before = twoAgentSnapshot();
    const after = twoAgentSnapshot([application("enabled"), application("enabled")], master("on"));
    const { fake, sent } = renderPage({ skills_snapshot: { result: before }, set_skill_applications: send.answer });
    fireEvent.click(await screen.findByRole("checkbox", { name: "alpha for all agents on this device" }));
    await waitFor(() => expect(sent("set_skill_applications").length).toBe(1));
    expect(sent("set_skill_applications")[0]).toEqual({
      request: { centerId: "alpha", target: { kind: "all_detected" }, command: "enable", revision: "master-rev", requestId: expect.any(String) },
    });
    fake.setAnswer("skills_snapshot", { result: after });
    const reads = sent("skills_snapshot").length;
    act(() => fake.emit("skills://invalidated", "skills_snapshot"));
    await waitFor(() => expect(sent("skills_snapshot").length).toBeGreaterThan(reads));
    await act(async () => undefined);
    expect(switchOf("alpha for Codex").getAttribute("aria-checked")).toBe("false");
    expect(switchOf("alpha for Codex").closest(".skill-cell")?.getAttribute("aria-busy")).toBe("true");
    expect(masterOf("alpha").disabled).toBe(true);
    send.settle({ result: { operationId: "x", affected: ["alpha"], value: null } });
    await waitFor(() => expect(switchOf("alpha for Codex").getAttribute("aria-checked")).toBe("true"));
    expect(masterOf("alpha").getAttribute("aria-checked")).toBe("true");
    expect(window.localStorage.length).toBe(0);
  });

  it("notes an enable that took over an identical folder until the next press", async () => {
    const same = application("disabled", { relationExists: false, contentRelation: "same" });
    const { fake } = renderPage({
      skills_snapshot: { result: twoAgentSnapshot([application("disabled"), same]) },
      set_skill_applications: { result: { operationId: "x", affected: ["alpha"], value: null } },
    });
    const press = await screen.findByRole("switch", { name: "alpha for Codex" });
    fake.setAnswer("skills_snapshot", { result: twoAgentSnapshot([application("disabled"), application("enabled")]) });
    fireEvent.click(press);
    expect(await screen.findByText("Added to management and enabled")).toBeTruthy();
    expect(screen.getAllByText("Added to management and enabled").length).toBe(1);
    fireEvent.click(switchOf("alpha for Codex"));
    await waitFor(() => expect(screen.queryByText("Added to management and enabled")).toBeNull());
  });

  it("names the occupied agents when an all-agents press meets occupied locations", async () => {
    const occupied = application("disabled", { reasonCode: "target_occupied", actions: ["enable", "reveal"] });
    renderPage({
      skills_snapshot: { result: twoAgentSnapshot([occupied, application("disabled")]) },
      set_skill_applications: { error: refusal("target_occupied") },
    });
    fireEvent.click(await screen.findByRole("checkbox", { name: "alpha for all agents on this device" }));
    expect(
      await screen.findByText(
        "Claude Code already has content at the target location. Open the conflict indicator beside that agent to choose a version; existing content has been preserved.",
      ),
    ).toBeTruthy();
    await waitFor(() => expect(document.activeElement?.getAttribute("aria-label")).toBe("Location occupied"));
    expect(window.localStorage.length).toBe(0);
  });

  it("shows the text of target_occupied when no agent of the row was occupied", async () => {
    renderPage({ skills_snapshot: { result: twoAgentSnapshot() }, set_skill_applications: { error: refusal("target_occupied") } });
    fireEvent.click(await screen.findByRole("switch", { name: "alpha for Codex" }));
    expect(
      await screen.findByText("The target already contains content, which was preserved. Check the conflict indicator for the affected agent."),
    ).toBeTruthy();
  });

  it("keeps an unconfirmed press pending and settles it with Check and retry", async () => {
    const { fake, sent } = renderPage({
      skills_snapshot: { result: twoAgentSnapshot() },
      set_skill_applications: { results: [{ error: refusal("internal") }, { result: { operationId: "x", affected: [], value: null } }] },
    });
    fireEvent.click(await screen.findByRole("switch", { name: "alpha for Codex" }));
    const retry = await screen.findByRole("button", { name: "Check and retry the previous operation for alpha in Codex" });
    expect(screen.getByText("The previous result is not confirmed. Check and retry it.")).toBeTruthy();
    expect(switchOf("alpha for Codex").getAttribute("aria-disabled")).toBe("true");
    expect(masterOf("alpha").disabled).toBe(true);
    expect(switchOf("alpha for Claude Code").disabled).toBe(false);
    fake.setAnswer("skills_snapshot", { result: twoAgentSnapshot([application("disabled"), application("enabled")]) });
    fireEvent.click(retry);
    await waitFor(() => expect(screen.queryByRole("button", { name: /Check and retry/ })).toBeNull());
    const [first, second] = sent("set_skill_applications");
    expect(second).toEqual(first);
    expect(switchOf("alpha for Codex").getAttribute("aria-checked")).toBe("true");
  });

  it("shows a read-only data directory's refusal with its folder and reason, and keeps nothing pending", async () => {
    const readOnly = {
      code: "data_directory_read_only",
      message: "The data directory is not writable: /srv/library.",
      detail: "data directory is not writable: /srv/library (Read-only file system (os error 30))",
      retryable: false,
    };
    const { sent } = renderPage({
      skills_snapshot: { result: twoAgentSnapshot() },
      set_skill_applications: { error: readOnly },
    });
    fireEvent.click(await screen.findByRole("switch", { name: "alpha for Codex" }));
    const alert = await screen.findByText(/The library's data folder cannot be written, so nothing was changed\./);
    expect(alert.textContent).toContain("/srv/library (Read-only file system (os error 30))");
    expect(screen.queryByRole("button", { name: /Check and retry/ })).toBeNull();
    expect(window.localStorage.length).toBe(0);
    await waitFor(() => expect(switchOf("alpha for Codex").getAttribute("aria-disabled")).toBeNull());
    expect(sent("set_skill_applications")).toHaveLength(1);
  });

  it("disables every switch when the saved requests cannot be read", async () => {
    window.localStorage.setItem("skills.pending-application.v1:alpha", "{not json");
    renderPage({ skills_snapshot: { result: twoAgentSnapshot() } });
    expect(
      await screen.findByText("Operation records could not be saved or read. Restore local storage and reopen this page to check the result."),
    ).toBeTruthy();
    expect([switchOf("alpha for Codex").disabled, masterOf("alpha").disabled]).toEqual([true, true]);
  });

  it("recovers interrupted state from the storage notice", async () => {
    const { fake, sent } = renderPage({
      skills_snapshot: { result: twoAgentSnapshot() },
      recover_managed_state: { result: null },
    });
    fake.setAnswer("skills_snapshot", {
      result: { ...twoAgentSnapshot(), storageIssues: [{ operationId: "o", kind: "k", state: "completed" }] },
    });
    act(() => fake.emit("skills://invalidated", "skills_snapshot"));
    const notice = (await screen.findByText("1 operation(s) completed; cleanup is pending.")).closest(".skills-storage-notice")!;
    expect(notice.getAttribute("data-cleanup-only")).toBe("true");
    fake.setAnswer("skills_snapshot", { result: twoAgentSnapshot() });
    fireEvent.click(within(notice as HTMLElement).getByRole("button", { name: "Clean up temporary items" }));
    await waitFor(() => expect(screen.queryByText(/cleanup is pending/)).toBeNull());
    expect(sent("recover_managed_state")).toEqual([{}]);
    await waitFor(() => expect(document.activeElement?.getAttribute("type")).toBe("search"));
  });

  it("says what a recovery could not settle and where", async () => {
    const detail = "version_history_missing: the version history /data/versions.git is missing; put it back from a copy";
    renderPage({
      skills_snapshot: { result: { ...twoAgentSnapshot(), storageIssues: [{ operationId: "", kind: "version_history_missing", state: "repository_missing" }] } },
      recover_managed_state: { error: { ...refusal("state_failed"), detail } },
    });
    fireEvent.click(await screen.findByRole("button", { name: "Recover changes" }));
    expect(await screen.findByText(`The central-library state could not be read or updated. (${detail})`)).toBeTruthy();
  });

  it("names an agent whose extension is gone, with why its skills are frozen", async () => {
    const reason =
      "The Agent's extension agent.demo was removed; skills linked for this Agent stay as they are until it is installed or restored again";
    renderPage({
      skills_snapshot: {
        result: {
          ...twoAgentSnapshot(),
          leftOutAgents: [
            { agent: agent("demo", "Demo"), code: "agent_extension_inactive", message: reason },
            { agent: agent("opencode", "OpenCode"), code: "agent_not_installed", message: "No program" },
          ],
        },
      },
    });
    const notice = (await screen.findByText(/have no active extension/)).closest(".skills-frozen-agents")!;
    expect(notice.textContent).toContain(`Demo: ${reason}`);
    expect(notice.textContent).not.toContain("OpenCode");
  });

  it("filters to a subagent's skills, marks its agent, and empties the search when the context goes", async () => {
    window.location.hash = "#skills?skill=alpha&agent=codex&fromSubagent=sub%201";
    renderPage({
      skills_snapshot: {
        result: skillsSnapshot([claude, codex], [
          skillRow("alpha", [applied(claude, application("disabled")), applied(codex, application("disabled"))]),
          skillRow("beta", [applied(codex, application("disabled"))]),
        ]),
      },
    });
    expect(await screen.findByText("Enable or repair alpha for Codex.")).toBeTruthy();
    expect(screen.getByRole("link", { name: "Return to subagent" }).getAttribute("href")).toBe("#subagents?view=sub%201");
    expect(screen.queryByRole("switch", { name: "beta for Codex" })).toBeNull();
    expect(switchOf("alpha for Codex").closest(".skill-cell")?.hasAttribute("data-dependency-target")).toBe(true);
    expect(switchOf("alpha for Claude Code").closest(".skill-cell")?.hasAttribute("data-dependency-target")).toBe(false);
    fireEvent.change(screen.getByRole("searchbox"), { target: { value: "alp" } });
    act(() => {
      window.location.hash = "#skills";
      window.dispatchEvent(new HashChangeEvent("hashchange"));
    });
    await screen.findByRole("switch", { name: "beta for Codex" });
    expect((screen.getByRole("searchbox") as HTMLInputElement).value).toBe("");
  });

  it("closes a detail opened by the route back to the same route without view", async () => {
    window.location.hash = "#skills?skill=alpha&view=alpha&agent=codex&fromSubagent=s1";
    renderPage({
      skills_snapshot: { result: twoAgentSnapshot() },
      skill_detail: { result: { id: "alpha", name: "alpha", artifactHash: "abc", contentHealth: "ready", source: { state: "no_source" }, applications: [], versions: { state: "available", versions: [] } } },
    });
    fireEvent.click(await screen.findByRole("button", { name: "Back to Skills" }));
    expect(window.location.hash).toBe("#skills?skill=alpha&agent=codex&fromSubagent=s1");
    window.location.hash = "#skills?view=alpha";
    fireEvent.click(await screen.findByRole("button", { name: "Back to Skills" }));
    expect(window.location.hash).toBe("#skills");
  });

  it("hides a built-in from its row and restores it from the hidden section, moving focus each time", async () => {
    const visible = skillsSnapshot([codex], [skillRow("lib-helper", [applied(codex, application("disabled"))], master("off"), "helper")], {
      builtIns: [builtIn("helper", { centerId: "lib-helper" })],
    });
    const hiddenSnapshot = { ...visible, builtIns: [builtIn("helper", { centerId: "lib-helper", hidden: true })] };
    const { fake, sent } = renderPage({ skills_snapshot: { result: visible }, set_builtin_skill_hidden: { result: [] } });
    const row = (await screen.findByRole("button", { name: "View details for helper" })).closest(".skill-matrix-row") as HTMLElement;
    fake.setAnswer("skills_snapshot", { result: hiddenSnapshot });
    fireEvent.click(within(row).getByRole("button", { name: "Hide" }));
    const toggle = await screen.findByRole("button", { name: /Hidden built-in Skills/ });
    await waitFor(() => expect(document.activeElement).toBe(toggle));
    fireEvent.click(toggle);
    fake.setAnswer("skills_snapshot", { result: visible });
    fireEvent.click(screen.getByRole("button", { name: "Restore" }));
    await waitFor(() => expect(document.activeElement?.getAttribute("aria-label")).toBe("View details for helper"));
    expect(sent("set_builtin_skill_hidden")).toEqual([
      { id: "helper", hidden: true },
      { id: "helper", hidden: false },
    ]);
  });
});
