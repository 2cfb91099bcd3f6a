// The real window over a generated library of 1,000 skills: the program runs with a temporary data
// directory and home, takes a folder of 1,000 skills in as a local source and all of them into the
// library, then photographs the Skills page and the Discover page (the source opened) in zh-CN and
// in en. Run on a virtual display of the wanted size (bench/screenshots/run-window starts one per
// size); writes window-<page>-<size>-<language>.png into ORVANE_SCREENSHOT_DIR.
// Usage: node run-window.mjs SIZE   (with ORVANE_DESKTOP_PROGRAM and ORVANE_SCREENSHOT_DIR set)
import { execFileSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { answerOk, drive, scenario, screenshot, stages, visibleWindows, waitFor } from "../../desktop/shell/tests/window/support.mjs";

const size = process.argv[2];
if (!size || !process.env.ORVANE_DESKTOP_PROGRAM) {
  console.error("usage: ORVANE_DESKTOP_PROGRAM=... node run-window.mjs SIZE");
  process.exit(2);
}
const count = 1000;
const byCss = "return document.querySelector(arguments[0]);";

/** 1,000 skill folders in ten groups, each with a name and a one-line description. */
function generateSkills(folder) {
  for (let index = 0; index < count; index++) {
    const n = String(index).padStart(4, "0");
    const skill = join(folder, `group-${n.slice(0, 2)}`, `skill-${n}`);
    mkdirSync(skill, { recursive: true });
    writeFileSync(join(skill, "SKILL.md"), `---\nname: skill-${n}\ndescription: Skill ${n} does one small thing.\n---\nBody ${n}.\n`);
  }
}

/** Stand-in agent programs where detection looks, so that the matrix has its four agent columns. */
function fakeAgents(home) {
  const bin = join(home, ".local", "bin");
  mkdirSync(bin, { recursive: true });
  for (const tool of ["claude", "codex", "openclaw", "opencode"]) writeFileSync(join(bin, tool), "#!/bin/sh\nexit 0\n", { mode: 0o755 });
}

const run = scenario(`shots-${size}`);
const library = join(run.home, "skill-library");
generateSkills(library);
fakeAgents(run.home);
const page = await drive(run);
try {
  await waitFor("the window shown", () => stages(run).includes("window_shown"));
  // The window fills the screen exactly: the pictures are the window at the wanted size.
  const [width, height] = size.split("x");
  const [window] = await waitFor("the visible window", () => (visibleWindows().length > 0 ? visibleWindows() : null));
  execFileSync("xdotool", ["windowmove", window, "0", "0"]);
  execFileSync("xdotool", ["windowsize", window, width, height]);
  await waitFor("the page at the window's width", async () => (await page.script("return window.innerWidth;")) === Number(width));
  const added = answerOk(
    await page.invoke("add_sources", { providerId: "local-directory", inputs: [{ path: library }] }),
    "add_sources",
  );
  const sourceId = added.succeeded[0].sourceId;
  const discovery = answerOk(await page.invoke("discovery_snapshot"), "discovery_snapshot");
  const items = discovery.sources.find((source) => source.id === sourceId).items;
  if (items.length !== count) throw new Error(`the source lists ${items.length} candidates, not ${count}`);
  const changes = items.map((item) => [item.id, "managed"]);
  // Taking 1,000 skills in can outlast the driver's script limit on a busy machine: the answer is awaited here.
  const slow = async (key, command, args) => {
    await page.start(key, command, args);
    return answerOk(await waitFor(command, () => page.script("return (window.__answers || {})[arguments[0]] ?? null;", key), 900000), command);
  };
  const preview = await slow("preview", "preview_discovery_decisions", { changes });
  await slow("decide", "set_discovery_decisions", { changes, confirmation: preview.confirmation });

  const open = async (pageId) => {
    await page.click(await page.element(`the ${pageId} entry`, byCss, `.nav-item[href='#${pageId}']`));
    await page.element(`the ${pageId} page shown`, byCss, `[data-page-id='${pageId}'][data-page-active='true']`);
  };
  // The first-run question about usage analytics, answered no (it covers the sidebar's foot on a small window).
  await page.click(await page.element("the analytics question's decline", byCss, ".analytics-consent .button.secondary"));
  await waitFor("the question gone", async () => !(await page.script(byCss, ".analytics-consent")));
  // A page's refresh after the language changed (or the library's own change) has ended.
  const settled = () => waitFor("the page's refresh ended", async () => !(await page.script(byCss, ".page-query-feedback")));
  for (const language of ["zh-CN", "en"]) {
    await open("settings");
    const choice = await page.element(
      "the language choice",
      `return document.querySelector("input[name='language'][value='" + arguments[0] + "']")?.closest("label") ?? null;`,
      language,
    );
    await page.click(choice);
    await waitFor("the page in its language", async () => (await page.script("return document.documentElement.lang;")) === language);

    await open("skills");
    await page.element("the library's rows", byCss, ".skill-matrix-row[data-skill-id]");
    await settled();
    await screenshot(`window-skills-${size}-${language}`);

    await open("discover");
    // Local folders are listed in the project directories' tab.
    await page.click(await page.element("the project directories' tab", byCss, "#source-tab-project-history"));
    const disclosure = await page.element(
      "the library's source",
      `return [...document.querySelectorAll("[data-source-disclosure]")].find((button) => button.textContent.includes("skill-library")) ?? null;`,
    );
    if ((await page.script("return arguments[0].getAttribute('aria-expanded');", disclosure)) !== "true") await page.click(disclosure);
    await page.element("the candidates", byCss, ".item-row[data-candidate-id]");
    await settled();
    await screenshot(`window-discover-${size}-${language}`);
  }
  run.quit();
  await waitFor("the exit", () => run.status() !== null);
} finally {
  await page.close();
  run.cleanup();
}
