// The Subagents page in the product build, driven through the fake bridge.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { launchBrowser, openPage, serve } from "./runner.mjs";
import { assertClean, calls } from "./shellScenario.mjs";
import {
  answerChanges,
  previewFor,
  reviewer,
  setAnswer,
  setSnapshot,
  subagentView,
  subagentsScenario,
  subagentsSnapshot,
} from "./subagentsScenario.mjs";

const dist = process.env.ORVANE_FRONTEND_DIST;
const skip = !dist && "ORVANE_FRONTEND_DIST is not set";
let browser;
let server;

before(async () => {
  if (!dist) return;
  server = await serve(dist);
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.close();
});

async function withSubagents(scenario, check) {
  const opened = await openPage(browser, server, "/#subagents", { scenario, reducedMotion: "reduce" });
  try {
    await opened.page.locator(".subagents-page .subagent-library").waitFor();
    await check(opened.page);
    await assertClean(opened);
  } finally {
    await opened.close();
  }
}

const waitCalls = (page, command, count) =>
  page.waitForFunction(
    ([name, wanted]) => window.__fakeBridge.calls.filter((call) => call.command === name).length >= wanted,
    [command, count],
  );
const sentRequests = async (page) => (await calls(page, "command_subagent")).map((call) => call.args.request);

describe("Subagents", { skip }, () => {
  it("creates, edits, installs, uninstalls and deletes a subagent", async () => {
    await withSubagents(subagentsScenario(), async (page) => {
      await answerChanges(page);
      // Create.
      await page.getByRole("button", { name: "Create subagent" }).click();
      const editor = page.locator(".subagent-editor");
      await editor.getByLabel("Subagent name", { exact: true }).fill("release-helper");
      await editor.getByLabel("Usage description").fill("Prepares a release.");
      await editor.getByRole("checkbox", { name: /release-notes/ }).check();
      assert.equal(await editor.getByText("1 Skill selected").count(), 1);
      await editor.getByRole("button", { name: "Create subagent" }).click();
      await editor.waitFor({ state: "detached" });
      const [create] = await sentRequests(page);
      assert.deepEqual(Object.keys(create), ["requestId", "action", "confirmation"]);
      assert.deepEqual(create.action, {
        kind: "create",
        name: "release-helper",
        description: "Prepares a release.",
        rolePrompt: "",
        memberNames: ["release-notes"],
      });
      assert.equal(create.confirmation, null);
      assert.equal((await calls(page, "preview_subagent")).length, 0);
      await page.getByText("Subagent saved").waitFor();

      const created = subagentView(create.requestId, "release-helper", { memberKeys: ["release-notes"] });
      await setSnapshot(page, subagentsSnapshot([reviewer, created]));
      await page.getByRole("button", { name: "Dismiss notification" }).click();

      // Edit from the card menu.
      await page.evaluate(() => window.dispatchEvent(new Event("focus")));
      await page.getByRole("button", { name: "release-helper" }).waitFor();
      await setAnswer(page, "preview_subagent", { result: previewFor([], create.requestId, "save-token") });
      await page.locator(`[data-subagent-id="${create.requestId}"] summary`).click();
      await page.getByRole("button", { name: "Edit subagent" }).click();
      await editor.getByLabel("Role prompt").fill("Write short notes.");
      await editor.getByRole("checkbox", { name: /test-plan/ }).check();
      await editor.locator(".subagent-changes summary").click();
      await editor.getByText("Added: test-plan").waitFor();
      await editor.getByRole("button", { name: "Save subagent" }).click();
      await editor.waitFor({ state: "detached" });
      const save = (await sentRequests(page))[1];
      assert.deepEqual(save.action, {
        kind: "save",
        subagentId: create.requestId,
        revision: 1,
        name: "release-helper",
        description: created.subagent.description,
        rolePrompt: "Write short notes.",
        memberNames: ["release-notes", "test-plan"],
      });
      assert.equal(save.confirmation, "save-token");

      // Install into Codex, then uninstall.
      const installedView = subagentView(create.requestId, "release-helper", { agentIds: ["codex"], revision: 2, memberKeys: ["release-notes", "test-plan"] });
      await setSnapshot(page, subagentsSnapshot([reviewer, installedView]));
      await setAnswer(page, "preview_subagent", { result: previewFor(["codex"], create.requestId, "install-token") });
      await page.getByRole("button", { name: "release-helper" }).click();
      const codex = page.locator('.subagent-installation[data-agent-id="codex"]');
      await codex.getByRole("button", { name: "Install" }).click();
      await codex.getByText("Configuration installed").waitFor();
      await page.getByText("Configuration updated").first().waitFor();
      assert.deepEqual((await sentRequests(page))[2].action, { kind: "install", agentId: "codex", subagentId: create.requestId });

      await setSnapshot(page, subagentsSnapshot([reviewer, { ...installedView, agentIds: [], installations: installedView.installations.map((entry) => ({ ...entry, installed: false, configurationState: "not_installed" })) }]));
      await setAnswer(page, "preview_subagent", { result: previewFor(["codex"], create.requestId, "uninstall-token") });
      await codex.getByRole("button", { name: "Uninstall" }).click();
      await codex.getByRole("button", { name: "Install" }).waitFor();
      const uninstall = (await sentRequests(page))[3];
      assert.deepEqual(uninstall.action, { kind: "uninstall", agentId: "codex", subagentId: create.requestId });
      assert.equal(uninstall.confirmation, "uninstall-token");

      // Delete from the detail view, which returns to the library.
      await setAnswer(page, "preview_subagent", { result: previewFor([], create.requestId, "delete-token") });
      await page.locator(".subagent-detail summary").click();
      await page.locator(".subagent-detail").getByRole("button", { name: "Delete subagent" }).click();
      const dialog = page.getByRole("alertdialog", { name: "Delete “release-helper”?" });
      await setSnapshot(page, subagentsSnapshot([reviewer]));
      await dialog.getByRole("button", { name: "Delete subagent" }).click();
      await dialog.waitFor({ state: "detached" });
      await page.getByText("Subagent deleted").waitFor();
      await page.locator(".subagent-detail").waitFor({ state: "detached" });
      assert.equal(await page.getByRole("button", { name: "release-helper" }).count(), 0);
      const remove = (await sentRequests(page))[4];
      assert.deepEqual(remove, { requestId: remove.requestId, action: { kind: "delete", subagentId: create.requestId, revision: 2 }, confirmation: "delete-token" });
      assert.equal(await page.evaluate(() => Object.keys(localStorage).filter((key) => key.startsWith("subagents.pending.v1:")).length), 0);
    });
  });

  it("keeps an unconfirmed install across a reload, then settles it with Check and retry", async () => {
    const scenario = subagentsScenario({
      preview_subagent: { result: previewFor(["codex"], reviewer.subagent.id) },
      command_subagent: { error: { code: "internal", message: "lost", retryable: true } },
    });
    await withSubagents(scenario, async (page) => {
      // Closing the detail view gives focus back to the name that opened it.
      await page.getByRole("button", { name: "reviewer" }).click();
      await page.getByRole("button", { name: "Back to subagent library" }).click();
      await page.waitForFunction(() => document.activeElement?.classList.contains("subagent-name-link"));
      await page.getByRole("button", { name: "reviewer" }).click();
      await page.locator('.subagent-installation[data-agent-id="codex"]').getByRole("button", { name: "Install" }).click();
      const notice = page.getByRole("region", { name: "Unconfirmed operation" });
      await notice.getByText("The outcome is unconfirmed. Check its status first.").waitFor();
      const [first] = await sentRequests(page);

      await page.reload();
      await page.locator(".subagent-library").waitFor();
      await notice.getByText("The outcome is unconfirmed. Check its status first.").waitFor();
      await waitCalls(page, "subagent_operation", 1);
      assert.deepEqual((await calls(page, "subagent_operation"))[0].args, { operationId: first.requestId });

      await answerChanges(page);
      await notice.getByRole("button", { name: "Check and retry" }).click();
      await page.getByText("Configuration updated").waitFor();
      await notice.waitFor({ state: "detached" });
      const [again] = await sentRequests(page);
      assert.deepEqual(again, first);
    });
  });

  it("guards unsaved changes when another page is chosen and when the window is asked to quit", async () => {
    const scenario = subagentsScenario({
      preview_subagent: { result: previewFor([], reviewer.subagent.id) },
    });
    await withSubagents(scenario, async (page) => {
      await answerChanges(page);
      await page.getByRole("button", { name: "Create subagent" }).click();
      await page.getByLabel("Subagent name", { exact: true }).fill("draft-only");
      const leave = page.getByRole("alertdialog", { name: "Save your changes?" });

      await page.locator(".nav-item[href='#settings']").click();
      await leave.getByRole("button", { name: "Continue editing" }).click();
      await leave.waitFor({ state: "detached" });
      assert.equal(await page.evaluate(() => window.location.hash), "#subagents");
      assert.equal(await page.getByLabel("Subagent name", { exact: true }).inputValue(), "draft-only");

      await page.locator(".nav-item[href='#settings']").click();
      await leave.getByRole("button", { name: "Discard changes" }).click();
      await page.waitForFunction(() => window.location.hash === "#settings");
      await page.locator(".nav-item[href='#subagents']").click();
      await page.locator(".subagent-library:not([hidden])").waitFor();
      assert.equal(await page.locator(".subagent-editor").count(), 0);

      // A quit request: the held leave completes once the edit is saved.
      await page.locator(`[data-subagent-id="${reviewer.subagent.id}"] summary`).click();
      await page.getByRole("button", { name: "Edit subagent" }).click();
      await page.getByLabel("Usage description").fill("Reviews every change.");
      await page.evaluate(() => window.__fakeBridge.emit("navigation://leave-requested", "leave-1"));
      await leave.getByRole("button", { name: "Save subagent" }).click();
      await waitCalls(page, "complete_navigation_leave", 1);
      assert.deepEqual((await calls(page, "complete_navigation_leave"))[0].args, { requestId: "leave-1" });
      const [save] = await sentRequests(page);
      assert.equal(save.action.description, "Reviews every change.");
      assert.equal(await page.locator(".subagent-editor").count(), 0);
    });
  });
});
