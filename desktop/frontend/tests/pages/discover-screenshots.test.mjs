// Screenshots of the Discover page in both languages, for people to look at.
import { after, before, describe, it } from "node:test";
import { launchBrowser, openPage, screenshot, serve } from "./runner.mjs";
import { assertClean } from "./shellScenario.mjs";
import { defaultSources, discoverScenario, discoverySnapshot, runningRefresh } from "./discoverScenario.mjs";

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

const tabNames = {
  en: { agent: /^Skill directories/, local: /^Local path/, github: /^GitHub/ },
  "zh-CN": { agent: /^技能目录/, local: /^本地路径/, github: /^GitHub/ },
};

const withTranslation = discoverySnapshot(defaultSources(), {}, {
  descriptionTranslations: [
    { itemId: "review", sourceHash: "h", targetLanguage: "zh-CN", draftText: "在合并前审查变更。", agentId: "codex", revision: 1, stale: false },
  ],
});

describe("Discover screenshots", { skip }, () => {
  for (const language of ["zh-CN", "en"]) {
    it(`in ${language}`, async () => {
      const names = tabNames[language];
      const shoot = async (state, scenario, act, viewport) => {
        const opened = await openPage(browser, server, "/", { scenario, reducedMotion: "reduce", ...(viewport ? { viewport } : {}) });
        try {
          await opened.page.locator(".discovery-page").waitFor();
          await act(opened.page);
          await screenshot(opened.page, "discover", state, language);
          await assertClean(opened);
        } finally {
          await opened.close();
        }
      };
      const base = (overrides = {}) => discoverScenario({ language, ...overrides });
      const local = (page) => page.getByRole("tab", { name: names.local }).click();
      const expandWork = async (page) => {
        await local(page);
        await page.locator('[data-source-disclosure="work"]').click();
      };

      await shoot("empty", base({ snapshot: discoverySnapshot([]) }), (page) => page.locator(".source-list-empty").waitFor());
      for (const [state, name] of [["tab-agents", names.agent], ["tab-local", names.local], ["tab-github", names.github]]) {
        await shoot(state, base(), (page) => page.getByRole("tab", { name }).click());
      }
      await shoot("expanded", base(), expandWork);
      await shoot("running", base({ refresh_sources: { pending: true } }), async (page) => {
        await local(page);
        await page.evaluate((operation) => window.__fakeBridge.emit("discovery://progress", { operation, phase: "started" }), runningRefresh);
        await page.locator(".refresh-message").waitFor();
      });
      await shoot(
        "add-failures",
        base({ add_sources: { result: { succeeded: [{ index: 0 }], failed: [{ index: 1, error: { code: "network" } }] } } }),
        async (page) => {
          await page.getByRole("tab", { name: names.github }).click();
          await page.locator(".source-tool.is-primary + .source-tool, .source-tool").nth(1).click();
          await page.locator(".add-source-dialog textarea").fill("https://github.com/a/one\nhttps://github.com/a/two");
          await page.locator('.add-source-dialog button[type="submit"]').click();
          await page.locator(".add-source-failures").waitFor();
        },
      );
      await shoot(
        "removal-preview",
        base({
          preview_discovery_decisions: {
            result: {
              confirmation: "t",
              removals: [
                { itemId: "lint", centerId: "c1", name: "lint", sourceId: "codex-system", sourceLocation: "/etc/codex/skills", relativePath: "lint", decision: "ignored", references: { directAgentIds: ["claude-code", "codex"], subagents: [{ subagentId: "s", name: "Reviewer", agentIds: ["codex"] }] } },
              ],
            },
          },
        }),
        async (page) => {
          await page.locator('[data-source-disclosure="agent:codex"]').click();
          await page.locator('[data-testid="item-lint"] input[value="ignored"]').click({ force: true });
          await page.locator(".removal-preview").waitFor();
        },
      );
      await shoot("conflict-popover", base({ compare_discovery_content: { pending: true } }), async (page) => {
        await expandWork(page);
        await page.locator('[data-testid="item-notes"] .status-trigger').click();
        await page.locator(".conflict-popover").waitFor();
      });
      await shoot("description-dialog", base(), async (page) => {
        await page.getByRole("tab", { name: names.github }).click();
        await page.locator(".source-description.is-empty .link-button").last().click();
        await page.locator(".repository-description-dialog").waitFor();
      });
      await shoot("translation-editor", base({ snapshot: withTranslation }), async (page) => {
        await expandWork(page);
        await page.locator('[data-testid="item-review"] .candidate-description [aria-haspopup="menu"]').click();
        await page.locator(".anchored-menu [role=menuitem]").first().click();
        await page.locator(".translation-review").waitFor();
      });
      await shoot("git-notice", base({ snapshot: discoverySnapshot(defaultSources(), { gitMissing: true }) }), async (page) => {
        await page.getByRole("tab", { name: names.github }).click();
        await page.locator(".source-dependency-notice").waitFor();
      });
      await shoot("narrow", base(), expandWork, { width: 720, height: 800 });
    });
  }
});
