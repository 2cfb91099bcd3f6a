// Screenshots of the application shell in both languages, for people to look at.
import { after, before, describe, it } from "node:test";
import { launchBrowser, openPage, screenshot, serve } from "./runner.mjs";
import { assertClean, gate, settings, shellScenario } from "./shellScenario.mjs";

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

async function withShell(scenario, check, options = {}) {
  const opened = await openPage(browser, server, "/", { scenario, reducedMotion: "reduce", ...options });
  try {
    await check(opened.page);
    await assertClean(opened);
  } finally {
    await opened.close();
  }
}

const product = (page) => page.locator(".app-body").waitFor();

describe("screenshots", { skip }, () => {
  const pages = ["discover", "skills", "subagents", "extensions", "cloud-sync", "settings"];
  for (const language of ["zh-CN", "en"]) {
    it(`in ${language}`, async () => {
      const preferences = { language, analyticsConsent: "undecided" };
      const shots = [
        ["start-up", shellScenario({ preferences, ui_contributions: { pending: true } }), ".startup-state"],
        [
          "error",
          shellScenario({
            preferences,
            initialize_settings: { error: { code: "state_incomplete", message: "x", retryable: false } },
          }),
          ".desktop-error",
        ],
        ["gate-pending", shellScenario({ preferences, git: gate() }), ".git-prerequisite"],
        [
          "gate-error",
          shellScenario({ preferences, git: gate({ error: { code: "git_check_failed" } }) }),
          ".git-guide-feedback.is-error",
        ],
      ];
      for (const [state, scenario, selector] of shots) {
        // The error screen comes before texts follow the preferences; it shows the system language.
        await withShell(
          scenario,
          async (page) => {
            await page.locator(selector).waitFor();
            await screenshot(page, "shell", state, language);
          },
          { locale: language },
        );
      }
      const accepted = { change_setting: { result: settings(2, { ...preferences, analyticsConsent: "granted" }) } };
      await withShell(shellScenario({ preferences, ...accepted }), async (page) => {
        await product(page);
        await page.locator(".analytics-consent").waitFor();
        await screenshot(page, "shell", "consent-banner", language);
        await page.getByRole("button", { name: language === "en" ? "Allow" : "同意" }).click();
        await page.locator(".analytics-consent").waitFor({ state: "detached" });
        for (const id of pages) {
          await page.locator(`.nav-item[href='#${id}']`).click();
          await page.locator(`[data-page-id='${id}'][data-page-active='true'] h1`).waitFor();
          if (id === "settings") await page.locator(".agent-invocation-row").first().waitFor();
          await screenshot(page, "shell", `page-${id}`, language);
        }
        await page.evaluate(() => (document.documentElement.dataset.theme = "dark"));
        await screenshot(page, "shell", "settings-dark", language);
        await page.evaluate(() => (document.documentElement.dataset.theme = "light"));
        await page.setViewportSize({ width: 760, height: 900 });
        await screenshot(page, "shell", "settings-760", language);
      });
    });
  }
});
