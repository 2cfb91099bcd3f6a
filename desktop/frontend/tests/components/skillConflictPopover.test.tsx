import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { I18nextProvider } from "react-i18next";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installFakeBridge, type FakeAnswer } from "../harness/fakeBridge";
import { createAnalyticsClient, createAnalyticsStateStore, inertTransport } from "../../src/analytics";
import { backupApi } from "../../src/bridge/api";
import { texts } from "../../src/i18n/store";
import SkillsPage from "../../src/pages/skills/SkillsPage";
import { PageApisContext } from "../../src/shell/pageApis";
import { createUsageWrappers } from "../../src/shell/usageWrappers";
import { application, twoAgentSnapshot } from "./skillsFixtures";

const occupied = (relation?: "same" | "different") =>
  application("disabled", {
    reasonCode: "target_occupied",
    actions: ["reveal"],
    entryPath: "/home/u/.codex/skills/alpha",
    ...(relation ? { contentRelation: relation } : {}),
  });

function renderWith(relation: "same" | "different" | undefined, scenario: Record<string, FakeAnswer> = {}) {
  const fake = installFakeBridge(window, {
    skills_snapshot: { result: twoAgentSnapshot([application("disabled"), occupied(relation)]) },
    skill_application_operation: { result: null },
    ...scenario,
  });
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

const preview = (extra: Record<string, unknown> = {}) => ({
  result: { centerId: "alpha", agentId: "codex", candidateItemId: "item 7", relation: "different", useCenterToken: "use-token", ...extra },
});
const refusal = (code: string) => ({ code, message: code, retryable: false });
const openIndicator = async (label: string) => {
  fireEvent.click(await screen.findByRole("button", { name: label }));
  return screen.findByRole("dialog", { name: label });
};

beforeEach(() => window.localStorage.clear());
afterEach(() => {
  window.location.hash = "";
});

describe("the agent-conflict popover", () => {
  it("without a relation asks for no preview and offers recheck and reveal", async () => {
    const { sent } = renderWith(undefined, { reveal_skill_location: { result: null } });
    const dialog = await openIndicator("Location occupied");
    expect(dialog.textContent).toContain("/home/u/.codex/skills/alpha");
    expect(screen.getByRole("button", { name: /Recheck status/ })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Show the conflicting location for alpha in Codex" }));
    await waitFor(() => expect(sent("reveal_skill_location")).toEqual([{ centerId: "alpha", agentId: "codex" }]));
    expect(sent("preview_agent_conflict")).toEqual([]);
  });

  // The preview's answer moves nothing: the choices stand in their place, disabled, from the opening on.
  it.each([
    { relation: "different" as const, label: "This Agent already has another Skill with the same name.", link: true },
    { relation: "same" as const, label: "The Agent location and library contain the same Skill content.", link: false },
  ])("shows the $relation choices disabled while the preview loads, and enables them when it arrives", async ({ relation, label, link }) => {
    const { fake, sent } = renderWith(relation, {
      preview_agent_conflict: { held: true },
      resolve_agent_conflict: { pending: true },
    });
    const dialog = await openIndicator(label);
    await waitFor(() => expect(sent("preview_agent_conflict").length).toBe(1));
    const useCenter = screen.getByRole("button", { name: /Use library Skill/ }) as HTMLButtonElement;
    const choices = useCenter.closest(".agent-conflict-choices") as HTMLElement;
    const discover = dialog.querySelector(".agent-conflict-discover");
    expect(useCenter.disabled).toBe(true);
    expect(choices.getAttribute("aria-busy")).toBe("true");
    expect(screen.getByRole("status").textContent).toBe("Reading conflict choices…");
    expect(discover === null).toBe(!link);
    if (discover) {
      expect(discover.hasAttribute("href")).toBe(false);
      expect(discover.getAttribute("aria-disabled")).toBe("true");
    }
    fireEvent.click(useCenter);
    expect(sent("resolve_agent_conflict")).toEqual([]);

    fake.release("preview_agent_conflict", preview({ relation }));
    await waitFor(() => expect(useCenter.disabled).toBe(false));
    expect(screen.getByRole("button", { name: /Use library Skill/ })).toBe(useCenter);
    expect(choices.hasAttribute("aria-busy")).toBe(false);
    expect(screen.getByRole("status").textContent).toBe("");
    if (link) expect(screen.getByRole("link", { name: /Keep existing Skill in Discover/ })).toBe(discover);
    fireEvent.click(useCenter);
    await waitFor(() => expect(sent("resolve_agent_conflict").length).toBe(1));
  });

  it("offers no library version without its token, and links the candidate in Discover", async () => {
    renderWith("different", { preview_agent_conflict: preview({ useCenterToken: null }) });
    await openIndicator("This Agent already has another Skill with the same name.");
    const link = await screen.findByRole("link", { name: /Keep existing Skill in Discover/ });
    expect(link.getAttribute("href")).toBe("#discover?candidate=item%207");
    expect(screen.queryByRole("button", { name: /Use library Skill/ })).toBeNull();
  });

  // The refusal stands in the choice's place: its code's text and the entry at fault, nothing to press.
  it("says why the library version cannot replace the folder, and names the entry at fault", async () => {
    const folderRefusal = {
      code: "agent_folder_unsupported",
      message:
        "agent_folder_unsupported: the Agent's folder holds a symbolic link, which the library cannot keep: /home/u/.codex/skills/alpha/shared",
    };
    const { sent } = renderWith("different", {
      preview_agent_conflict: preview({ useCenterToken: undefined, useCenterRefusal: folderRefusal }),
      // As the runtime answers it: the shared message, and the failing part's words as its detail.
      compare_agent_content: {
        error: { code: folderRefusal.code, message: "The operation could not be completed.", detail: folderRefusal.message, retryable: false },
      },
    });
    await openIndicator("This Agent already has another Skill with the same name.");
    const refusal = await screen.findByText(/^The library version cannot replace this folder/);
    expect(refusal.textContent).toBe(
      "The library version cannot replace this folder: it holds a symbolic link or special file the library cannot keep. Remove it and reopen, or keep the existing Skill. (alpha/shared)",
    );
    expect(refusal.closest(".agent-conflict-slot")?.querySelector(".agent-conflict-reserved")).toBeTruthy();
    expect(screen.queryByRole("button", { name: /Use library Skill/ })).toBeNull();
    expect(screen.getByRole("link", { name: /Keep existing Skill in Discover/ }).getAttribute("href")).toBe("#discover?candidate=item%207");
    expect(screen.queryByRole("alert")).toBeNull();
    expect(sent("resolve_agent_conflict")).toEqual([]);

    // The comparison is refused for the same reason, and says so rather than only "try again".
    const details = document.querySelector(".content-comparison") as HTMLDetailsElement;
    details.open = true;
    const failed = await screen.findByRole("alert");
    expect(failed.textContent).toContain("Could not read complete content. Try again.");
    expect(failed.querySelector(".content-comparison-reason")?.textContent).toBe(refusal.textContent);
    expect(sent("compare_agent_content")).toEqual([{ centerId: "alpha", agentId: "codex" }]);
  });

  it("reports a relation that changed since the snapshot, and reloads the new choices", async () => {
    const { sent } = renderWith("same", { preview_agent_conflict: preview() });
    await openIndicator("The Agent location and library contain the same Skill content.");
    expect(await screen.findByText("The Agent location has changed. Check it again before continuing.")).toBeTruthy();
    expect(screen.queryByRole("button", { name: /Use library Skill/ })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Reload conflict choices" }));
    expect(await screen.findByRole("button", { name: /Use library Skill/ })).toBeTruthy();
    expect(sent("preview_agent_conflict")).toEqual([
      { centerId: "alpha", agentId: "codex" },
      { centerId: "alpha", agentId: "codex" },
    ]);
  });

  it("keeps one request id for a choice within an opening, and drops the preview when it is stale", async () => {
    const { sent } = renderWith("different", {
      preview_agent_conflict: preview(),
      resolve_agent_conflict: { results: [{ error: refusal("busy") }, { error: refusal("preview_stale") }] },
    });
    await openIndicator("This Agent already has another Skill with the same name.");
    fireEvent.click(await screen.findByRole("button", { name: /Use library Skill/ }));
    expect(await screen.findByText("Another change is in progress. Try again shortly.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: /Use library Skill/ }));
    expect(await screen.findByText("Content or state changed. Review and confirm again.")).toBeTruthy();
    expect(screen.queryByRole("button", { name: /Use library Skill/ })).toBeNull();
    const [first, second] = sent("resolve_agent_conflict");
    expect(first).toEqual({
      request: { centerId: "alpha", agentId: "codex", candidateItemId: "item 7", choice: "use_center", previewToken: "use-token", requestId: expect.any(String) },
    });
    expect(second).toEqual(first);
  });

  it("closes after the library version replaced the folder", async () => {
    const { fake, sent } = renderWith("same", {
      preview_agent_conflict: preview({ relation: "same" }),
      resolve_agent_conflict: { result: { operationId: "r", affected: ["alpha"], value: null } },
    });
    await openIndicator("The Agent location and library contain the same Skill content.");
    fake.setAnswer("skills_snapshot", { result: twoAgentSnapshot([application("disabled"), application("enabled")]) });
    fireEvent.click(await screen.findByRole("button", { name: /Use library Skill/ }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect((screen.getByRole("switch", { name: "alpha for Codex" }) as HTMLElement).getAttribute("aria-checked")).toBe("true");
    expect(sent("resolve_agent_conflict").length).toBe(1);
  });
});
