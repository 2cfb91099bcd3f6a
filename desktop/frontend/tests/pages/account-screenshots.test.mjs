// Screenshots of the account trigger, panel and login dialog, the Cloud sync page and its dialogs,
// and the backup dialogs, in both languages, for people to look at.
import { after, before, describe, it } from "node:test";
import { launchBrowser, openPage, screenshot, serve } from "./runner.mjs";
import { assertClean } from "./shellScenario.mjs";
import {
  accountScenario,
  activity,
  conflictA,
  conflictB,
  error,
  membership,
  now,
  reviewPreview,
  signedIn,
  signedOut,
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

const day = 86_400_000;
const reviewStatus = (state) => activity({ lastAttemptAt: Math.floor(now / 1000) + 5, report: { state } });
const expired = signedIn({
  membership: membership({
    expiresAtUnixMillis: now - 2 * day,
    cloudDeletionAtUnixMillis: now + 5 * day,
    notice: "cloud_deletion_week",
    automaticFailure: "mock_payment_failed",
  }),
});

describe("Account screenshots", { skip }, () => {
  for (const language of ["zh-CN", "en"]) {
    it(`in ${language}`, async () => {
      const shoot = async (state, path, overrides, act) => {
        const scenario = accountScenario({ language, ...overrides });
        const opened = await openPage(browser, server, path, { scenario, reducedMotion: "reduce", locale: language, viewport: { width: 1280, height: 860 } });
        try {
          const { page } = opened;
          await page.locator(".account-trigger:not([disabled])").waitFor();
          await act(page);
          await screenshot(page, "account", state, language);
          await assertClean(opened);
        } finally {
          await opened.close();
        }
      };
      const openTrigger = async (page) => {
        await page.locator(".account-trigger").click();
        await page.locator(".account-panel, .login-dialog").first().waitFor();
      };
      const waitFor = (selector) => async (page) => {
        await page.locator(selector).first().waitFor();
      };

      await shoot("login-start", "/#discover", { view: signedOut(), login_account: { pending: true } }, async (page) => {
        await page.locator(".account-trigger").click();
        await page.locator(".login-dialog").waitFor();
      });
      await shoot("login-waiting", "/#discover", { view: waiting(), login_account: { pending: true } }, openTrigger);
      await shoot("login-browser-error", "/#discover", { view: waiting({ browserError: "browser_unavailable" }) }, openTrigger);
      await shoot("login-credentials-damaged", "/#discover", { account_view: error("account_credentials_invalid") }, async (page) => {
        await openTrigger(page);
        await page.locator(".credential-reset button").first().click();
      });
      await shoot("panel-active", "/#discover", {}, openTrigger);
      await shoot("panel-expired", "/#discover", { view: expired }, openTrigger);
      await shoot("panel-unverified", "/#discover", { recheck_account: error("account_service_unavailable") }, openTrigger);

      await shoot("cloud-signed-out", "/#cloud-sync", { view: signedOut() }, waitFor(".account-section"));
      await shoot("cloud-confirmed", "/#cloud-sync", { status: reviewStatus("confirmed") }, waitFor(".cloud-history .history-version-row"));
      await shoot(
        "cloud-blocked",
        "/#cloud-sync",
        { status: activity({ problem: { code: "snapshot_sync_capacity_exceeded", retryable: false }, consecutiveFailures: 1 }) },
        waitFor(".account-background-status [role=alert]"),
      );
      await shoot("cloud-expired", "/#cloud-sync", { view: expired }, waitFor(".cloud-history"));
      await shoot("cloud-review-entry", "/#cloud-sync", { status: reviewStatus("conflicts") }, waitFor(".backup-actions"));
      await shoot(
        "review-dialog",
        "/#cloud-sync",
        { status: reviewStatus("apply_required"), preview_account_sync_review: { result: reviewPreview() } },
        async (page) => {
          await page.locator(".backup-actions button").last().click();
          await page.locator(".cloud-review-dialog .backup-review").waitFor();
          await page.locator("input[name=cloud-restore-protection][value=localBackup]").check();
        },
      );
      await shoot("history", "/#cloud-sync", {}, async (page) => {
        await page.locator(".history-version-row").nth(1).locator("button").click();
        await page.locator(".history-inline-preview").waitFor();
      });
      await shoot(
        "conflict-dialog",
        "/#cloud-sync",
        {
          status: reviewStatus("conflicts"),
          preview_account_sync_conflicts: { result: { conflicts: [conflictA, conflictB], decisions: [], impact: null, confirmation: "c-1" } },
        },
        async (page) => {
          await page.locator(".backup-actions button").first().click();
          await page.locator(".sync-conflict-card").first().waitFor();
        },
      );
      await shoot(
        "export-error",
        "/#settings",
        { "plugin:dialog|open": { result: "/home/u/backups" }, export_account_backup: error("snapshot_export_destination_exists") },
        async (page) => {
          await page.locator(".backup-section .backup-actions button").first().click();
          await page.locator(".backup-dialog .backup-location button").click();
          await page.locator(".backup-dialog .dialog-actions .button.primary").click();
          await page.locator(".backup-feedback.is-error").waitFor();
        },
      );
      await shoot("export-done", "/#settings", { "plugin:dialog|open": { result: "/home/u/backups" }, export_account_backup: { result: {} } }, async (page) => {
        await page.locator(".backup-section .backup-actions button").first().click();
        await page.locator(".backup-dialog .backup-location button").click();
        await page.locator(".backup-dialog .dialog-actions .button.primary").click();
        await page.locator(".backup-section [role=status]").waitFor();
      });
      const importTo = (result) => ({
        "plugin:dialog|open": { result: "/home/u/backups/Orvane-backup" },
        preview_account_backup: { result: reviewPreview("import-1") },
        import_account_backup: result,
      });
      const runImport = async (page) => {
        await page.locator(".backup-section .backup-actions button").last().click();
        await page.locator(".backup-dialog .backup-source button").first().click();
        await page.locator(".backup-dialog .backup-review").waitFor();
        await page.locator("input[name=backup-protection][value=directOverwrite]").check();
        await page.locator(".backup-dialog .dialog-actions .button.primary").click();
        await page.locator(".backup-dialog .backup-feedback").waitFor();
      };
      await shoot("import-preview", "/#settings", importTo({ pending: true }), async (page) => {
        await page.locator(".backup-section .backup-actions button").last().click();
        await page.locator(".backup-dialog .backup-source button").first().click();
        await page.locator(".backup-dialog .backup-review").waitFor();
      });
      await shoot(
        "import-result",
        "/#settings",
        importTo({
          result: {
            cleanupPending: true,
            deviceProblems: [{ agentId: "codex", objectKind: "skill", objectKey: "Writer", code: "target_occupied" }],
            sourceProblems: [{ sourceKey: "src-git" }],
            presentationProblem: null,
            protection: { type: "localBackup", destination: "/home/u/Orvane-before-import" },
          },
        }),
        runImport,
      );
      await shoot("import-error", "/#settings", importTo(error("snapshot_import_stale")), runImport);
    });
  }
});
