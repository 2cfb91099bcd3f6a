// The account trigger, the Cloud sync page and the backup dialogs in the product build, driven
// through the fake bridge.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { launchBrowser, openPage, serve } from "./runner.mjs";
import { assertClean, calls } from "./shellScenario.mjs";
import {
  accountScenario,
  activity,
  conflictA,
  conflictB,
  error,
  historyPreview,
  impact,
  now,
  receipt,
  reviewPreview,
  signedIn,
  signedOut,
  versions,
  waiting,
} from "./accountScenario.mjs";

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

async function withPage(path, scenario, check) {
  const opened = await openPage(browser, server, path, { scenario, reducedMotion: "reduce" });
  try {
    await opened.page.locator(".account-trigger:not([disabled])").waitFor();
    await check(opened.page);
    await assertClean(opened);
  } finally {
    await opened.close();
  }
}

const setAnswer = (page, command, answer) =>
  page.evaluate(([name, value]) => window.__fakeBridge.setAnswer(name, value), [command, answer]);
const release = (page, command, answer) =>
  page.evaluate(([name, value]) => window.__fakeBridge.release(name, value), [command, answer]);
const invalidate = (page) => page.evaluate(() => window.__fakeBridge.emit("account://invalidated", "account_view"));
const waitCalls = (page, command, count) =>
  page.waitForFunction(
    ([name, wanted]) => window.__fakeBridge.calls.filter((call) => call.command === name).length >= wanted,
    [command, count],
  );
const reviewStatus = (state) => activity({ lastAttemptAt: Math.floor(now / 1000) + 5, report: { state } });

describe("Account", { skip }, () => {
  it("signs in through the browser: waiting, a browser that failed, copying the link, cancelling", async () => {
    const scenario = accountScenario({ view: signedOut(), login_account: { held: true }, cancel_account_login: { result: true } });
    await withPage("/#discover", scenario, async (page) => {
      await page.context().grantPermissions(["clipboard-read", "clipboard-write"], { origin: server.origin });
      await page.locator(".account-trigger").click();
      await waitCalls(page, "login_account", 1);
      assert.deepEqual((await calls(page, "login_account"))[0].args, { deviceName: null, language: "en" });
      await setAnswer(page, "account_view", { result: waiting() });
      await invalidate(page);
      const dialog = page.getByRole("dialog", { name: "Complete sign-in in your browser" });
      await dialog.getByText("Waiting for authorization").waitFor();
      await setAnswer(page, "account_view", { result: waiting({ browserError: "browser_unavailable" }) });
      await invalidate(page);
      const failed = page.getByRole("dialog", { name: "Browser could not open" });
      await failed.getByText("The system browser could not be opened.", { exact: false }).waitFor();
      await failed.getByRole("button", { name: "Copy sign-in link" }).click();
      await failed.getByText("Sign-in link copied.").waitFor();
      assert.equal(await page.evaluate(() => navigator.clipboard.readText()), "https://accounts.example/device?code=AB12");
      await failed.getByRole("button", { name: "Cancel sign-in" }).click();
      await waitCalls(page, "cancel_account_login", 1);
      await setAnswer(page, "account_view", { result: signedOut() });
      await release(page, "login_account", error("account_login_cancelled"));
      await failed.waitFor({ state: "detached" });
      await page.locator(".sidebar-account [role=status]").getByText("Sign-in cancelled.").waitFor();
    });
  });

  it("signs in, opens the panel and signs out", async () => {
    const scenario = accountScenario({
      view: signedOut(),
      login_account: { held: true },
      logout_account: { result: { serverProblem: null } },
    });
    await withPage("/#discover", scenario, async (page) => {
      await page.locator(".account-trigger").click();
      await waitCalls(page, "login_account", 1);
      await setAnswer(page, "account_view", { result: signedIn() });
      await release(page, "login_account", { result: signedIn().session });
      await page.locator(".account-trigger").getByText("Ada Lovelace").waitFor();
      await page.getByRole("dialog").waitFor({ state: "detached" });
      await page.locator(".account-trigger").click();
      const panel = page.getByRole("dialog", { name: "Account" });
      await panel.getByText("Up to 3 devices").waitFor();
      await setAnswer(page, "account_view", { result: signedOut() });
      await panel.getByRole("button", { name: "Sign out" }).click();
      await panel.waitFor({ state: "detached" });
      await page.locator(".account-trigger").getByText("Sign in").waitFor();
      await page.locator(".sidebar-account [role=status]").getByText("Signed out on this device.", { exact: false }).waitFor();
    });
  });

  it("synchronises now and shows the confirmed outcome", async () => {
    const scenario = accountScenario({ synchronize_account: { result: { report: { state: "confirmed" }, presentationProblem: null } } });
    await withPage("/#cloud-sync", scenario, async (page) => {
      await page.getByRole("button", { name: "Synchronize now" }).click();
      await page.locator(".cloud-sync-outcomes").getByText("Complete state synchronized and confirmed by the cloud.").waitFor();
      await page.getByRole("heading", { name: "Last synchronization confirmed" }).waitFor();
      assert.equal((await calls(page, "synchronize_account")).length, 1);
    });
  });

  for (const [protection, label, expected] of [
    ["cloudVersion", "Save as a cloud synchronization version", { type: "cloudVersion" }],
    ["localBackup", "Save existing local state to a local folder first", { type: "localBackup", folder: { parent: "/home/u/safe", name: "Before-cloud-restore" } }],
    ["directOverwrite", "Overwrite directly without backing up existing state", { type: "directOverwrite" }],
  ]) {
    it(`reviews and applies cloud state with ${protection}`, async () => {
      const scenario = accountScenario({
        status: reviewStatus("apply_required"),
        preview_account_sync_review: { result: reviewPreview() },
        apply_account_sync_review: { result: receipt },
        "plugin:dialog|open": { result: "/home/u/safe" },
      });
      await withPage("/#cloud-sync", scenario, async (page) => {
        await page.getByRole("button", { name: "Review cloud state" }).click();
        const dialog = page.getByRole("dialog", { name: "Review cloud state" });
        await dialog.getByText("The backup contains 12 files.").waitFor();
        await dialog.getByLabel(label, { exact: false }).check();
        if (protection === "localBackup") {
          await dialog.getByRole("button", { name: "Choose location" }).click();
          await dialog.getByText("/home/u/safe").waitFor();
        }
        await dialog.getByRole("checkbox").check();
        await dialog.getByRole("button", { name: "Apply cloud state" }).click();
        await dialog.waitFor({ state: "detached" });
        await page.locator(".cloud-sync-outcomes").getByText("Cloud content and settings applied. Complete state synchronized.").waitFor();
        const [apply] = await calls(page, "apply_account_sync_review");
        assert.deepEqual(apply.args, { request: { confirmation: "token-1", mappings: {}, protection: expected } });
      });
    });
  }

  it("restores a retained version", async () => {
    const scenario = accountScenario({
      preview_account_history_restore: { result: historyPreview },
      apply_account_history_restore: { result: receipt },
    });
    await withPage("/#cloud-sync", scenario, async (page) => {
      const row = page.locator(".history-version-row").nth(1);
      await row.getByRole("button", { name: "View" }).click();
      await row.getByRole("button", { name: "Review restoration" }).click();
      const dialog = page.getByRole("dialog", { name: "Restore a retained version" });
      await dialog.getByText(versions[1].revision.slice(0, 12)).waitFor();
      await dialog.getByLabel("Save as a cloud synchronization version", { exact: false }).check();
      await dialog.getByRole("checkbox").check();
      await dialog.getByRole("button", { name: "Restore this version" }).click();
      await dialog.waitFor({ state: "detached" });
      await page.locator(".cloud-sync-outcomes").getByText("The historical state was published as a new synchronization version and applied locally.").waitFor();
      const [apply] = await calls(page, "apply_account_history_restore");
      assert.deepEqual(apply.args, {
        revision: versions[1].revision,
        request: { confirmation: "history-1", mappings: {}, protection: { type: "cloudVersion" } },
      });
      // Closing the review reloads the first page of the history.
      assert.equal((await calls(page, "account_history_page")).length >= 2, true);
    });
  });

  it("resolves two conflicts and applies the merged state", async () => {
    const scenario = accountScenario({
      status: reviewStatus("conflicts"),
      preview_account_sync_conflicts: {
        results: [
          { result: { conflicts: [conflictA, conflictB], decisions: [], impact: null, confirmation: "c-1" } },
          { result: { conflicts: [conflictB], decisions: [{ conflict: conflictA.conflict, value: conflictA.local, related: [] }], impact: null, confirmation: "c-2" } },
          { result: { conflicts: [], decisions: [], impact, confirmation: "c-3" } },
        ],
      },
      apply_account_sync_conflicts: { result: receipt },
    });
    await withPage("/#cloud-sync", scenario, async (page) => {
      await page.getByRole("button", { name: "Resolve synchronization conflicts" }).click();
      const dialog = page.getByRole("dialog", { name: "Resolve synchronization conflicts" });
      const first = dialog.locator(".sync-conflict-card", { hasText: "/description" });
      await first.getByRole("button", { name: "Use local value" }).click();
      await dialog.locator(".sync-conflict-final").getByText("Final applied value").waitFor();
      const second = dialog.locator(".sync-conflict-card", { hasText: "notes.md" });
      await second.getByRole("button", { name: "Edit this value" }).click();
      await second.getByRole("textbox").fill("one\ntwo\nthree\n");
      await second.getByLabel("Executable").check();
      await second.getByRole("button", { name: "Use edit and recheck" }).click();
      await dialog.getByText("Conflicts resolved. Review all content and settings changes.").waitFor();
      await dialog.getByRole("checkbox").check();
      await dialog.getByRole("button", { name: "Resolve and synchronize" }).click();
      await dialog.waitFor({ state: "detached" });
      await page.locator(".cloud-sync-outcomes").getByText("Synchronization conflicts resolved. Complete state synchronized.").waitFor();
      const [apply] = await calls(page, "apply_account_sync_conflicts");
      assert.deepEqual(apply.args, {
        request: {
          confirmation: "c-3",
          resolutions: [
            { conflict: conflictA.conflict, choice: { type: "local" } },
            { conflict: conflictB.conflict, choice: { type: "text", value: "one\ntwo\nthree\n", executable: true } },
          ],
          mappings: {},
        },
      });
    });
  });

  it("exports and imports backups from Settings", async () => {
    const scenario = accountScenario({
      "plugin:dialog|open": { results: [{ result: "/home/u/backups" }, { result: "/home/u/backups/Orvane-backup" }] },
      export_account_backup: { result: { files: 12 } },
      preview_account_backup: { result: reviewPreview("import-1") },
      import_account_backup: {
        result: { operationId: "op", targetDigest: "d", cleanupPending: false, deviceProblems: [], sourceProblems: [], presentationProblem: null, protection: { type: "directOverwrite" } },
      },
    });
    await withPage("/#settings", scenario, async (page) => {
      await page.getByRole("button", { name: "Export backup" }).click();
      const exporting = page.getByRole("dialog", { name: "Export backup" });
      await exporting.getByRole("button", { name: "Choose location" }).click();
      await exporting.getByText("/home/u/backups").waitFor();
      await exporting.getByRole("button", { name: "Export backup" }).click();
      await page.getByText("The complete backup was saved.").waitFor();
      assert.deepEqual((await calls(page, "export_account_backup"))[0].args, { folder: { parent: "/home/u/backups", name: "Orvane-backup" } });

      await page.getByRole("button", { name: "Import backup" }).click();
      const importing = page.getByRole("dialog", { name: "Import backup" });
      await importing.getByRole("button", { name: "Choose backup folder" }).click();
      await importing.getByText("The backup contains 12 files.").waitFor();
      await importing.getByLabel("Overwrite directly without backing up existing state").check();
      await importing.getByRole("button", { name: "Confirm import" }).click();
      await importing.getByText("Content and portable settings were imported.").waitFor();
      await importing.getByRole("button", { name: "Done" }).click();
      await importing.waitFor({ state: "detached" });
      assert.deepEqual((await calls(page, "import_account_backup"))[0].args, {
        request: { source: "/home/u/backups/Orvane-backup", mappings: {}, confirmation: "import-1", protection: { type: "directOverwrite" } },
      });
    });
  });
});
