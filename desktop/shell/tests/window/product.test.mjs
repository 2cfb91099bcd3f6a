// The product's window end to end: the real front end over a real runtime, with a temporary data
// directory and HOME and a stand-in `claude` on PATH, driven by WebKitWebDriver under a virtual
// display. A project folder Claude Code has worked in becomes a source (chosen in the native folder
// chooser), its skill is taken into the library, switched on for Claude Code, and the Skills page
// shows it on, also after a reload. Each step is photographed, once in zh-CN and once in en. Run by
// CTest under xvfb-run and dbus-run-session (ORVANE_DESKTOP_PROGRAM is the product's program).
import { test } from "node:test";
import assert from "node:assert/strict";
import { lstatSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { answerFolderChooser, cli, drive, scenario, screenshot, waitFor, waitForWindow } from "./support.mjs";

/** A project with one skill, in Claude Code's history, and a `claude` that answers detection's probe. */
function product(language) {
  const run = scenario(`product-${language}`);
  const bin = join(run.root, "bin");
  mkdirSync(bin);
  writeFileSync(join(bin, "claude"), '#!/bin/sh\necho "--no-session-persistence --output-format"\n', { mode: 0o755 });
  run.env.PATH = `${bin}:/usr/bin:/bin`;
  const project = join(run.home, "work", "greeting-kit");
  const skill = join(project, "skills", "greeting");
  mkdirSync(skill, { recursive: true });
  writeFileSync(join(skill, "SKILL.md"), "---\nname: greeting\ndescription: Says hello.\n---\nHello.\n");
  mkdirSync(join(run.home, ".claude"));
  writeFileSync(join(run.home, ".claude", "history.jsonl"), JSON.stringify({ display: "hello", project }) + "\n");
  return { run, project, skill };
}

// Scripts run in the page; each answers an element or null.
const byCss = "return document.querySelector(arguments[0]);";
const rowOf = `return [...document.querySelectorAll(".skill-matrix-row[data-skill-id]")]
  .find((row) => row.querySelector(".skill-name-button, .skill-name")?.textContent.trim() === arguments[0]) ?? null;`;
const switchOf = `const row = (() => { ${rowOf} })();
  return row?.querySelector("[role=cell][data-agent-id='claude-code'] [role=switch]") ?? null;`;

for (const language of ["zh-CN", "en"]) {
  test(`${language}: a project folder's skill is added, enabled for Claude Code and shown on`, async () => {
    const { run, project, skill } = product(language);
    const page = await drive(run);
    const shot = (step) => page.pageScreenshot(`product-${step}-${language}`);
    try {
      await waitForWindow(run);
      const open = async (pageId) => {
        await page.click(await page.element(`the ${pageId} entry`, byCss, `.nav-item[href='#${pageId}']`));
        await page.element(`the ${pageId} page shown`, byCss, `[data-page-id='${pageId}'][data-page-active='true']`);
      };

      // The language, as the Settings page sets it.
      await open("settings");
      const choice = await page.element("the language choice", `return document.querySelector(
        "input[name='language'][value='" + arguments[0] + "']")?.closest("label") ?? null;`, language);
      await page.click(choice);
      await waitFor("the page in its language", async () => (await page.script("return document.documentElement.lang;")) === language);
      await shot("1-settings-language");
      // The first-run question about usage analytics, answered no: it stays away after that.
      await page.click(await page.element("the analytics question's decline", byCss, ".analytics-consent .button.secondary"));
      await waitFor("the question gone", async () => !(await page.script(byCss, ".analytics-consent")));

      // Discover: the project directories' tab, its folder tool, the folder given in the system's chooser.
      await open("discover");
      await page.click(await page.element("the project directories' tab", byCss, "#source-tab-project-history"));
      const tool = await page.element("the folder tool", `return [...document.querySelectorAll(".source-tools .source-tool")]
        .find((button) => button.querySelector("svg[class*=lucide-folder-search]")) ?? null;`);
      await shot("2-project-directories");
      const sourceOf = `return [...document.querySelectorAll("[data-source-disclosure]")]
        .find((button) => button.textContent.includes("greeting-kit")) ?? null;`;
      // A chooser that closed without taking the folder (a busy machine) is opened and answered again.
      await answerFolderChooser(() => page.click(tool), project, () => screenshot(`product-3-folder-chooser-${language}`),
        () => page.script(sourceOf), run.home);
      const disclosure = await page.element("the project's source", sourceOf);
      await shot("4-source-added");

      // Its candidate, taken into the library.
      await page.click(disclosure);
      const managed = await page.element("the candidate's add choice", `return [...document.querySelectorAll(".item-row[data-candidate-id]")]
        .find((row) => row.textContent.includes("greeting"))?.querySelector("input[value='managed']")?.closest("label") ?? null;`);
      await shot("5-candidate");
      await page.click(managed);
      await page.element("the candidate managed", byCss, ".item-row .decision-segment.is-active.is-managed");
      await shot("6-candidate-managed");

      // The Skills page: Claude Code is the one column, the skill a row, its switch off until pressed.
      await open("skills");
      await page.element("the skill's row", rowOf, "greeting");
      // The switch's state once it is settled (it is disabled while its request runs).
      const state = async () =>
        page.script(`const button = (() => { ${switchOf} })();
          return button && !button.disabled ? button.getAttribute("aria-checked") : null;`, "greeting");
      assert.equal(await waitFor("the Claude Code switch", state), "false");
      const agents = await page.script(`return [...document.querySelectorAll(".agent-column-header[data-agent-id]")].map((header) => header.dataset.agentId);`);
      assert.deepEqual(agents, ["claude-code"]);
      await shot("7-skills-off");
      await page.click(await page.element("the switch", switchOf, "greeting"));
      await waitFor("the switch on", async () => (await state()) === "true");
      const link = join(run.home, ".claude", "skills", "greeting");
      assert.ok(lstatSync(link).isSymbolicLink(), "the skill is linked into Claude Code's folder");
      assert.equal(readFileSync(join(link, "SKILL.md"), "utf8"), readFileSync(join(skill, "SKILL.md"), "utf8"));
      await shot("8-skills-enabled");

      // After a reload the page reads the same state back from the runtime.
      await page.script("window.location.reload(); return null;");
      await page.element("the Skills page again", byCss, "[data-page-id='skills'][data-page-active='true']");
      assert.equal(await waitFor("the switch after the reload", state), "true");
      await shot("9-skills-after-reload");

      run.quit();
      await waitFor("the exit", () => run.status() !== null);
      assert.equal(run.status(), 0);
    } finally {
      await page.close();
      run.cleanup();
    }
  });
}


test("a skill switched on by the command-line program shows on the open Skills page", async () => {
  const { run, skill } = product("en");
  // The skill is taken into the library from the command line, before the window opens.
  cli(run, "discover", "source", "add", "--provider", "local-directory", "--input", `path=${join(skill, "..")}`);
  const item = cli(run, "discover", "snapshot").sources.flatMap((source) => source.items).find((entry) => entry.name === "greeting");
  cli(run, "discover", "decide", "--set", `${item.id}=managed`);
  const { id } = cli(run, "skills", "snapshot").skills.find((entry) => entry.name === "greeting");

  const page = await drive(run);
  try {
    await waitForWindow(run);
    await page.click(await page.element("the Skills entry", byCss, ".nav-item[href='#skills']"));
    await page.element("the Skills page shown", byCss, "[data-page-id='skills'][data-page-active='true']");
    const state = async () =>
      page.script(`const button = (() => { ${switchOf} })();
        return button && !button.disabled ? button.getAttribute("aria-checked") : null;`, "greeting");
    assert.equal(await waitFor("the Claude Code switch", state), "false");

    cli(run, "skills", "enable", "--skill", id, "--agent", "claude-code");
    assert.ok(lstatSync(join(run.home, ".claude", "skills", "greeting")).isSymbolicLink());
    // The desktop writes and emits events of its own while the change is still being gathered: the
    // command line's change is seen all the same.
    await page.start("refresh", "refresh_sources", { providerId: "local-directory" });
    // The page was not touched: only the data directory changed under it.
    await waitFor("the switch on without a reload", async () => (await state()) === "true", 10000);
    await page.pageScreenshot("product-enabled-from-the-command-line");
    assert.equal((await page.script("return window.__answers.refresh;"))?.ok, true, "the desktop's own refresh");

    run.quit();
    await waitFor("the exit", () => run.status() !== null);
    assert.equal(run.status(), 0);
  } finally {
    await page.close();
    run.cleanup();
  }
});

test("a local skill folder is added from the Discover page, after a folder that is not there was refused", async () => {
  const { run, project } = product("local-folder");
  const page = await drive(run);
  try {
    await waitForWindow(run);
    await page.click(await page.element("the Discover entry", byCss, ".nav-item[href='#discover']"));
    await page.click(await page.element("the project directories' tab", byCss, "#source-tab-project-history"));
    const tool = await page.element("the local folder tool", `return [...document.querySelectorAll(".source-tools .source-tool")]
      .find((button) => button.querySelector("svg[class*=lucide-folder-plus]")) ?? null;`);
    await page.click(tool);
    const field = await page.element("the folder's path", byCss, ".local-folder-dialog input[type=text]");

    // A typed folder that does not exist is refused in the dialog, naming it.
    const missing = join(run.home, "moved-away");
    await page.type(field, missing);
    await page.click(await page.element("the add button", byCss, ".local-folder-dialog .local-folder-submit"));
    const refusal = await page.element("the refusal", byCss, ".local-folder-dialog .local-folder-refusal");
    // Named with its reason, in the page's language.
    assert.match(await page.script("return arguments[0].textContent;", refusal), new RegExp(`“${missing}”( does not exist|不存在)`));
    await page.pageScreenshot("product-local-folder-refused");

    // The folder chooser fills the path; the folder is added and listed in the tab.
    const chooser = await page.element("the chooser button", byCss, ".local-folder-dialog .local-folder-choose");
    const chosenPath = async () => (await page.script("return arguments[0].value;", field)) === project;
    await answerFolderChooser(() => page.click(chooser), project, () => screenshot("product-local-folder-chooser"), chosenPath, run.home);
    await page.click(await page.element("the add button", byCss, ".local-folder-dialog .local-folder-submit"));
    await waitFor("the dialog closed", async () => !(await page.script(byCss, ".local-folder-dialog")));
    await page.element("the folder's source", `return [...document.querySelectorAll("[data-source-disclosure]")]
      .find((button) => button.textContent.includes("greeting-kit")) ?? null;`);
    await page.pageScreenshot("product-local-folder-added");
    const sources = cli(run, "discover", "snapshot").sources.filter((source) => source.provider_id === "local-directory");
    assert.deepEqual(sources.map((source) => source.locator), [project]);

    run.quit();
    await waitFor("the exit", () => run.status() !== null);
    assert.equal(run.status(), 0);
  } finally {
    await page.close();
    run.cleanup();
  }
});
