import { fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { I18nextProvider } from "react-i18next";
import { describe, expect, it } from "vitest";
import { changeLanguage, texts } from "../../src/i18n/store";
import { BackupSection } from "../../src/backup/BackupSection";
import { installFakeBridge, type FakeAnswer } from "../harness/fakeBridge";
import { failure } from "./accountFixtures";

const source = (key: string, type = "homeRelative", extra: Record<string, unknown> = {}) => ({
  sourceKey: key,
  name: `Source ${key}`,
  locator: type === "remote" ? { type, address: "https://git.example/r.git" } : { type, path: `~/src/${key}` },
  problemCode: null,
  ...extra,
});
const preview = (confirmation: string, extra: Record<string, unknown> = {}) => ({
  confirmation,
  targetFiles: 7,
  changes: [{ kind: "skill", key: "s1", action: "add", beforeName: null, afterName: "Writer" }],
  sources: [source("a"), source("r", "remote", { problemCode: "provider_missing" })],
  ...extra,
});

function renderSection(scenario: Record<string, FakeAnswer>) {
  const fake = installFakeBridge(window, scenario);
  render(
    <I18nextProvider i18n={texts}>
      <BackupSection />
    </I18nextProvider>,
  );
  return fake;
}

const sent = (fake: ReturnType<typeof installFakeBridge>, command: string) =>
  fake.calls.filter((call) => call.command === command).map((call) => call.args);

const importDialog = () => within(screen.getByRole("dialog", { name: "Import backup" }));
const confirm = () => importDialog().getByRole("button", { name: "Confirm import" }) as HTMLButtonElement;

describe("backup import", () => {
  it("maps a source without previewing, empties mappings for another backup, and imports with the protection", async () => {
    const fake = renderSection({
      "plugin:dialog|open": { results: [{ result: "/backups/one" }, { result: "/home/u/notes" }, { result: "/backups/two" }] },
      preview_account_backup: { results: [{ result: preview("p-1") }, { result: preview("p-2") }, { result: preview("p-3", { changes: [] }) }] },
      import_account_backup: { result: { cleanupPending: false, deviceProblems: [], sourceProblems: [], presentationProblem: null, protection: { type: "directOverwrite" } } },
    });
    fireEvent.click(screen.getByRole("button", { name: "Import backup" }));
    fireEvent.click(importDialog().getByRole("button", { name: "Choose backup folder" }));
    await importDialog().findByText("The backup contains 7 files.");
    importDialog().getByText("The saved source and library content will be retained. Source access still requires a location or its extension.");
    // Only the home-relative source can be located here.
    expect(importDialog().getAllByRole("button", { name: "Choose local location" })).toHaveLength(1);

    fireEvent.click(importDialog().getByRole("button", { name: "Choose local location" }));
    await importDialog().findByText("/home/u/notes");
    importDialog().getByText("Preview the current backup and source locations again.");
    fireEvent.click(importDialog().getByLabelText("Overwrite directly without backing up existing state"));
    expect(confirm().disabled).toBe(true);
    expect(sent(fake, "preview_account_backup")).toHaveLength(1);
    fireEvent.click(importDialog().getByRole("button", { name: "Preview again" }));
    await waitFor(() => expect(confirm().disabled).toBe(false));
    expect(sent(fake, "preview_account_backup")[1]).toEqual({ source: "/backups/one", mappings: { a: "/home/u/notes" } });

    fireEvent.click(importDialog().getByRole("button", { name: "Choose backup folder" }));
    await importDialog().findByText("No content or settings change.");
    expect(sent(fake, "preview_account_backup")[2]).toEqual({ source: "/backups/two", mappings: {} });
    fireEvent.click(confirm());
    await importDialog().findByText("Content and portable settings were imported.");
    expect(sent(fake, "import_account_backup")[0]).toEqual({
      request: { source: "/backups/two", mappings: {}, confirmation: "p-3", protection: { type: "directOverwrite" } },
    });
  });

  it("asks for a location only for the sources this machine could not place", async () => {
    renderSection({
      "plugin:dialog|open": { result: "/backups/one" },
      preview_account_backup: {
        result: preview("p-1", {
          sources: [
            source("agent", "homeRelative", { suggestedLocation: "/home/u/.claude/skills" }),
            source("kept", "originalAbsolute", { suggestedLocation: "/srv/skills" }),
            source("moved"),
          ],
        }),
      },
    });
    fireEvent.click(screen.getByRole("button", { name: "Import backup" }));
    fireEvent.click(importDialog().getByRole("button", { name: "Choose backup folder" }));
    await importDialog().findByText("/home/u/.claude/skills");
    importDialog().getByText("/srv/skills");
    const asks = importDialog().getAllByRole("button", { name: "Choose local location" });
    expect(asks).toHaveLength(1);
    expect(asks[0]!.closest("li")?.textContent).toContain("Source moved");
  });

  it("names the backup's file a refused preview found at fault", async () => {
    const detail = "snapshot/library/skills/alpha/content/SKILL.md: its size or SHA-256 differs from export.json";
    renderSection({
      "plugin:dialog|open": { result: "/backups/one" },
      preview_account_backup: {
        error: failure("snapshot_backup_invalid", { detail_code: "export_checksum_mismatch", detail }),
      },
    });
    fireEvent.click(screen.getByRole("button", { name: "Import backup" }));
    fireEvent.click(importDialog().getByRole("button", { name: "Choose backup folder" }));
    await importDialog().findByText(`The backup is incomplete, changed or unsupported. Choose a complete backup. (${detail})`);
  });

  it("keeps import disabled after a stale refusal until the preview is refreshed, and says where the backup went", async () => {
    const fake = renderSection({
      "plugin:dialog|open": { results: [{ result: "/backups/one" }, { result: "/home/u/safe" }] },
      preview_account_backup: { results: [{ result: preview("p-1") }, { result: preview("p-2") }] },
      import_account_backup: {
        results: [
          { error: failure("snapshot_import_stale") },
          {
            result: {
              cleanupPending: true,
              deviceProblems: [{ agentId: "codex", objectKind: "skill", objectKey: "Writer", code: "x" }],
              sourceProblems: [],
              presentationProblem: null,
              protection: { type: "localBackup", destination: "/home/u/safe/Orvane-before-import" },
            },
          },
        ],
      },
    });
    fireEvent.click(screen.getByRole("button", { name: "Import backup" }));
    fireEvent.click(importDialog().getByRole("button", { name: "Choose backup folder" }));
    await importDialog().findByText("The backup contains 7 files.");
    fireEvent.click(importDialog().getByLabelText("Save existing local state to a local folder first"));
    expect(confirm().disabled).toBe(true);
    fireEvent.click(importDialog().getByRole("button", { name: "Choose location" }));
    await waitFor(() => expect(confirm().disabled).toBe(false));
    fireEvent.click(confirm());
    await importDialog().findByText("Local state changed. Refresh the preview; newer changes will not be overwritten by an old preview.");
    expect(confirm().disabled).toBe(true);
    fireEvent.click(importDialog().getByRole("button", { name: "Preview again" }));
    await waitFor(() => expect(confirm().disabled).toBe(false));
    fireEvent.click(confirm());
    await importDialog().findByText("Content and portable settings were saved. Some device actions still need attention.");
    importDialog().getByText("/home/u/safe/Orvane-before-import");
    importDialog().getByText("“Writer” was saved. Its application to codex still needs attention.");
    expect(sent(fake, "import_account_backup")[1]).toEqual({
      request: {
        source: "/backups/one",
        mappings: {},
        confirmation: "p-2",
        protection: { type: "localBackup", folder: { parent: "/home/u/safe", name: "Orvane-before-import" } },
      },
    });
  });
});

describe("what an import leaves on this device", () => {
  const blocked = preview("p-1", {
    deviceProblems: [
      { agentId: "openclaw", objectKind: "skill", objectKey: "gamma", code: "agent_unavailable", path: "/home/u/.openclaw/skills/gamma" },
      { agentId: "codex", objectKind: "skill", objectKey: "beta", code: "target_occupied", path: "/home/u/.codex/skills/beta" },
    ],
  });
  const rescanned = {
    cleanupPending: false,
    deviceProblems: [],
    sourceProblems: [],
    presentationProblem: null,
    protection: { type: "directOverwrite" },
    sourceRescan: {
      scanned: ["s-here"],
      required: [
        { sourceId: "s-gone", name: "notes", locator: "/home/u/notes", cause: "folder_missing", reason: "the folder does not exist" },
        { sourceId: "s-repo", name: "team", locator: "https://git.example/team.git", cause: "scan_needed", reason: "scan it" },
      ],
    },
  };
  it.each([
    {
      language: "en" as const,
      title: "Blocked on this device",
      problems: [
        "Codex: “beta” cannot be linked, a folder that is not managed is in its place: /home/u/.codex/skills/beta",
        "OpenClaw: “gamma” cannot be applied on this device (agent_unavailable): /home/u/.openclaw/skills/gamma",
      ],
      scanned: "1 source was scanned again.",
      required: "2 sources need a scan before their candidates show again:",
      gone: "notes – its folder is not on this device. Put it back, or remove the source and add the folder where it is now: /home/u/notes",
    },
    {
      language: "zh-CN" as const,
      title: "本机受阻",
      problems: [
        "Codex：无法链接“beta”，其位置已有非托管的文件夹： /home/u/.codex/skills/beta",
        "OpenClaw：无法在本机应用“gamma”（agent_unavailable）： /home/u/.openclaw/skills/gamma",
      ],
      scanned: "已重新扫描 1 个来源。",
      required: "2 个来源需要扫描后才会再次显示候选：",
      gone: "notes —— 本机没有它的文件夹。请放回原处，或移除该来源后添加文件夹的新位置： /home/u/notes",
    },
  ])("names the blocked entries in the preview and the sources still to scan after it ($language)", async (want) => {
    await changeLanguage(want.language);
    try {
      renderSection({
        "plugin:dialog|open": { result: "/backups/one" },
        preview_account_backup: { result: blocked },
        import_account_backup: { result: rescanned },
      });
      const importName = want.language === "en" ? "Import backup" : "从备份导入";
      fireEvent.click(screen.getByRole("button", { name: importName }));
      const dialog = within(screen.getByRole("dialog", { name: importName }));
      fireEvent.click(dialog.getByRole("button", { name: want.language === "en" ? "Choose backup folder" : "选择备份文件夹" }));
      const problems = await dialog.findByRole("alert");
      within(problems).getByRole("heading", { name: want.title });
      // In the agents' one order, each naming its agent, skill and path.
      expect(within(problems).getAllByRole("listitem").map((item) => item.textContent)).toEqual(want.problems);

      fireEvent.click(dialog.getByLabelText(want.language === "en" ? "Overwrite directly without backing up existing state" : "直接覆盖，不建立原状态备份"));
      fireEvent.click(dialog.getByRole("button", { name: want.language === "en" ? "Confirm import" : "确认导入" }));
      await dialog.findByText(want.scanned);
      dialog.getByText(want.required);
      const gone = dialog.getByText("/home/u/notes").closest("li")!;
      expect(gone.textContent).toBe(want.gone);
      expect(gone.dataset.cause).toBe("folder_missing");
    } finally {
      await changeLanguage("en");
    }
  });
});

describe("backup export", () => {
  it("sends the name untrimmed, refuses a blank one, and lists unsaved skills after a refusal", async () => {
    const fake = renderSection({
      "plugin:dialog|open": { result: "/home/u/backups" },
      export_account_backup: { results: [{ error: failure("snapshot_content_not_saved") }, { result: { ok: true } }] },
      skills_snapshot: { result: { agents: [], skills: [{ id: "s1" }, { id: "s2" }, { id: "s3" }] } },
      skill_detail: (args) =>
        ({ s1: { id: "s1", name: "Writer", contentHealth: "modified" }, s2: { id: "s2", name: "Reader", contentHealth: "ready" }, s3: { id: "s3", name: "Lost", contentHealth: "missing" } })[
          args.centerId as string
        ],
      save_skill_local_content: { result: null },
    });
    fireEvent.click(screen.getByRole("button", { name: "Export backup" }));
    const dialog = within(screen.getByRole("dialog", { name: "Export backup" }));
    const exportButton = dialog.getByRole("button", { name: "Export backup" }) as HTMLButtonElement;
    expect(exportButton.disabled).toBe(true);
    fireEvent.click(dialog.getByRole("button", { name: "Choose location" }));
    await dialog.findByText("/home/u/backups");
    const name = dialog.getByRole("textbox");
    fireEvent.change(name, { target: { value: "   " } });
    expect(exportButton.disabled).toBe(true);
    fireEvent.change(name, { target: { value: " Monday" } });
    fireEvent.click(exportButton);
    await dialog.findByText("Save external library changes before exporting a complete backup.");
    expect(sent(fake, "export_account_backup")[0]).toEqual({ folder: { parent: "/home/u/backups", name: " Monday" } });
    const link = await dialog.findByRole("link", { name: "Writer" });
    expect(link.getAttribute("href")).toBe("#skills?view=s1");
    dialog.getByText("Library content is missing or unreadable. Repair it first.");
    expect(dialog.queryByRole("link", { name: "Reader" })).toBeNull();
    fireEvent.click(dialog.getByRole("button", { name: "Save current content" }));
    await waitFor(() => expect(sent(fake, "save_skill_local_content")).toEqual([{ centerId: "s1" }]));
    fireEvent.click(exportButton);
    await screen.findByText("The complete backup was saved.");
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});
