// The Extensions page in the product build, driven through the fake bridge.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { launchBrowser, openPage, serve } from "./runner.mjs";
import { assertClean, calls } from "./shellScenario.mjs";
import { builtIns, extensionSnapshot, extensionsScenario, installPreview, installed, record } from "./extensionsScenario.mjs";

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

async function withExtensions(scenario, check, options = {}) {
  const opened = await openPage(browser, server, "/#extensions", { scenario, reducedMotion: "reduce", ...options });
  try {
    await opened.page.locator(".extensions-page .extension-card").first().waitFor();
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

describe("Extensions", { skip }, () => {
  it("installs a package through its review with the ticked permissions", async () => {
    const after = extensionSnapshot([...builtIns, installed, record("acme.tasks", { name: "Acme Tasks", bundled: false, enabled: true })], {
      revision: 8,
      pendingIds: ["acme.tasks"],
    });
    const scenario = extensionsScenario({
      "plugin:dialog|open": { result: "/home/u/acme-tasks.orvx" },
      preview_extension_install: { result: installPreview },
      commit_extension_install: { result: after },
    });
    await withExtensions(scenario, async (page) => {
      await page.getByRole("button", { name: "Install locally" }).click();
      const review = page.getByRole("dialog", { name: "Review package and permissions" });
      await review.waitFor();
      for (const line of [
        "Connects an agent for skill management and invocation.",
        "Publisher claim: Acme Inc",
        "Publisher not verified",
        "Agent ID: acme-tasks",
        "CLI program: acme-tasks",
        "Skill target directory: ~/.acme/skills",
        "Authorized read paths: ~/.acme/history, ~/.acme/state.db",
      ]) {
        await review.getByText(line, { exact: true }).waitFor();
      }
      for (const box of await review.getByRole("checkbox").all()) assert.equal(await box.isChecked(), false);
      await review.getByLabel("Invoke CLI").check();
      await review.getByLabel("Probe CLI").check();
      await review.getByRole("button", { name: "Install extension" }).click();
      await review.waitFor({ state: "detached" });
      await waitCalls(page, "commit_extension_install", 1);
      const [commit] = await calls(page, "commit_extension_install");
      assert.deepEqual(commit.args, { path: "/home/u/acme-tasks.orvx", preview: installPreview, granted: ["cli_invoke", "cli_probe"] });
      assert.deepEqual((await calls(page, "preview_extension_install"))[0].args, { path: "/home/u/acme-tasks.orvx" });
      const card = page.locator("#extension-card-acme\\.tasks");
      await card.getByText("Restart pending").waitFor();
    });
  });

  it("refuses a source package installed without its permissions and shows why after the review closed", async () => {
    const sourcePreview = {
      ...installPreview,
      manifest: { ...installPreview.manifest, capabilities: ["source-provider.v1"], provider_id: "acme-hub", permissions: ["git_sources"] },
    };
    const scenario = extensionsScenario({
      "plugin:dialog|open": { result: "/home/u/hub.orvx" },
      preview_extension_install: { result: sourcePreview },
      commit_extension_install: { error: { code: "extension_permission_required", message: "x", retryable: false } },
    });
    await withExtensions(scenario, async (page) => {
      await page.getByRole("button", { name: "Install locally" }).click();
      const review = page.getByRole("dialog", { name: "Review package and permissions" });
      await review.getByText("Provider ID: acme-hub", { exact: true }).waitFor();
      assert.equal(await review.getByText("CLI program", { exact: false }).count(), 0);
      await review.getByRole("button", { name: "Install extension" }).click();
      await page.getByRole("alert").getByText("Select the required permissions.").waitFor();
      assert.deepEqual((await calls(page, "commit_extension_install"))[0].args.granted, []);
    });
  });

  it("disables an extension after the confirmation, which returns focus to Disable", async () => {
    const disabled = extensionSnapshot([builtIns[0], { ...builtIns[1], enabled: false }, ...builtIns.slice(2), installed], {
      revision: 8,
      pendingIds: ["agent.codex"],
      activeIds: [...builtIns, installed].map((entry) => entry.id),
    });
    const scenario = extensionsScenario({ set_extension_enabled: { result: disabled } });
    await withExtensions(scenario, async (page) => {
      await page.locator("#extension-card-agent\\.codex").click();
      const details = page.locator("#extension-details-agent\\.codex");
      await details.getByRole("button", { name: "Disable" }).click();
      const dialog = page.getByRole("alertdialog", { name: "Disable extension" });
      await dialog.getByRole("button", { name: "Cancel" }).click();
      await dialog.waitFor({ state: "detached" });
      assert.equal(await page.evaluate(() => document.activeElement?.textContent), "Disable");
      assert.equal((await calls(page, "set_extension_enabled")).length, 0);

      await details.getByRole("button", { name: "Disable" }).click();
      await page.getByRole("alertdialog", { name: "Disable extension" }).getByRole("button", { name: "Confirm" }).click();
      await waitCalls(page, "set_extension_enabled", 1);
      assert.deepEqual((await calls(page, "set_extension_enabled"))[0].args, { id: "agent.codex", enabled: false, revision: 7 });
      await details.getByRole("button", { name: "Enable" }).waitFor();
      await page.getByLabel("Filter by status").selectOption("pending");
      await page.locator(".extension-card").first().waitFor();
      assert.equal(await page.locator(".extension-card").count(), 1);
      const states = await page.locator("#extension-card-agent\\.codex .extension-statuses").textContent();
      assert.match(states, /Current state: Enabled/);
      assert.match(states, /After restart: Disabled/);
    });
  });
});
