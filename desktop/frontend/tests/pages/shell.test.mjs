// The application shell as built for the window, in Chromium with the fake bridge.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { fixtureBuild, launchBrowser, openPage, screenshot, serve } from "./runner.mjs";
import { assertClean, calls, gate, settings, shellScenario } from "./shellScenario.mjs";

const dist = process.env.ORVANE_FRONTEND_DIST;
const skip = !dist && "ORVANE_FRONTEND_DIST is not set";
let browser;
let server;
let fixtureServer;

before(async () => {
  if (!dist) return;
  [server, fixtureServer] = await Promise.all([serve(dist), fixtureBuild().then(serve)]);
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.close();
  await fixtureServer?.close();
});

/** Opens the product page, runs `check`, then asserts the page stayed clean. */
async function withShell(scenario, check, { path = "/", target = () => server, ...options } = {}) {
  const opened = await openPage(browser, target(), path, { scenario, reducedMotion: "reduce", ...options });
  try {
    await check(opened.page);
    await assertClean(opened);
  } finally {
    await opened.close();
  }
}

const product = (page) => page.locator(".app-body").waitFor();
const emit = (page, event, payload = null) =>
  page.evaluate(([name, value]) => window.__fakeBridge.emit(name, value), [event, payload]);
const usageEvents = async (page) => (await calls(page, "record_usage_event")).map((call) => call.args.name);

describe("start-up", { skip }, () => {
  it("boots, applies the preferences, reports ready and shows the product", async () => {
    await withShell(shellScenario({ preferences: { theme: "dark", language: "zh-CN" } }), async (page) => {
      await product(page);
      assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), "dark");
      assert.equal(await page.evaluate(() => document.documentElement.lang), "zh-CN");
      assert.equal(await page.locator(".nav-item").count(), 6);
      assert.equal(await page.locator(".nav-item.is-active").textContent(), "发现");
      assert.equal(await page.locator(".titlebar").isVisible(), false);
      const order = (await page.evaluate(() => window.__fakeBridge.calls.map((call) => call.command))).filter(
        (name) => !name.startsWith("plugin:") && name !== "record_usage_event",
      );
      assert.deepEqual(order.slice(0, 4), [
        "initialize_settings",
        "sync_desktop_language",
        "desktop_interface_ready",
        "ui_contributions",
      ]);
    });
  });

  for (const [code, retry, shown] of [
    ["busy", false, "busy"],
    ["skill_not_found", true, "settings_read_failed"],
  ]) {
    it(`shows a boot failure (${code}) with its code${retry ? " and Retry" : ""}`, async () => {
      const scenario = shellScenario({
        initialize_settings: {
          results: [{ error: { code, message: "x", retryable: false } }, { result: settings(1) }],
        },
      });
      await withShell(scenario, async (page) => {
        await page.getByText(`Error code: ${shown}`).waitFor();
        assert.equal(await page.getByRole("button", { name: "Retry" }).count(), retry ? 1 : 0);
        assert.equal((await calls(page, "desktop_interface_failed")).length, 1);
        if (retry) {
          await page.getByRole("button", { name: "Retry" }).click();
          await product(page);
        }
      });
    });
  }

  it("shows a runtime error the back end reports, and the quitting bar", async () => {
    await withShell(shellScenario(), async (page) => {
      await product(page);
      await emit(page, "settings://runtime-error", "settings_initialization_delayed");
      await page.getByText("Startup is taking longer than expected. You can wait or close the window.").waitFor();
      await emit(page, "desktop://closing");
      await page.locator(".desktop-closing").getByText("Quitting. Waiting for current tasks to finish safely…").waitFor();
      assert.equal(await page.locator(".desktop-content").getAttribute("inert"), "");
    });
  });

  it("answers a leave request with complete_navigation_leave", async () => {
    await withShell(shellScenario(), async (page) => {
      await product(page);
      await page.waitForFunction(() => window.__fakeBridge.listeners("navigation://leave-requested") === 1);
      await emit(page, "navigation://leave-requested", "0190-leave");
      await page.waitForFunction(() =>
        window.__fakeBridge.calls.some((call) => call.command === "complete_navigation_leave"),
      );
      assert.deepEqual((await calls(page, "complete_navigation_leave"))[0].args, { requestId: "0190-leave" });
    });
  });
});

describe("Git gate", { skip }, () => {
  it("shows the pending gate with the distribution's command, and skipping shows the product", async () => {
    await withShell(shellScenario({ git: gate() }), async (page) => {
      await page.getByRole("heading", { name: "Git is required" }).waitFor();
      assert.equal(await page.locator(".git-command-row code").textContent(), "sudo apt-get install git");
      assert.equal(await page.locator(".git-prerequisite-actions .primary").textContent(), "Install from the Git website");
      assert.equal(await page.locator(".titlebar").isVisible(), true);
      await page.getByRole("button", { name: "Skip without installing" }).click();
      await product(page);
    });
  });

  it("shows a failed start with its error", async () => {
    const scenario = shellScenario({
      git: gate(),
      initialize_git_startup: { error: { code: "prerequisite_state_failed", message: "x", retryable: true } },
    });
    await withShell(scenario, async (page) => {
      await page.getByText("Git status could not be read. Try again.").waitFor();
      await page.getByText("Git check did not complete").waitFor();
    });
  });

  it("opens again on a page's request and returns focus to the page when skipped", async () => {
    const scenario = shellScenario({
      git: gate(),
      skip_git_startup: {
        results: [{ result: gate({ revision: 2, gate: "skipped" }) }, { result: gate({ revision: 4, gate: "skipped" }) }],
      },
      open_git_startup: { result: gate({ revision: 3 }) },
    });
    await withShell(
      scenario,
      async (page) => {
        await page.getByRole("button", { name: "Skip without installing" }).click();
        const opener = page.getByRole("button", { name: "Install Git" });
        await opener.click();
        await page.getByRole("heading", { name: "Git is required" }).waitFor();
        assert.equal((await calls(page, "open_git_startup")).length, 1);
        assert.equal(await page.evaluate(() => document.activeElement?.id), "git-setup-title");
        await page.getByRole("button", { name: "Skip without installing" }).click();
        await page.waitForFunction(() => document.activeElement?.textContent === "Install Git");
      },
      { path: "/tests/pages/fixture/shell.html", target: () => fixtureServer },
    );
  });
});

describe("page host", { skip }, () => {
  it("keeps each visited page's scroll position and state", async () => {
    await withShell(shellScenario(), async (page) => {
      await product(page);
      await page.locator(".nav-item[href='#settings']").click();
      await page.locator(".agent-invocation-row").first().waitFor();
      const field = page.getByRole("textbox", { name: "Custom arguments for Claude Code" });
      await field.fill("draft kept"); // does not parse, so leaving the field keeps it as typed
      await page.evaluate(() => window.scrollTo(0, 400));
      await page.waitForFunction(() => window.scrollY === 400);
      await page.locator(".nav-item[href='#skills']").click();
      await page.locator("[data-page-id='skills'][data-page-active='true']").waitFor();
      assert.equal(await page.evaluate(() => window.scrollY), 0);
      await page.locator(".nav-item[href='#settings']").click();
      await page.locator("[data-page-id='settings'][data-page-active='true']").waitFor();
      assert.equal(await page.evaluate(() => window.scrollY), 400);
      assert.equal(await field.inputValue(), "draft kept");
      assert.equal(await page.evaluate(() => window.location.hash), "#settings");
    });
  });
});

describe("preferences", { skip }, () => {
  it("flips data-theme and re-renders hidden pages in the new language", async () => {
    await withShell(shellScenario(), async (page) => {
      await product(page);
      await page.locator(".nav-item[href='#settings']").click();
      await page.getByRole("heading", { name: "Settings", level: 1 }).waitFor();
      await page.locator(".nav-item[href='#skills']").click();
      await page.locator("[data-page-id='skills'][data-page-active='true']").waitFor();
      await page.evaluate(() =>
        window.__fakeBridge.setAnswer("settings_snapshot", {
          result: {
            preferences: {
              revision: 3,
              theme: "dark",
              language: "zh-CN",
              analyticsConsent: "granted",
              showTray: true,
              keepRunning: true,
              hideOnLogin: false,
              defaultInvocationAgentId: null,
              agentInvocationArguments: {},
            },
            loginEnabled: true,
          },
        }),
      );
      await emit(page, "settings://invalidated", "settings_snapshot");
      await page.waitForFunction(() => document.documentElement.dataset.theme === "dark");
      await page.waitForFunction(
        () => document.querySelector("[data-page-id='settings'] h1")?.textContent === "设置",
      );
      assert.equal(await page.locator("[data-page-id='settings']").getAttribute("hidden"), "");
      const sync = await calls(page, "sync_desktop_language");
      assert.deepEqual(sync.at(-1).args, { language: "zh-CN", revision: 3 });
    });
  });
});

describe("consent banner", { skip }, () => {
  const undecided = (extra = {}) => shellScenario({ preferences: { analyticsConsent: "undecided" }, ...extra });

  it("declining sends no usage event and hides the banner once saved", async () => {
    const scenario = undecided({ change_setting: { result: settings(2, { analyticsConsent: "denied" }) } });
    await withShell(scenario, async (page) => {
      await page.getByRole("button", { name: "Decline" }).click();
      await page.locator(".analytics-consent").waitFor({ state: "detached" });
      await page.locator(".nav-item[href='#skills']").click();
      await page.locator(".nav-item[href='#settings']").click();
      await page.getByRole("heading", { name: "Settings", level: 1 }).waitFor();
      assert.deepEqual(await usageEvents(page), []);
      assert.deepEqual((await calls(page, "change_setting"))[0].args, {
        change: { setting: "analyticsConsent", value: "denied" },
      });
    });
  });

  it("accepting sends the prompt and the choice, then usage events", async () => {
    const scenario = undecided({ change_setting: { result: settings(2, { analyticsConsent: "granted" }) } });
    await withShell(scenario, async (page) => {
      await page.locator(".analytics-consent").waitFor();
      assert.deepEqual(await usageEvents(page), []);
      await page.getByRole("button", { name: "Allow" }).click();
      await page.locator(".analytics-consent").waitFor({ state: "detached" });
      await page.locator(".nav-item[href='#skills']").click();
      await page.locator(".nav-item[href='#settings']").click();
      await page.getByRole("heading", { name: "Settings", level: 1 }).waitFor();
      assert.deepEqual(await usageEvents(page), [
        "analytics_consent_prompt",
        "analytics_consent_choice",
        "desktop_first_observed_open",
        "screen_view",
        "screen_view",
      ]);
      const [, choice] = await calls(page, "record_usage_event");
      assert.deepEqual(choice.args.params, {
        choice: "granted",
        context: "initial",
        app_version: "0.2.51",
        analytics_schema_version: "1",
        locale: "en",
        surface: "desktop",
      });
    });
  });

  it("keeps the banner with an alert when the choice cannot be saved", async () => {
    const scenario = undecided({
      change_setting: { error: { code: "settings_save_failed", message: "x", retryable: true } },
    });
    await withShell(scenario, async (page) => {
      await page.getByRole("button", { name: "Decline" }).click();
      await page.getByText("Your choice could not be saved. Analytics remains off.").waitFor();
      assert.equal(await page.locator(".analytics-consent").isVisible(), true);
      assert.deepEqual(await usageEvents(page), []);
    });
  });
});
