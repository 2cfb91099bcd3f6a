// The product page as built for the window, served under its policy.
import { after, before, it } from "node:test";
import assert from "node:assert/strict";
import { launchBrowser, openPage, serve } from "./runner.mjs";
import { assertClean, shellScenario } from "./shellScenario.mjs";

const dist = process.env.ORVANE_FRONTEND_DIST;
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

it("starts under its policy with only its own assets", { skip: !dist && "ORVANE_FRONTEND_DIST is not set" }, async () => {
  const opened = await openPage(browser, server, "/", { scenario: shellScenario({ preferences: { language: "zh-CN" } }) });
  try {
    await opened.page.locator(".sidebar-brand-name").waitFor();
    assert.equal(await opened.page.locator(".sidebar-brand-name").textContent(), "Orvane");
    assert.equal(await opened.page.evaluate(() => document.documentElement.lang), "zh-CN");
    await assertClean(opened);
  } finally {
    await opened.close();
  }
});
