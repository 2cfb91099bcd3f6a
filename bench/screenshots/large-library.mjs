// Screenshots of the Skills page over 1,000 library skills and of the Discover page over 1,000
// candidates, in both languages, at 1440×900 and at the 720×640 minimum window, as a person sees
// them (the window's view, not the whole page). Writes large-<page>-<size>-<language>.png.
// Usage: node bench/screenshots/large-library.mjs DIST [FOLDER]
//   DIST: a built front end (build/test/desktop/frontend/dist); FOLDER: where the pictures go.
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { launchBrowser, openPage, serve } from "../../desktop/frontend/tests/pages/runner.mjs";
import { discoverScenario, discoverySnapshot, item, source } from "../../desktop/frontend/tests/pages/discoverScenario.mjs";
import { row, skillsScenario, skillsSnapshot } from "../../desktop/frontend/tests/pages/skillsScenario.mjs";

const dist = process.argv[2];
const folder = process.argv[3] ?? "build/screenshots";
if (!dist) {
  console.error("usage: large-library.mjs DIST [FOLDER]");
  process.exit(2);
}
mkdirSync(folder, { recursive: true });

const sizes = { "1440x900": { width: 1440, height: 900 }, "720x640": { width: 720, height: 640 } };
const patterns = [
  ["enabled", "disabled", "disabled", "enabled"],
  ["enabled", "enabled", "enabled", "enabled"],
  ["disabled", "disabled", "disabled", "disabled"],
];
const skills = skillsSnapshot(
  Array.from({ length: 1000 }, (_, index) => row(`skill-${String(index).padStart(4, "0")}`, patterns[index % patterns.length])),
  { builtIns: [] },
);
const candidates = Array.from({ length: 1000 }, (_, index) => {
  const n = String(index).padStart(4, "0");
  return item(`big-${n}`, `group-${n.slice(0, 2)}/skill-${n}`, { description: `Candidate ${n} does one small thing.` });
});
const discovery = discoverySnapshot([source("big", "local-directory", candidates)]);

const server = await serve(dist);
const browser = await launchBrowser();
const written = [];
try {
  for (const language of ["zh-CN", "en"]) {
    for (const [size, viewport] of Object.entries(sizes)) {
      const skillsPage = await openPage(browser, server, "/#skills", { scenario: skillsScenario({ language, snapshot: skills }), viewport, reducedMotion: "reduce" });
      try {
        await skillsPage.page.locator("[data-skill-id='skill-0000']").waitFor();
        const file = join(folder, `large-skills-${size}-${language}.png`);
        await skillsPage.page.screenshot({ path: file });
        written.push(file);
      } finally {
        await skillsPage.close();
      }
      const discoverPage = await openPage(browser, server, "/", { scenario: discoverScenario({ language, snapshot: discovery }), viewport, reducedMotion: "reduce" });
      try {
        const { page } = discoverPage;
        await page.getByRole("tab", { name: /^(Local path|本地)/ }).click();
        await page.locator(".source-tree").first().waitFor();
        // Opens the source and its first folder, as a person looking for a candidate would.
        await page.locator(".source-tree .source-disclosure, .source-tree [aria-expanded]").first().click();
        await page.locator(".source-folder-disclosure").first().click();
        await page.locator(".item-row").first().waitFor();
        const file = join(folder, `large-discover-${size}-${language}.png`);
        await page.screenshot({ path: file });
        written.push(file);
      } finally {
        await discoverPage.close();
      }
    }
  }
} finally {
  await browser.close();
  await server.close();
}
for (const file of written) console.log(file);
