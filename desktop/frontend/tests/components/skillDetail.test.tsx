import { fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { I18nextProvider } from "react-i18next";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installFakeBridge, type FakeAnswer } from "../harness/fakeBridge";
import { createAnalyticsClient, createAnalyticsStateStore, inertTransport } from "../../src/analytics";
import { backupApi } from "../../src/bridge/api";
import { texts } from "../../src/i18n/store";
import SkillsPage from "../../src/pages/skills/SkillsPage";
import { PageApisContext } from "../../src/shell/pageApis";
import { createUsageWrappers } from "../../src/shell/usageWrappers";
import { application, applied, codex, skillDetail, twoAgentSnapshot } from "./skillsFixtures";

function openDetail(detail: unknown, scenario: Record<string, FakeAnswer> = {}) {
  window.location.hash = "#skills?view=alpha";
  const fake = installFakeBridge(window, {
    skills_snapshot: { result: twoAgentSnapshot() },
    skill_application_operation: { result: null },
    skill_detail: { result: detail },
    ...scenario,
  });
  const analytics = createAnalyticsClient(inertTransport, createAnalyticsStateStore());
  render(
    <I18nextProvider i18n={texts}>
      <PageApisContext.Provider value={{ ...createUsageWrappers(analytics), backup: backupApi }}>
        <SkillsPage sourceCheckPolling={{ intervalMs: 1, maxReads: 3 }} />
      </PageApisContext.Provider>
    </I18nextProvider>,
  );
  const sent = (command: string) => fake.calls.filter((call) => call.command === command).map((call) => call.args);
  return { fake, sent };
}

const refusal = (code: string) => ({ code, message: code, retryable: false });
const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;
const section = async (heading: string) =>
  (await screen.findByRole("heading", { name: heading })).closest("section") as HTMLElement;
const removal = (impact: Record<string, unknown> = {}, extra: Record<string, unknown> = {}) => ({
  result: {
    impact: { name: "alpha", directAgentIds: ["codex", "gone"], versionCount: 2, managedEntryPaths: [], ...impact },
    confirmation: "remove-token",
    ...extra,
  },
});

beforeEach(() => window.localStorage.clear());
afterEach(() => {
  window.location.hash = "";
});

describe("the Skills page detail", () => {
  it("shows a skill without source and previews its removal", async () => {
    const { sent } = openDetail(skillDetail(), { preview_skill_removal: removal() });
    expect(await screen.findByRole("heading", { name: "alpha", level: 1 })).toBeTruthy();
    expect(document.activeElement).toBe(button("Back to Skills"));
    expect(screen.getByText("No associated source")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Check source" })).toBeNull();
    expect(screen.getByText("Content ID 0123456789ab")).toBeTruthy();
    fireEvent.click(button("Review removal impact"));
    expect(await screen.findByText("Source association: None")).toBeTruthy();
    expect(screen.getByText("Direct Agent relations: Codex, gone")).toBeTruthy();
    expect(button("Confirm removal").disabled).toBe(false);
    expect(sent("preview_skill_removal")).toEqual([{ centerId: "alpha" }]);
  });

  it("shows a short content id whole, and why a skill has no description", async () => {
    openDetail(skillDetail({ artifactHash: "abc123", description: null }));
    expect(await screen.findByText("Content ID abc123")).toBeTruthy();
    expect(screen.getByText(/^No description: SKILL.md has no readable "description" in its front matter/)).toBeTruthy();
  });

  it.each([
    ["a subagent reference", removal({ subagents: [{ subagentId: "sub 1", name: "Reviewer", agentIds: ["codex", "x"] }] }), "Edit subagent"],
    ["saved originals", removal({}, { originalContents: [{ id: "o1", centerId: "alpha", agentId: "codex", entryPath: "/p", createdAt: 1 }] }), null],
  ])("keeps Confirm removal disabled for %s", async (_case, preview, link) => {
    openDetail(skillDetail(), { preview_skill_removal: preview });
    fireEvent.click(await screen.findByRole("button", { name: "Review removal impact" }));
    await screen.findByText("Central Skill: alpha");
    expect(button("Confirm removal").disabled).toBe(true);
    if (link) {
      expect(screen.getByRole("link", { name: link }).getAttribute("href")).toBe("#subagents?edit=sub%201");
      expect(screen.getByText(/Installed in: Codex, x\./)).toBeTruthy();
    } else {
      expect(screen.getByText(/still holds saved Agent originals/)).toBeTruthy();
    }
  });

  it("removes the skill and returns to the library", async () => {
    const { sent } = openDetail(skillDetail(), { preview_skill_removal: removal(), remove_skill: { result: {} } });
    fireEvent.click(await screen.findByRole("button", { name: "Review removal impact" }));
    fireEvent.click(await screen.findByRole("button", { name: "Confirm removal" }));
    await waitFor(() => expect(screen.queryByRole("button", { name: "Back to Skills" })).toBeNull());
    expect(sent("remove_skill")).toEqual([{ centerId: "alpha", confirmation: "remove-token" }]);
    expect(window.location.hash).toBe("#skills");
  });

  it("disables Update when an update needs Git that is missing", async () => {
    openDetail(
      skillDetail({
        source: { state: "update_available", sourceId: "s", sourceName: "work", confirmation: "sync-token" },
        versions: { state: "unavailable", code: "git_unavailable", message: "git_unavailable" },
      }),
    );
    expect(await screen.findByText("Source update available")).toBeTruthy();
    expect(button("Update").disabled).toBe(true);
    expect(screen.getByText(/A recoverable version cannot be saved/)).toBeTruthy();
    expect(screen.getByText("Git is unavailable, so local versions are disabled.")).toBeTruthy();
  });

  it("saves local changes, then reports a source that was not applied", async () => {
    const { sent } = openDetail(
      skillDetail({ source: { state: "update_available", sourceId: "s", sourceName: "work", reasonCode: "source_sync_conflict" } }),
      {
        preview_source_conflict: {
          result: { saveCenterThenSyncConfirmation: "save-token", affectedCenters: [{ managedEntryPaths: ["/a", "/b"] }], gitAvailable: true },
        },
        sync_skill_source: { result: { centerSaved: true, sourceSynced: false } },
      },
    );
    expect(await screen.findByText(/Local changes detected/)).toBeTruthy();
    expect(await screen.findByText("Impact preview: 1 central Skill(s), 2 managed entry or entries.")).toBeTruthy();
    fireEvent.click(button("Update"));
    const dialog = await screen.findByRole("alertdialog");
    expect(within(dialog).getByText(/Save the current directory changes for “alpha” first/)).toBeTruthy();
    fireEvent.click(within(dialog).getByRole("button", { name: "Confirm update" }));
    expect(await screen.findByText("Center changes were safely saved, but the source has not been applied. Check the source and retry.")).toBeTruthy();
    expect(sent("sync_skill_source")).toEqual([{ centerId: "alpha", confirmation: "save-token" }]);
  });

  it("gives up a source check that is still running after its last read", async () => {
    const { sent } = openDetail(skillDetail({ source: { state: "unchanged", sourceId: "s", sourceName: "work" } }), {
      check_skill_source: { result: { operationId: "check-1", affected: [], value: null } },
      source_operation_status: { result: { id: "check-1", state: "running" } },
    });
    fireEvent.click(await screen.findByRole("button", { name: "Check source" }));
    expect(
      await screen.findByText("The source check could not be completed. Make sure the source is accessible, then check again."),
    ).toBeTruthy();
    expect(sent("source_operation_status").length).toBe(3);
    expect(button("Check source").disabled).toBe(false);
  });

  it("shows the first diagnostic of a failed check", async () => {
    openDetail(skillDetail({ source: { state: "unchanged", sourceId: "s", sourceName: "work" } }), {
      check_skill_source: { result: { operationId: "check-1" } },
      source_operation_status: { results: [{ result: { state: "running" } }, { result: { state: "failed", diagnostics: [{ code: "network" }] } }] },
    });
    fireEvent.click(await screen.findByRole("button", { name: "Check source" }));
    expect(await screen.findByText(/The remote source could not be reached/)).toBeTruthy();
  });

  it("retries a failed export to the same folder without asking, and asks again after Cancel", async () => {
    const original = { id: "o1", centerId: "alpha", agentId: "codex", entryPath: "/home/u/.codex/skills/alpha", createdAt: 1700000000 };
    const { sent } = openDetail(
      skillDetail({ applications: [applied(codex, application("enabled"))], originalContents: [original] }),
      {
        "plugin:dialog|save": { results: [{ result: "/home/u/alpha-original" }, { result: "/home/u/other" }] },
        export_agent_original: { error: refusal("original_export_destination_exists") },
      },
    );
    const originals = await section("Original Agent content");
    fireEvent.click(within(originals).getByRole("button", { name: "Save elsewhere" }));
    expect(await within(originals).findByText("The destination already exists. Choose a new folder name.")).toBeTruthy();
    fireEvent.click(within(originals).getByRole("button", { name: "Save elsewhere" }));
    await waitFor(() => expect(sent("export_agent_original").length).toBe(2));
    expect(sent("plugin:dialog|save")).toEqual([
      { options: { defaultPath: "alpha-original", title: "Choose a new folder name for the original content" } },
    ]);
    const [first, second] = sent("export_agent_original");
    expect(second).toEqual(first);
    expect(first).toEqual({ request: { centerId: "alpha", originalId: "o1", destination: "/home/u/alpha-original", requestId: expect.any(String) } });
    await within(originals).findByText("The destination already exists. Choose a new folder name.");
    fireEvent.click(within(originals).getByRole("button", { name: "Cancel" }));
    fireEvent.click(within(originals).getByRole("button", { name: "Save elsewhere" }));
    await waitFor(() => expect(sent("export_agent_original").length).toBe(3));
    expect(sent("plugin:dialog|save").length).toBe(2);
    expect((sent("export_agent_original")[2]!.request as { destination: string }).destination).toBe("/home/u/other");
  });

  it("restores an original after its preview", async () => {
    const original = { id: "o1", centerId: "alpha", agentId: "codex", entryPath: "/e", createdAt: 1700000000 };
    const { sent } = openDetail(
      skillDetail({ applications: [applied(codex, application("enabled"))], originalContents: [original] }),
      {
        preview_agent_original_restore: { result: { original, confirmation: "restore-token" } },
        restore_agent_original: { result: { operationId: "r", affected: ["alpha"], value: null } },
      },
    );
    const originals = await section("Original Agent content");
    fireEvent.click(within(originals).getByRole("button", { name: "Restore original content" }));
    fireEvent.click(await within(originals).findByRole("button", { name: "Confirm restore" }));
    await waitFor(() => expect(sent("restore_agent_original").length).toBe(1));
    expect(sent("restore_agent_original")[0]).toEqual({
      request: { centerId: "alpha", agentId: "codex", originalId: "o1", confirmation: "restore-token", requestId: expect.any(String) },
    });
    expect(sent("preview_agent_original_restore")).toEqual([{ centerId: "alpha", agentId: "codex", originalId: "o1" }]);
  });

  it("lists versions, restores one after confirming and shows a failure beside it", async () => {
    const versions = {
      state: "available",
      versions: [
        { id: "v2", reason: "source_sync", createdAt: 1700000100, current: true },
        { id: "v1", reason: "baseline", createdAt: 1700000000, current: false },
      ],
    };
    const { sent } = openDetail(skillDetail({ versions }), { restore_skill_version: { error: refusal("version_artifact_changed") } });
    const list = await section("Local versions");
    expect(within(list).getByText("Current")).toBeTruthy();
    expect(within(list).getAllByRole("button").length).toBe(1);
    fireEvent.click(within(list).getByRole("button", { name: "Restore version v1" }));
    expect(document.activeElement?.textContent).toBe("Cancel");
    fireEvent.click(within(list).getByRole("button", { name: "Confirm restore" }));
    const entry = (await within(list).findByText("The selected version content has been modified and cannot be restored.")).closest("li")!;
    expect(entry.getAttribute("data-version-id")).toBe("v1");
    expect(sent("restore_skill_version")).toEqual([{ centerId: "alpha", versionId: "v1" }]);
  });
});
