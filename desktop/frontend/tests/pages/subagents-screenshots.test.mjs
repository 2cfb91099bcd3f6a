// Screenshots of the Subagents page in both languages, for people to look at.
import { after, before, describe, it } from "node:test";
import { launchBrowser, openPage, screenshot, serve } from "./runner.mjs";
import { assertClean } from "./shellScenario.mjs";
import { installation, previewFor, reviewer, subagentView, subagentsScenario, subagentsSnapshot } from "./subagentsScenario.mjs";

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

const shipper = subagentView("5f1e2d3c-4b5a-4968-8776-655443322110", "release-helper", {
  agentIds: ["claude-code", "codex"],
  memberKeys: ["release-notes", "test-plan"],
  rolePrompt: "You prepare releases.\nKeep notes short and list every breaking change first.",
  installations: [
    installation("claude-code", { installed: true, configurationState: "installed", diagnostics: ["subagent_claude_skills_preloaded", "subagent_native_load_unverified"] }),
    installation("codex", {
      installed: true,
      configurationState: "outdated",
      dependencyIssues: [{ nameKey: "test-plan", reasonCode: "skill_not_enabled" }],
      diagnostics: ["subagent_definition_outdated"],
    }),
    installation("openclaw", { diagnostics: ["subagent_native_setup_required"] }),
  ],
});
const cards = subagentsSnapshot([reviewer, shipper, subagentView("7a6b5c4d-3e2f-4011-9233-445566778899", "triage", { agentIds: ["openclaw"] })], {
  agentReferences: [],
});
const pendingRecord = {
  request: { requestId: "0f0e0d0c-0b0a-4908-8706-050403020100", action: { kind: "install", agentId: "codex", subagentId: shipper.subagent.id }, confirmation: "c1" },
  subagentIds: [shipper.subagent.id],
  agentIds: ["codex"],
};

describe("Subagents screenshots", { skip }, () => {
  for (const language of ["zh-CN", "en"]) {
    it(`in ${language}`, async () => {
      const shoot = async (state, { snapshot = cards, overrides = {}, viewport, storage } = {}, act = async () => undefined) => {
        const scenario = subagentsScenario({
          language,
          snapshot,
          preview_subagent: { result: previewFor(["claude-code", "codex"], shipper.subagent.id) },
          ...overrides,
        });
        const opened = await openPage(browser, server, "/#subagents", { scenario, reducedMotion: "reduce", locale: language, ...(viewport ? { viewport } : {}) });
        try {
          if (storage) {
            await opened.page.evaluate((items) => {
              for (const [key, value] of items) localStorage.setItem(key, value);
            }, storage);
            await opened.page.reload();
          }
          await opened.page.locator(".subagents-page .subagent-library").waitFor();
          await act(opened.page);
          await screenshot(opened.page, "subagents", state, language);
          await assertClean(opened);
        } finally {
          await opened.close();
        }
      };
      const openShipper = (page) => page.locator(`[data-subagent-id="${shipper.subagent.id}"] .subagent-name-link`).click();
      const editShipper = async (page) => {
        await openShipper(page);
        await page.locator(".subagent-detail-actions .button.primary").click();
        await page.locator("#subagent-description").fill("Prepares releases and their notes.");
        await page.locator(".subagent-members input[type=checkbox]").first().click();
        await page.locator(".subagent-changes summary").click();
      };

      await shoot("empty", { snapshot: subagentsSnapshot([]) });
      await shoot("cards");
      await shoot("detail", {}, openShipper);
      await shoot("editor-new", {}, async (page) => {
        await page.locator(".subagent-library-tools .button.primary").click();
        await page.locator("#subagent-name").fill("-bad name");
      });
      await shoot("editor-changes", {}, editShipper);
      await shoot("leave-dialog", {}, async (page) => {
        await editShipper(page);
        await page.locator(".nav-item[href='#settings']").click();
        await page.locator(".subagent-dialog").waitFor();
      });
      await shoot("delete-dialog", {}, async (page) => {
        await openShipper(page);
        await page.locator(".subagent-detail summary").click();
        await page.locator(".subagent-detail .subagent-menu-item.is-danger").click();
        await page.locator(".subagent-dialog .button.danger:not([disabled])").waitFor();
      });
      await shoot(
        "notices-recovery",
        {
          snapshot: subagentsSnapshot(cards.subagents, { storageIssues: [{ operationId: "x", kind: "subagent_install", state: "prepared" }] }),
          storage: [[`subagents.pending.v1:${pendingRecord.request.requestId}`, JSON.stringify(pendingRecord)]],
        },
        (page) => page.locator(".subagent-notice-card").first().waitFor(),
      );
      await shoot("narrow", { viewport: { width: 720, height: 900 } }, openShipper);
    });
  }
});
