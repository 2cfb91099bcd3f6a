// Screenshots of the Extensions page in both languages, for people to look at.
import { after, before, describe, it } from "node:test";
import { launchBrowser, openPage, screenshot, serve } from "./runner.mjs";
import { assertClean } from "./shellScenario.mjs";
import { extensionSnapshot, extensionsScenario, installPreview } from "./extensionsScenario.mjs";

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

describe("Extensions screenshots", { skip }, () => {
  for (const language of ["zh-CN", "en"]) {
    it(`in ${language}`, async () => {
      const shoot = async (state, act, viewport) => {
        const scenario = extensionsScenario({
          language,
          snapshot: extensionSnapshot(undefined, { pendingIds: ["acme.notes"] }),
          "plugin:dialog|open": { result: "/home/u/acme-tasks.orvx" },
          preview_extension_install: { result: installPreview },
        });
        const opened = await openPage(browser, server, "/#extensions", { scenario, reducedMotion: "reduce", locale: language, ...(viewport ? { viewport } : {}) });
        try {
          await opened.page.locator(".extensions-page .extension-card").first().waitFor();
          await act(opened.page);
          await screenshot(opened.page, "extensions", state, language);
          await assertClean(opened);
        } finally {
          await opened.close();
        }
      };
      const openDetails = async (page) => {
        await page.locator("#extension-card-acme\\.notes").click();
        await page.locator("#extension-details-acme\\.notes summary").click();
      };
      await shoot("list", async () => undefined);
      await shoot("details", openDetails);
      await shoot("install-review", async (page) => {
        await page.locator(".page-header .button.primary").click();
        await page.locator(".extension-install-dialog").waitFor();
      });
      await shoot("narrow", openDetails, { width: 700, height: 900 });
    });
  }
});
