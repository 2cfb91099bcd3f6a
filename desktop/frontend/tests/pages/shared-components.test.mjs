// The shared components in a real browser, fed by the fake bridge.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { fixtureBuild, launchBrowser, openPage, screenshot, serve } from "./runner.mjs";

const hostileNames = [
  "<img src=x onerror=alert(1)>",
  "\u202Eexe.txt\u202C report",
  "长".repeat(100) + "n".repeat(200),
];

const item = (id, name, extra = {}) => ({
  id,
  name,
  kind: "skill",
  relative_path: `skills/${id}`,
  description: null,
  decision: "pending",
  ...extra,
});

const scenario = {
  discovery_snapshot: {
    result: {
      providers: [],
      operations: [],
      sources: [
        {
          id: "s1",
          provider_id: "local-directory",
          provider_key: "local-directory",
          name: "Home",
          locator: "/home/u",
          revision: 1,
          metadata: {},
          status: "ready",
          last_error_code: null,
          last_error_message: null,
          items: hostileNames.map((name, index) => item(`i${index}`, name, { name_conflict: index === 1 })),
        },
      ],
    },
  },
  compare_discovery_content: {
    result: {
      totalChanges: 2,
      changes: [{ path: "SKILL.md", change: "modified" }],
      library: { description: hostileNames[0], body: "# One", bodyTruncated: false },
      incoming: { description: null, body: null, bodyTruncated: false },
    },
  },
};

let browser;
let server;

before(async () => {
  server = await serve(await fixtureBuild());
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.close();
});

/** Opens the fixture and waits until its data is shown; fails on any problem the runner saw. */
async function withFixture(options, check) {
  const query = new URLSearchParams({ lang: options.language ?? "en", theme: options.theme ?? "light" });
  const opened = await openPage(browser, server, `/tests/pages/fixture/index.html?${query}`, { scenario, ...options });
  try {
    await opened.page.waitForSelector("body[data-ready='ready']");
    await check(opened.page);
    assert.deepEqual(opened.problems, []);
  } finally {
    await opened.close();
  }
}

describe("shared components", () => {
  it("show outside names as text", async () => {
    await withFixture({}, async (page) => {
      const shown = await page.$$eval(".fixture-name", (nodes) => nodes.map((node) => node.textContent));
      assert.deepEqual(shown, hostileNames);
      assert.equal(await page.locator("img[src='x']").count(), 0);
      assert.equal(await page.locator("h1").textContent(), hostileNames[0]);
      await page.locator("details.content-comparison summary").click();
      await page.getByText("Changed files and directories (2)").waitFor();
      assert.equal(await page.locator("img[src='x']").count(), 0);
      // A long name wraps inside the surface instead of widening the page.
      const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
      assert.ok(overflow <= 0, `page scrolls sideways by ${overflow}px`);
    });
  });

  it("open a menu with the keyboard and wrap around its items", async () => {
    await withFixture({}, async (page) => {
      const trigger = page.getByRole("button", { name: "Retry" }).first();
      await trigger.focus();
      await page.keyboard.press("ArrowDown");
      const focused = () => page.evaluate(() => document.activeElement?.textContent);
      assert.equal(await focused(), hostileNames[0]);
      await page.keyboard.press("ArrowUp");
      assert.equal(await focused(), hostileNames[2]);
      await page.keyboard.press("Enter");
      assert.equal(await page.locator(".fixture-chosen").textContent(), hostileNames[2]);
      assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("aria-haspopup")), "menu");
    });
  });

  it("open a status popover by keyboard into its first action, and a dialog that traps Tab", async () => {
    await withFixture({}, async (page) => {
      const trigger = page.getByRole("button", { name: hostileNames[1] });
      await trigger.focus();
      await page.keyboard.press("Enter");
      await page.waitForFunction(() => document.activeElement?.classList.contains("action-popover-item"));
      await page.keyboard.press("Enter");
      const dialog = page.getByRole("alertdialog");
      await dialog.waitFor();
      assert.equal(await page.evaluate(() => document.activeElement?.textContent), "Retry");
      await page.keyboard.press("Tab");
      await page.keyboard.press("Tab");
      assert.equal(await page.evaluate(() => document.activeElement?.textContent), "Retry");
      await page.keyboard.press("Escape");
      await dialog.waitFor({ state: "detached" });
    });
  });

  it("reload when the back end says the data changed", async () => {
    await withFixture({}, async (page) => {
      const loads = () =>
        page.evaluate(() => window.__fakeBridge.calls.filter((call) => call.command === "discovery_snapshot").length);
      assert.equal(await loads(), 1);
      await page.evaluate(() => window.__fakeBridge.emit("discovery://invalidated", "discovery_snapshot"));
      await page.waitForFunction(
        () => window.__fakeBridge.calls.filter((call) => call.command === "discovery_snapshot").length === 2,
      );
    });
  });
});

describe("screenshots", () => {
  const sizes = { wide: { width: 1280, height: 900 }, narrow: { width: 720, height: 900 } };
  for (const language of ["zh-CN", "en"]) {
    it(`${language}, light and dark, wide and narrow`, async () => {
      await withFixture({ language, reducedMotion: "reduce" }, async (page) => {
        await page.evaluate(() => document.fonts.ready);
        for (const theme of ["light", "dark"]) {
          await page.evaluate((value) => (document.documentElement.dataset.theme = value), theme);
          for (const [size, viewport] of Object.entries(sizes)) {
            await page.setViewportSize(viewport);
            await screenshot(page, "shared-components", `${theme}-${size}`, language);
          }
        }
      });
    });
  }
});

describe("the page runner", () => {
  it("keeps requests to other hosts and addresses off the network and reports them", async () => {
    const targets = ["https://example.com/", "http://93.184.215.14/"];
    const opened = await openPage(browser, server, "/tests/pages/fixture/index.html", { scenario });
    try {
      for (const target of targets) await assert.rejects(opened.page.goto(target), /ERR_NAME_NOT_RESOLVED/);
      assert.deepEqual(opened.problems, targets.map((target) => `request to another origin: ${target}`));
    } finally {
      await opened.close();
    }
  });
});
