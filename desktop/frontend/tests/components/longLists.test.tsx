// Long lists mount only the rows near the screen; search, keyboard focus and Shift ranges still
// reach every row, mounted or not.
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { I18nextProvider } from "react-i18next";
import { afterEach, describe, expect, it } from "vitest";
import { installFakeBridge } from "../harness/fakeBridge";
import { createAnalyticsClient, createAnalyticsStateStore, inertTransport } from "../../src/analytics";
import { backupApi, subagentsApi } from "../../src/bridge/api";
import { texts } from "../../src/i18n/store";
import SkillsPage from "../../src/pages/skills/SkillsPage";
import SubagentsPage from "../../src/pages/subagents/SubagentsPage";
import { PageApisContext } from "../../src/shell/pageApis";
import { createUsageWrappers } from "../../src/shell/usageWrappers";
import { application, applied, codex, master, skillRow, skillsSnapshot } from "./skillsFixtures";

const count = 300;
const name = (index: number) => `skill-${String(index).padStart(4, "0")}`;

/**
 * Moves the page's (or an element's) scroll offset the way a user's scrolling does; the document
 * lays nothing out here, so the scrolled content is given a height that allows the offset.
 */
function scrollTo(top: number, element?: HTMLElement) {
  act(() => {
    Object.defineProperty(element ?? document.documentElement, "scrollHeight", { value: 1_000_000, configurable: true });
    if (element) {
      element.scrollTop = top;
      element.dispatchEvent(new Event("scroll"));
    } else {
      Object.defineProperty(window, "scrollY", { value: top, configurable: true });
      window.dispatchEvent(new Event("scroll"));
    }
  });
}

afterEach(() => {
  scrollTo(0);
  window.location.hash = "";
  localStorage.clear();
});

describe("the Skills matrix over a long library", () => {
  function renderSkills() {
    const skills = Array.from({ length: count }, (_, index) => skillRow(name(index), [applied(codex, application("disabled"))], master("off")));
    const fake = installFakeBridge(window, {
      skill_application_operation: { result: null },
      skills_snapshot: { result: skillsSnapshot([codex], skills) },
      set_skill_applications: { result: { operationId: "op", affected: [], value: null } },
    });
    const analytics = createAnalyticsClient(inertTransport, createAnalyticsStateStore());
    render(
      <I18nextProvider i18n={texts}>
        <PageApisContext.Provider value={{ ...createUsageWrappers(analytics), backup: backupApi }}>
          <SkillsPage />
        </PageApisContext.Provider>
      </I18nextProvider>,
    );
    return fake;
  }
  const mountedRows = () => [...document.querySelectorAll<HTMLElement>(".skill-matrix-row[data-skill-id]")];

  it("mounts the rows on screen, finds an unmounted one by search, and switches it", async () => {
    const fake = renderSkills();
    await screen.findByRole("button", { name: `View details for ${name(0)}` });
    const mounted = mountedRows();
    expect(mounted.length).toBeGreaterThan(5);
    expect(mounted.length).toBeLessThan(count / 4);
    expect(screen.queryByRole("button", { name: `View details for ${name(250)}` })).toBeNull();

    scrollTo(250 * 74);
    await screen.findByRole("button", { name: `View details for ${name(250)}` });
    expect(screen.queryByRole("button", { name: `View details for ${name(0)}` })).toBeNull();
    scrollTo(0);

    fireEvent.change(screen.getByRole("searchbox", { name: "Search Skills" }), { target: { value: name(250) } });
    await waitFor(() => expect(mountedRows().map((row) => row.dataset.skillId)).toEqual([name(250)]));
    fireEvent.click(screen.getByRole("switch", { name: `${name(250)} for Codex` }));
    await waitFor(() => expect(fake.calls.some((call) => call.command === "set_skill_applications")).toBe(true));
    const sent = fake.calls.find((call) => call.command === "set_skill_applications")!.args.request as Record<string, unknown>;
    expect(sent).toMatchObject({ centerId: name(250), target: { kind: "agent", agentId: "codex" }, command: "enable" });

    fireEvent.change(screen.getByRole("searchbox", { name: "Search Skills" }), { target: { value: "" } });
    await waitFor(() => expect(mountedRows().length).toBe(mounted.length));
  });

  it("keeps a focused row mounted and focused while the page scrolls away from it", async () => {
    renderSkills();
    const first = await screen.findByRole("switch", { name: `${name(0)} for Codex` });
    act(() => first.focus());
    scrollTo(200 * 74);
    await screen.findByRole("button", { name: `View details for ${name(200)}` });
    expect(first.isConnected).toBe(true);
    expect(document.activeElement).toBe(first);
    // The rows between keep their height as space, so the focused row stays where it was.
    const rows = mountedRows();
    expect(rows[0]!.dataset.skillId).toBe(name(0));
    expect(rows[1]!.previousElementSibling?.getAttribute("aria-hidden")).toBe("true");
  });

  const search = (text: string) => fireEvent.change(screen.getByRole("searchbox", { name: "Search Skills" }), { target: { value: text } });

  it("gives a narrowed search's rows the elements of the rows before it, in their order, each showing its own skill", async () => {
    renderSkills();
    await screen.findByRole("button", { name: `View details for ${name(0)}` });
    const before = mountedRows();
    search("skill-020");
    const wanted = Array.from({ length: 10 }, (_, index) => name(200 + index));
    await waitFor(() => expect(mountedRows().map((row) => row.dataset.skillId)).toEqual(wanted));
    const after = mountedRows();
    after.forEach((row, index) => {
      expect(row).toBe(before[index]);
      expect(within(row).getByRole("button", { name: `View details for ${wanted[index]}` }).textContent).toBe(wanted[index]);
      expect(within(row).getByRole("switch", { name: `${wanted[index]} for Codex` })).toBeTruthy();
    });
    search("");
    await waitFor(() => expect(mountedRows()[0]!.dataset.skillId).toBe(name(0)));
    expect(mountedRows()[0]).toBe(before[0]);
  });

  it("keeps a focused row's elements with it when the list moves, and takes them away when it leaves", async () => {
    renderSkills();
    const focused = await screen.findByRole("switch", { name: `${name(3)} for Codex` });
    act(() => focused.focus());
    search(name(3));
    await waitFor(() => expect(mountedRows().map((row) => row.dataset.skillId)).toEqual([name(3)]));
    expect(screen.getByRole("switch", { name: `${name(3)} for Codex` })).toBe(focused);
    expect(document.activeElement).toBe(focused);

    search("skill-020");
    await waitFor(() => expect(mountedRows()[0]?.dataset.skillId).toBe(name(200)));
    expect(focused.isConnected).toBe(false);
    expect(mountedRows().some((row) => row.contains(document.activeElement))).toBe(false);
  });
});

describe("the subagent editor's skill list over a long library", () => {
  it("selects a Shift range over rows that were never mounted, and narrows by search", async () => {
    const members = Array.from({ length: count }, (_, index) => ({ nameKey: name(index), name: name(index), description: `Does ${index}.`, reasonCode: null }));
    installFakeBridge(window, {
      subagent_operation: { result: null },
      subagent_description_agents: { result: [] },
      settings_snapshot: { result: { preferences: { defaultInvocationAgentId: "codex" } } },
      subagents_snapshot: {
        result: {
          subagents: [],
          agents: [{ agent: { id: "codex", displayName: "Codex", icon: "codex" }, capability: { supported: true, mechanism: "claude_subagent", reload: "new_session" } }],
          agentReferences: [],
          members,
          storageIssues: [],
        },
      },
    });
    render(
      <I18nextProvider i18n={texts}>
        <SubagentsPage api={subagentsApi} />
      </I18nextProvider>,
    );
    fireEvent.click(await screen.findByRole("button", { name: "Create subagent" }));
    const list = document.querySelector<HTMLElement>(".subagent-members")!;
    const box = (index: number) => within(list).queryByRole("checkbox", { name: new RegExp(`^${name(index)}(?!\\d)`) }) as HTMLInputElement | null;
    await waitFor(() => expect(box(0)).not.toBeNull());
    expect(within(list).getAllByRole("checkbox").length).toBeLessThan(count / 4);

    fireEvent.click(box(0)!);
    scrollTo((count - 1) * 50, list);
    await waitFor(() => expect(box(count - 1)).not.toBeNull());
    fireEvent.click(box(count - 1)!, { shiftKey: true });
    await screen.findByText(`${count} Skills selected`);

    fireEvent.change(screen.getByRole("searchbox", { name: "Search Skills" }), { target: { value: name(123) } });
    await waitFor(() => expect(within(list).getAllByRole("checkbox").map((entry) => (entry as HTMLInputElement).checked)).toEqual([true]));
  });
});
