// The Discover page in the product build, driven through the fake bridge.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { launchBrowser, openPage, serve } from "./runner.mjs";
import { assertClean, calls } from "./shellScenario.mjs";
import { conflict, defaultSources, discoverScenario, discoverySnapshot, item, runningRefresh, source } from "./discoverScenario.mjs";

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

async function withDiscover(scenario, check, { path = "/" } = {}) {
  const opened = await openPage(browser, server, path, { scenario, reducedMotion: "reduce" });
  try {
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

describe("Discover", { skip }, () => {
  it("adds a local folder, then a batch of repositories with one failure and a retry", async () => {
    const scenario = discoverScenario({
      add_sources: {
        results: [
          { result: { succeeded: [{ index: 0 }], failed: [] } },
          { result: { succeeded: [{ index: 0 }], failed: [{ index: 1, error: { code: "network", message: "x", retryable: true } }] } },
        ],
      },
    });
    await withDiscover(scenario, async (page) => {
      await page.getByRole("tab", { name: "Local path 1" }).click();
      await page.getByRole("button", { name: /^Add from Local path/ }).click();
      const dialog = page.getByRole("dialog", { name: "Add from Local path" });
      await dialog.getByLabel("Local path").fill("/home/u/new");
      await dialog.getByRole("button", { name: "Add source" }).click();
      await dialog.waitFor({ state: "detached" });
      assert.deepEqual((await calls(page, "add_sources"))[0].args, { providerId: "local-directory", inputs: [{ path: "/home/u/new" }] });

      await page.getByRole("tab", { name: "GitHub 1" }).click();
      await page.getByRole("button", { name: /^Add repository/ }).click();
      const batch = page.getByRole("dialog", { name: "Add from GitHub" });
      await batch.getByLabel("Repository URL").fill("https://github.com/a/one\nhttps://github.com/a/two");
      await batch.getByRole("button", { name: "Add source" }).click();
      await batch.getByText("Added 1 repositories; 1 failed.").waitFor();
      assert.equal(await batch.getByLabel("Repository URL").inputValue(), "https://github.com/a/two");
      await batch.getByRole("button", { name: "Cancel" }).last().click();
      await page.getByRole("button", { name: "Retry failed repositories" }).click();
      const again = page.getByRole("dialog", { name: "Add from GitHub" });
      assert.equal(await again.getByLabel("Repository URL").inputValue(), "https://github.com/a/two");
      await again.getByRole("button", { name: "Add source" }).click();
      await waitCalls(page, "add_sources", 3);
      assert.deepEqual((await calls(page, "add_sources"))[2].args, { providerId: "github", inputs: [{ repository: "https://github.com/a/two" }] });
    });
  });

  it("follows a refresh with its live preview, cancels it and shows its end", async () => {
    const scenario = discoverScenario({
      refresh_sources: { pending: true },
      source_operation_preview: {
        result: { operationId: "op1", sequence: 1, sources: [{ sourceId: "work", providerKey: "work", name: "work", locator: "/home/u/work", phase: "scanning", discovered: 7, items: [] }] },
      },
      cancel_source_operation: { result: { ...runningRefresh, cancelRequested: true } },
    });
    await withDiscover(scenario, async (page) => {
      await page.getByRole("tab", { name: "Local path 1" }).click();
      await page.getByRole("button", { name: "Refresh work" }).click();
      await page.evaluate((operation) => window.__fakeBridge.emit("discovery://progress", { operation, phase: "started" }), runningRefresh);
      await page.getByText("Scanning · 7 found").waitFor();
      await page.getByText("Refreshing work in Local path…").waitFor();
      await page.getByRole("button", { name: "Cancel refresh" }).click();
      await page.getByText("Cancelling…").first().waitFor();
      const done = { ...runningRefresh, state: "cancelled", cancelRequested: true };
      await page.evaluate((operation) => window.__fakeBridge.emit("discovery://completed", operation), done);
      await page.getByText(/Refresh for work in Local path was cancelled/).waitFor();
      await page.getByText("Scanning · 7 found").waitFor({ state: "detached" });
    });
  });

  it("takes a batch through a name conflict", async () => {
    const scenario = discoverScenario({
      preview_discovery_decisions: { result: { confirmation: "t", removals: [] } },
      set_discovery_decisions: {
        results: [
          { error: { code: "skill_name_conflict", message: "x", retryable: false, progress: { completed: ["review"], notStarted: ["tidy"], failed: "notes" }, conflict: conflict("notes") } },
          { result: ["tidy"] },
        ],
      },
      resolve_discovery_conflict: { result: "lib-new" },
    });
    await withDiscover(scenario, async (page) => {
      await page.getByRole("tab", { name: "Local path 1" }).click();
      await page.getByRole("button", { name: "Expand work" }).click();
      await page.getByRole("checkbox", { name: "Select directory skills" }).check();
      await page.getByRole("button", { name: "Add Skills" }).click();
      const popover = page.getByRole("dialog", { name: "A Skill with this name is in the library, with different content" });
      await popover.getByRole("button", { name: /^Update existing Skill/ }).click();
      await page.getByText("Added 3 skills.").waitFor();
      assert.deepEqual((await calls(page, "resolve_discovery_conflict"))[0].args, { itemId: "notes", resolution: "use_current" });
    });
  });

  it("follows a deep link once the candidate exists", async () => {
    const later = discoverySnapshot([...defaultSources(), source("late", "local-directory", [item("found-later", "found-later")])]);
    await withDiscover(
      discoverScenario({ snapshot: discoverySnapshot() }),
      async (page) => {
        await page.getByText(/The saved source candidate was not found/).waitFor();
        await page.evaluate((snapshot) => {
          window.__fakeBridge.setAnswer("discovery_snapshot", { result: snapshot });
          window.__fakeBridge.emit("discovery://invalidated", "discovery_snapshot");
        }, later);
        await page.locator('[data-candidate-id="found-later"]').waitFor();
        await page.waitForFunction(() => document.activeElement?.getAttribute("data-candidate-id") === "found-later");
        assert.equal(await page.getByRole("searchbox").inputValue(), "found-later");
        assert.equal(await page.getByRole("tab", { name: /^Local path/ }).getAttribute("aria-selected"), "true");
      },
      { path: "/#discover?candidate=found-later" },
    );
  });

  it("shows the Git notice on the GitHub tab when Git is missing", async () => {
    await withDiscover(discoverScenario({ snapshot: discoverySnapshot(defaultSources(), { gitMissing: true }) }), async (page) => {
      await page.getByRole("tab", { name: "GitHub 1" }).click();
      await page.getByRole("status", { name: "GitHub is unavailable" }).waitFor();
      await page.getByText("Git unavailable").waitFor();
      assert.equal(await page.getByRole("button", { name: /^Add repository/ }).isDisabled(), true);
      await page.getByRole("button", { name: "Install Git" }).waitFor();
      await page.getByRole("tab", { name: "Local path 1" }).click();
      assert.equal(await page.getByRole("button", { name: /^Add from Local path/ }).isDisabled(), false);
    });
  });

  it("scrolls through many open sources without jumping back, mounting each source once", async () => {
    // Fifty sources of twenty candidates, all open during a search: the list mounts only those near
    // the screen, and each newly mounted source's own list must leave the panel where it was.
    const candidates = (prefix) =>
      Array.from({ length: 20 }, (_, index) => {
        const n = String(index).padStart(4, "0");
        return item(`${prefix}-${n}`, `group-00/skill-${n}`, { description: `Candidate ${n} does one small thing.` });
      });
    const sources = Array.from({ length: 50 }, (_, s) => source(`src-${s}`, "local-directory", candidates(`s${s}`)));
    await withDiscover(discoverScenario({ snapshot: discoverySnapshot(sources) }), async (page) => {
      await page.getByRole("tab", { name: /^Local path/ }).click();
      await page.getByRole("searchbox").fill("candidate");
      await page.locator(".item-row").first().waitFor();
      const trail = await page.evaluate(async () => {
        const panel = document.querySelector(".source-panel");
        const mounted = new Map();
        const observer = new MutationObserver((changes) => {
          for (const change of changes) {
            for (const node of change.addedNodes) {
              const tree = node instanceof HTMLElement ? (node.matches(".source-tree") ? node : node.querySelector(".source-tree")) : null;
              if (tree) mounted.set(tree.dataset.sourceId, (mounted.get(tree.dataset.sourceId) ?? 0) + 1);
            }
          }
        });
        observer.observe(panel, { childList: true, subtree: true });
        const positions = [];
        for (let top = 400; top <= 8000; top += 400) {
          panel.scrollTop = top;
          await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
          positions.push(panel.scrollTop);
        }
        observer.disconnect();
        return { positions, remounted: [...mounted].filter(([, times]) => times > 1).map(([id]) => id) };
      });
      assert.deepEqual(trail.positions, Array.from({ length: 20 }, (_, step) => 400 * (step + 1)));
      assert.deepEqual(trail.remounted, []);
    });
  });
});
