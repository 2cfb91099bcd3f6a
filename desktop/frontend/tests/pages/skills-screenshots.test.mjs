// Screenshots of the Skills page in both languages, for people to look at.
import { after, before, describe, it } from "node:test";
import { launchBrowser, openPage, screenshot, serve } from "./runner.mjs";
import { assertClean } from "./shellScenario.mjs";
import { defaultRows, skillsScenario, skillsSnapshot } from "./skillsScenario.mjs";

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

const removalPreview = {
  result: {
    impact: {
      name: "review",
      directAgentIds: ["claude-code"],
      versionCount: 3,
      sourceId: "work",
      sourceItemId: "i",
      managedEntryPaths: ["/home/u/.claude/skills/review"],
      subagents: [{ subagentId: "reviewer", name: "Reviewer", agentIds: ["codex"] }],
    },
    confirmation: "remove-token",
  },
};

describe("Skills screenshots", { skip }, () => {
  for (const language of ["zh-CN", "en"]) {
    it(`in ${language}`, async () => {
      // The window's own size, where four agents fit side by side.
      const shoot = async (state, scenario, act, { path = "/#skills", viewport = { width: 1495, height: 1052 } } = {}) => {
        const opened = await openPage(browser, server, path, { scenario, reducedMotion: "reduce", viewport });
        try {
          await opened.page.locator(".skills-page :is(.skills-library, .skill-detail):visible").first().waitFor();
          await act(opened.page);
          await screenshot(opened.page, "skills", state, language);
          await assertClean(opened);
        } finally {
          await opened.close();
        }
      };
      const base = (overrides = {}) => skillsScenario({ language, ...overrides });
      const matrix = (page) => page.locator(".skill-matrix").waitFor();
      const openReview = async (page) => {
        await page.locator("[data-skill-id='review'] .skill-name-button").click();
        await page.locator(".skill-detail-body").waitFor();
      };

      await shoot("empty", base({ snapshot: { agents: skillsSnapshot().agents, total: 0, skills: [] } }), (page) =>
        page.locator(".skills-empty").waitFor(),
      );
      await shoot("matrix", base(), matrix);
      await shoot("wrapped", base(), (page) => page.locator(".skill-matrix[data-wrapped='true']").waitFor(), {
        viewport: { width: 900, height: 800 },
      });
      await shoot("dependency-context", base(), (page) => page.locator(".skills-dependency-banner").waitFor(), {
        path: "/#skills?skill=review&skill=notes&agent=codex&fromSubagent=reviewer",
      });
      await shoot(
        "pending-and-error",
        base({
          set_skill_applications: {
            results: [
              { error: { code: "internal", message: "lost", retryable: true } },
              { error: { code: "agent_root_unwritable", message: "x", retryable: false } },
            ],
          },
        }),
        async (page) => {
          await page.locator("[data-skill-id='review'] [data-agent-id='codex'] [role=switch]").click();
          await page.locator("[data-skill-id='review'] .skill-retry").waitFor();
          await page.locator("[data-skill-id='deploy'] [data-agent-id='opencode'] [role=switch]").click();
          await page.locator("[data-skill-id='deploy'] .skill-cell-error").waitFor();
        },
      );
      await shoot(
        "frozen-agent",
        base({
          snapshot: skillsSnapshot(defaultRows(), {
            leftOutAgents: [
              {
                agent: { id: "demo", displayName: "Demo", displayNameKey: "agents.demo", order: 65535, availability: { state: "unavailable" } },
                code: "agent_extension_inactive",
                message:
                  "The Agent's extension agent.demo was removed; skills linked for this Agent stay as they are until it is installed or restored again",
              },
            ],
          }),
        }),
        (page) => page.locator(".skills-frozen-agents").waitFor(),
      );
      await shoot(
        "storage-notice",
        base({ snapshot: skillsSnapshot(defaultRows(), { storageIssues: [{ operationId: "o", kind: "skill_application", state: "prepared" }] }) }),
        (page) => page.locator(".skills-storage-notice").waitFor(),
      );
      await shoot("built-ins", base(), async (page) => {
        await page.locator(".hidden-built-in-trigger").click();
        await page.locator(".hidden-built-ins .hidden-built-in-card").waitFor();
        await page.locator(".hidden-built-ins").scrollIntoViewIfNeeded();
      });
      await shoot("detail", base(), openReview);
      await shoot("removal-preview", base({ preview_skill_removal: removalPreview }), async (page) => {
        await openReview(page);
        await page.locator(".skill-detail-section .button.danger").first().click();
        await page.locator(".skill-removal-preview").waitFor();
      });
      await shoot(
        "conflict-popover",
        base({
          preview_agent_conflict: {
            result: { centerId: "notes", agentId: "codex", candidateItemId: "c", relation: "different", useCenterToken: "t" },
          },
          compare_agent_content: { pending: true },
        }),
        async (page) => {
          await page.locator("[data-skill-id='notes'] [data-agent-id='codex'] .status-trigger").click();
          await page.locator(".agent-conflict-panel .agent-conflict-discover[href]").waitFor();
        },
      );
      await shoot("dark", base({ theme: "dark" }), async (page) => {
        await page.waitForFunction(() => document.documentElement.dataset.theme === "dark");
        await matrix(page);
      });
    });
  }
});
