// The page runner: serves a front-end build on the loopback address with the page's policy,
// drives Debian's Chromium with a fake window bridge injected before the page's scripts, and
// fails a test on a console error, an uncaught exception, a policy violation, a script dialog
// or a request to another origin.
import { createServer } from "node:http";
import { mkdirSync, mkdtempSync, readFileSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { extname, join, normalize, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { contentSecurityPolicy } from "../../tools/app-context-data.mjs";
import { installFakeBridge } from "../harness/fakeBridge.js";

const frontend = resolve(fileURLToPath(import.meta.url), "../../..");

const contentTypes = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".svg": "image/svg+xml",
  ".png": "image/png",
  ".json": "application/json",
};

/** The fixture build: the one CMake made, else a fresh one in a temporary folder. */
export async function fixtureBuild() {
  if (process.env.ORVANE_FIXTURE_DIST) return process.env.ORVANE_FIXTURE_DIST;
  const { build } = await import("vite");
  const out = mkdtempSync(join(tmpdir(), "orvane-fixture-"));
  process.env.ORVANE_FRONTEND_ENTRY = "fixture";
  process.env.ORVANE_FRONTEND_OUT = out;
  await build({ root: frontend, configFile: join(frontend, "vite.config.ts"), logLevel: "warn" });
  return out;
}

/** The empty page a reused browser page passes through between two openings (see openPage). */
const blankPath = "/.orvane-test-blank";

/** Serves `root` on 127.0.0.1 with the page's policy on every HTML answer. */
export function serve(root) {
  const server = createServer((request, response) => {
    const path = decodeURIComponent(new URL(request.url, "http://127.0.0.1").pathname);
    if (path === blankPath) {
      response
        .writeHead(200, { "content-type": contentTypes[".html"], "cache-control": "no-store", "content-security-policy": contentSecurityPolicy })
        .end("<!doctype html><title></title>");
      return;
    }
    const file = normalize(join(root, path.endsWith("/") ? `${path}index.html` : path));
    if (!file.startsWith(normalize(root + "/")) || !statSync(file, { throwIfNoEntry: false })?.isFile()) {
      response.writeHead(404).end();
      return;
    }
    const type = contentTypes[extname(file)] ?? "application/octet-stream";
    const headers = { "content-type": type, "cache-control": "no-store" };
    if (type.startsWith("text/html")) headers["content-security-policy"] = contentSecurityPolicy;
    response.writeHead(200, headers).end(readFileSync(file));
  });
  return new Promise((done) => {
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      done({ origin: `http://127.0.0.1:${port}`, close: () => new Promise((closed) => server.close(closed)) });
    });
  });
}

/**
 * Flags that keep Chromium off the network and working as root. No host but the loopback address
 * resolves, an address literal included: a request elsewhere fails in Chromium itself, and the
 * page's request events report it (see newSlot), without pausing every request for the test.
 */
const chromiumFlags = [
  "--no-sandbox",
  "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  "--disable-dev-shm-usage",
];

export function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
    args: chromiumFlags,
    headless: true,
  });
}

/** Where the scenario of a page's current opening waits for the fake bridge, in the tab's own storage. */
const scenarioKey = "orvane-test-scenario";

/**
 * Pages kept for reuse, per browser and the context options a page cannot change (the viewport it
 * can: see prepare). A fresh context and page per opening cost about twice the opening itself: a new
 * renderer, and every script compiled again.
 */
const idlePages = new WeakMap();

/** Whether a request of the page goes to the network elsewhere than the served origin. */
const leavesOrigin = (url, origin) => {
  const { protocol, origin: target } = new URL(url);
  return (protocol === "http:" || protocol === "https:") && target !== origin;
};

async function newSlot(browser, { viewport, reducedMotion, locale }) {
  const context = await browser.newContext({ viewport, reducedMotion, locale, serviceWorkers: "block" });
  const slot = { context, page: null, problems: [] };
  // Events, not routes: a route pauses every request of the page until the test answers it.
  context.on("request", (request) => {
    if (leavesOrigin(request.url(), slot.origin)) slot.problems.push(`request to another origin: ${request.url()}`);
  });
  await context.addInitScript({
    content: `(() => {
      let scenario = null;
      try {
        scenario = window.sessionStorage.getItem(${JSON.stringify(scenarioKey)});
      } catch {
        // about:blank has no storage of its own
      }
      if (scenario !== null) (${installFakeBridge.toString()})(window, JSON.parse(scenario));
      document.addEventListener("securitypolicyviolation", (event) =>
        console.error("policy violation: " + event.violatedDirective + " " + event.blockedURI));
    })();`,
  });
  const page = await context.newPage();
  page.on("console", (message) => {
    if (message.type() === "error") slot.problems.push(`console error: ${message.text()}`);
  });
  page.on("pageerror", (error) => slot.problems.push(`uncaught: ${error.message}`));
  page.on("dialog", (dialog) => {
    slot.problems.push(`script dialog: ${dialog.message()}`);
    void dialog.dismiss();
  });
  slot.page = page;
  return slot;
}

/**
 * Makes a kept page as a fresh one is for `path`: an empty page of the server's origin whose storage
 * is emptied and given the scenario, the viewport and pointer as they start, no cookies or permissions.
 */
async function prepare(slot, server, scenario, viewport) {
  slot.origin = server.origin;
  slot.problems = [];
  const { context, page } = slot;
  await page.goto(server.origin + blankPath);
  await page.evaluate(
    ([key, value]) => {
      window.localStorage.clear();
      window.sessionStorage.clear();
      window.sessionStorage.setItem(key, value);
    },
    [scenarioKey, JSON.stringify(scenario)],
  );
  await context.clearCookies();
  await context.clearPermissions();
  await page.setViewportSize(viewport);
  // Outside the page: the element below where the last opening clicked must not look hovered.
  await page.mouse.move(-1, -1);
  slot.problems = [];
}

/**
 * Opens `path` of the served build with the fake bridge answering `scenario`, in a page that an
 * earlier opening with the same options left (emptied first) or a fresh context's.
 * Returns the page and `problems`, the list of everything that must fail the test.
 */
export async function openPage(
  browser,
  server,
  path,
  { scenario = {}, viewport = { width: 1280, height: 900 }, reducedMotion, locale = "en-US" } = {},
) {
  const key = JSON.stringify({ reducedMotion, locale });
  if (!idlePages.has(browser)) idlePages.set(browser, new Map());
  const idle = idlePages.get(browser);
  let slot = idle.get(key)?.pop();
  if (slot) {
    try {
      await prepare(slot, server, scenario, viewport);
    } catch {
      await slot.context.close().catch(() => undefined);
      slot = null;
    }
  }
  if (!slot) {
    slot = await newSlot(browser, { viewport, reducedMotion, locale });
    await prepare(slot, server, scenario, viewport);
  }
  await slot.page.goto(server.origin + path);
  let closed = false;
  return {
    page: slot.page,
    problems: slot.problems,
    close: async () => {
      if (closed) return;
      closed = true;
      // Nothing of this opening goes on running while the page waits for the next one.
      try {
        await slot.page.goto("about:blank");
      } catch {
        await slot.context.close().catch(() => undefined);
        return;
      }
      if (!idle.has(key)) idle.set(key, []);
      idle.get(key).push(slot);
    },
  };
}

/** Saves `<page>-<state>-<language>.png` under the screenshot folder of the build tree. */
export async function screenshot(page, name, state, language) {
  const folder = process.env.ORVANE_SCREENSHOT_DIR ?? join(tmpdir(), "orvane-screenshots");
  mkdirSync(folder, { recursive: true });
  const file = join(folder, `${name}-${state}-${language}.png`);
  await page.screenshot({ path: file, fullPage: true });
  return file;
}
