// The product's window when things go wrong, over the real front end and a real runtime: a data
// directory that cannot be written (a read-only bind mount in a private mount namespace) named on
// the Skills, Discover, Subagents and Settings pages; a damaged and a missing state database named
// on the start-up screen with a way to quit; and, in a writable library, the keyboard staying on a
// Skills switch after Space, the agent-conflict popover staying inside a 1024 x 640 window with
// its comparison open, a local folder added below a long open source brought into view, and the
// agents' folders listed on a first start; a backup import whose preview names the Agent entry a
// folder of the user's own blocks, and which says afterwards which source still needs a scan.
// Each state is photographed in zh-CN and en. Needs root for the mount.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { answerFolderChooser, cli, drive, scenario, visibleWindows, waitFor, waitForWindow } from "./support.mjs";

const byCss = "return document.querySelector(arguments[0]);";
const rowOf = `return [...document.querySelectorAll(".skill-matrix-row[data-skill-id]")]
  .find((row) => row.querySelector(".skill-name-button, .skill-name")?.textContent.trim() === arguments[0]) ?? null;`;
const cellOf = `const row = (() => { ${rowOf} })();
  return row?.querySelector("[role=cell][data-agent-id='claude-code']") ?? null;`;
const switchOf = `const cell = (() => { ${cellOf} })(); return cell?.querySelector("[role=switch]") ?? null;`;
const textOf = "return document.querySelector(arguments[0])?.innerText ?? '';";

const skill = (folder, name, body) => {
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, "SKILL.md"), `---\nname: ${name}\ndescription: ${name} for the tests.\n---\n${body}\n`);
};


/**
 * A library of two skills (`greeting`, `switcher`) taken from ~/kits, a third (`notes`) left
 * pending there, Claude Code detected, and a different `greeting` of Claude Code's own in its
 * skill folder: the conflict the popover is about.
 */
function library(name) {
  const run = scenario(name);
  const bin = join(run.root, "bin");
  mkdirSync(bin);
  writeFileSync(join(bin, "claude"), '#!/bin/sh\necho "--no-session-persistence --output-format"\n', { mode: 0o755 });
  run.env.PATH = `${bin}:/usr/bin:/bin`;
  const kits = join(run.home, "kits");
  skill(join(kits, "greeting"), "greeting", "Hello from the library.");
  skill(join(kits, "switcher"), "switcher", "Switch me.");
  skill(join(kits, "notes"), "notes", "Notes.");
  const own = join(run.home, ".claude", "skills", "greeting");
  skill(own, "greeting", "Claude Code's own greeting.");
  writeFileSync(join(own, "extra.txt"), "only here\n");
  cli(run, "discover", "source", "add", "--provider", "local-directory", "--input", `path=${kits}`);
  const items = cli(run, "discover", "snapshot").sources.flatMap((source) => source.items);
  const id = (wanted) => items.find((entry) => entry.name === wanted).id;
  cli(run, "discover", "decide", "--set", `${id("greeting")}=managed`, "--set", `${id("switcher")}=managed`);
  return run;
}

async function opened(page, pageId) {
  await page.click(await page.element(`the ${pageId} entry`, byCss, `.nav-item[href='#${pageId}']`));
  await page.element(`the ${pageId} page shown`, byCss, `[data-page-id='${pageId}'][data-page-active='true']`);
}

async function ended(run) {
  run.quit();
  await waitFor("the exit", () => run.status() !== null);
  assert.equal(run.status(), 0);
}

/** The first run: the language chosen on the Settings page, the analytics question declined. */
async function chooseLanguage(page, run, language) {
  await waitForWindow(run);
  await opened(page, "settings");
  const choice = await page.element("the language choice", `return document.querySelector(
    "input[name='language'][value='" + arguments[0] + "']")?.closest("label") ?? null;`, language);
  await page.click(choice);
  await waitFor("the page in its language", async () => (await page.script("return document.documentElement.lang;")) === language);
  await page.click(await page.element("the analytics question's decline", byCss, ".analytics-consent .button.secondary"));
  await waitFor("the question gone", async () => !(await page.script(byCss, ".analytics-consent")));
}

/** Runs the program with its data directory mounted read-only in a mount namespace of its own. */
function readOnlyWrapper(run) {
  const original = readFileSync(run.wrapper, "utf8");
  const data = JSON.stringify(run.data);
  const mount = `mount --make-rprivate / && mount --bind ${data} ${data} && mount -o remount,ro,bind ${data} ${data}`;
  const changed = original.replace(/^("[^"]+") "\$@"/m, (_line, program) => `unshare -m sh -c '${mount} && exec "$0" "$@"' ${program} "$@"`);
  assert.notEqual(changed, original);
  writeFileSync(run.wrapper, changed, { mode: 0o755 });
}

for (const language of ["zh-CN", "en"]) {
  test(`${language}: the keyboard stays on a Skills switch, and the conflict popover stays inside a 1024 x 640 window`, async () => {
    const run = library(`keys-${language}`);
    const page = await drive(run);
    const shot = (step) => page.pageScreenshot(`errors-${step}-${language}`);
    try {
      await chooseLanguage(page, run, language);
      await opened(page, "skills");
      const settled = async () =>
        page.script(`const button = (() => { ${switchOf} })();
          return button && button.getAttribute("aria-disabled") !== "true" ? button.getAttribute("aria-checked") : null;`, "switcher");
      assert.equal(await waitFor("the switcher's switch", settled), "false");

      // Space on the focused switch: the change runs, the focus stays, a second Space turns it off again.
      const [window] = visibleWindows();
      execFileSync("xdotool", ["windowfocus", "--sync", window]);
      await page.script("arguments[0].focus(); return null;", await page.element("the switch", switchOf, "switcher"));
      const focused = () => page.script(`const button = (() => { ${switchOf} })(); return document.activeElement === button;`, "switcher");
      assert.equal(await focused(), true);
      execFileSync("xdotool", ["key", "space"]);
      await waitFor("the switch on", async () => (await settled()) === "true");
      assert.equal(await focused(), true, "the focus stays on the switch after its change");
      await shot("1-switch-focused");
      execFileSync("xdotool", ["key", "space"]);
      await waitFor("the switch off again", async () => (await settled()) === "false");
      assert.equal(await focused(), true);

      // The conflict of Claude Code's own `greeting`, at 1024 x 640, with the differences open.
      execFileSync("xdotool", ["windowsize", "--sync", window, "1024", "640"]);
      await waitFor("the smaller window", async () => (await page.script("return window.innerHeight;")) <= 640);
      const indicator = await page.element("the conflict indicator", `const cell = (() => { ${cellOf} })();
        return cell?.querySelector(".skill-conflict-indicator .status-trigger") ?? null;`, "greeting");
      await page.script("arguments[0].scrollIntoView({ block: 'end' }); return null;", indicator);
      // Each box the disclosure has before the preview is there (the Discover link has no target
      // yet), kept to hold against its box afterwards: a click aimed at it while the preview loads
      // must not meet a choice the preview brought.
      const boxOf = `const box = document.querySelector(".anchored-action-popover .content-comparison summary")?.getBoundingClientRect();
        return box ? [box.left, box.top, box.width, box.height] : null;`;
      await page.script(`const boxOf = () => { ${boxOf} };
        window.__loadingBoxes = [];
        window.__loadingWatch = new MutationObserver(() => {
          const box = boxOf();
          if (box && !document.querySelector(".anchored-action-popover .agent-conflict-discover[href]")) window.__loadingBoxes.push(box);
        });
        window.__loadingWatch.observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
        return null;`);
      await page.click(indicator);
      // The disclosure is clicked once the panel shows the conflict's preview (the link has its
      // target); the panel's layout does not wait for it, which the boxes below check.
      const disclosure = async () => {
        await page.element("the conflict's preview", byCss, ".anchored-action-popover .agent-conflict-discover[href]");
        return page.element("the comparison's disclosure", byCss, ".anchored-action-popover .content-comparison summary");
      };
      const target = await disclosure();
      const loadingBoxes = await page.script("window.__loadingWatch.disconnect(); return window.__loadingBoxes;");
      assert.ok(loadingBoxes.length > 0, "the disclosure was seen while the preview loaded");
      const settledBox = await page.script(boxOf);
      for (const box of loadingBoxes) assert.deepEqual(box, settledBox, "the disclosure stays where it was while the preview loaded");
      await page.click(target);
      // A click that met the panel while it was being placed is made again.
      await waitFor("the comparison open", async () => {
        if (await page.script("return document.querySelector('.anchored-action-popover .content-comparison')?.open === true;")) return true;
        await page.click(await disclosure());
        return false;
      }, 10000);
      await page.element("the change list", byCss, ".anchored-action-popover .content-comparison-changes li");
      // Placed again once the grown panel has been measured.
      const inside = async () =>
        page.script(`const box = document.querySelector(".anchored-action-popover").getBoundingClientRect();
          return box.top >= 0 && box.left >= 0 && box.bottom <= window.innerHeight && box.right <= window.innerWidth;`);
      await waitFor("the popover inside the window", inside, 5000);
      // The list is read once the panel has settled: while it is placed again it may be drawn anew.
      const side = language === "en" ? /extra\.txt\s*only in the incoming or Agent version/ : /extra\.txt\s*仅在待添加或当前位置的版本中/;
      const changes = await waitFor("the change list's sides", async () => {
        const text = await page.script(textOf, ".anchored-action-popover .content-comparison-changes");
        return side.test(text) ? text : null;
      }, 10000);
      assert.match(changes, side);
      // The panel scrolls inside itself: its change list is brought into its view for the picture.
      await page.script(`const panel = document.querySelector(".anchored-action-popover");
        const list = panel.querySelector(".content-comparison-changes");
        panel.scrollTop += list.getBoundingClientRect().top - panel.getBoundingClientRect().top - 40;
        return null;`);
      assert.ok(await inside());
      await shot("2-conflict-popover-1024x640");
      await ended(run);
    } finally {
      await page.close();
      run.cleanup();
    }
  });

  test(`${language}: a read-only data directory is named on Skills, Discover, Subagents and Settings`, async () => {
    const run = library(`read-only-${language}`);
    let page = await drive(run);
    try {
      await chooseLanguage(page, run, language);
      await ended(run);
      await page.close();
      // The second run starts afresh: no exit status, no evidence, no quit request of the first.
      for (const file of [join(run.exit, "status"), join(run.smoke, "startup.json"), join(run.smoke, "quit")]) rmSync(file, { force: true });

      readOnlyWrapper(run);
      page = await drive(run);
      const shot = (step) => page.pageScreenshot(`errors-read-only-${step}-${language}`);
      await waitForWindow(run, "the window shown again");
      const banner = () => page.script(textOf, ".read-only-banner");

      // Skills: the switch's refusal names the folder, and nothing is left pending.
      await opened(page, "skills");
      await page.click(await page.element("the switcher's switch", switchOf, "switcher"));
      const cellError = await waitFor("the switch's refusal", async () =>
        page.script(`const cell = (() => { ${cellOf} })(); return cell?.querySelector(".skill-cell-error")?.innerText ?? null;`, "switcher"));
      assert.ok(cellError.includes(run.data), cellError);
      assert.ok((await banner()).includes(run.data), "the banner names the data folder");
      assert.equal(await page.script(byCss, ".skill-retry"), null, "nothing is filed as an unknown result");
      await shot("1-skills");

      // Discover: taking the pending candidate in is refused with the folder, not flipped back in silence.
      await opened(page, "discover");
      // Local folders are listed with the project directories.
      await page.click(await page.element("the project directories' tab", byCss, "#source-tab-project-history"));
      const disclosure = await page.element("the kits source", `return [...document.querySelectorAll("[data-source-disclosure]")]
        .find((button) => button.textContent.includes("kits")) ?? null;`);
      if ((await page.script("return arguments[0].getAttribute('aria-expanded');", disclosure)) !== "true") await page.click(disclosure);
      await page.click(await page.element("the candidate's add choice", `return [...document.querySelectorAll(".item-row[data-candidate-id]")]
        .find((row) => row.textContent.includes("notes"))?.querySelector("input[value='managed']")?.closest("label") ?? null;`));
      const refusal = await waitFor("the decision's refusal", async () => {
        // Refused at its preview (which reads the candidate under its provider's lock in the data
        // folder) it is the decision's alert; refused when sent, the page's error.
        const text = await page.script(textOf,
          "[data-page-id='discover'] .refresh-message.is-error, [data-page-id='discover'] .discovery-flow-message");
        return text.includes(run.data) ? text : null;
      });
      assert.ok(refusal.length > 0);
      await shot("2-discover");

      // Settings: a change is refused for the read-only folder, which the banner names.
      await opened(page, "settings");
      await page.click(await page.element("the dark theme choice", `return document.querySelector(
        "input[name='theme'][value='dark']")?.closest("label") ?? null;`));
      const rowError = await waitFor("the setting's refusal", () => page.script(textOf, "#settings-theme-error"));
      assert.match(rowError, language === "en" ? /data folder cannot be written/ : /数据文件夹无法写入/);
      assert.ok((await banner()).includes(run.data));
      await shot("3-settings");
      // Subagents: a new subagent's save is refused with the folder, not "not confirmed".
      await opened(page, "subagents");
      await page.click(await page.element("the new subagent button", byCss, "[data-page-id='subagents'] .subagent-library .button.primary"));
      await page.type(await page.element("the name field", byCss, ".subagent-editor input[type='text'], .subagent-editor input:not([type])"), "reviewer");
      const areas = await page.element("the text areas", "const found = document.querySelectorAll('.subagent-editor textarea'); return found.length >= 2 ? found : null;");
      await page.type(areas[0], "Reviews changes.");
      await page.type(areas[1], "Review the change.");
      await page.click(await page.element("the save button", byCss, ".subagent-editor button[type='submit']:not(:disabled)"));
      const subagentError = await waitFor("the save's refusal", async () => {
        const text = await page.script(textOf, ".subagent-editor .app-error");
        return text.includes(run.data) ? text : null;
      });
      assert.ok(!/结果尚未确认|not confirmed/i.test(subagentError), subagentError);
      await shot("4-subagents");

      // The unsaved subagent is let go, so that the quit is not held by the editor's leave guard.
      await page.click(await page.element("the editor's cancel", byCss, ".subagent-editor-actions .button.secondary"));
      await page.click(await page.element("the leave dialog's discard", byCss, ".subagent-dialog .dialog-actions .button.secondary:nth-of-type(2)"));
      await waitFor("the editor closed", async () => !(await page.script(byCss, ".subagent-editor")));
      await ended(run);
    } finally {
      await page.close();
      run.cleanup();
    }
  });
}

for (const language of ["zh-CN", "en"]) {
  test(`${language}: a local folder added below a long open source is brought into view and announced`, async () => {
    const run = library(`arrival-${language}`);
    const big = join(run.home, "big");
    for (let index = 0; index < 300; ++index) skill(join(big, `skill-${String(index).padStart(3, "0")}`), `skill-${index}`, "Many.");
    cli(run, "discover", "source", "add", "--provider", "local-directory", "--input", `path=${big}`);
    skill(join(run.home, "late", "latecomer"), "latecomer", "Arrives last.");
    const page = await drive(run);
    try {
      await chooseLanguage(page, run, language);
      await opened(page, "discover");
      await page.click(await page.element("the project directories' tab", byCss, "#source-tab-project-history"));
      const disclosureOf = `return [...document.querySelectorAll("[data-source-disclosure]")]
        .find((button) => button.textContent.includes(arguments[0])) ?? null;`;
      const bigSource = await page.element("the big source", disclosureOf, "big");
      if ((await page.script("return arguments[0].getAttribute('aria-expanded');", bigSource)) !== "true") await page.click(bigSource);
      await page.element("the big source's candidates", `return document.querySelectorAll(".item-row[data-candidate-id]").length > 5 || null;`);

      await page.click(await page.element("the local folder tool", `return [...document.querySelectorAll(".source-tools .source-tool")]
        .find((button) => button.querySelector("svg[class*=lucide-folder-plus]")) ?? null;`));
      await page.type(await page.element("the folder field", byCss, ".add-source-form input[type='text']"), join(run.home, "late"));
      await page.click(await page.element("the add button", byCss, ".add-source-form .local-folder-submit:not(:disabled)"));

      const announced = await waitFor("the announcement", () => page.script(textOf, ".source-arrived"));
      assert.match(announced, /late/);
      const shown = await waitFor("the new source in view and focused", () =>
        page.script(`const button = (() => { ${disclosureOf} })();
          if (!button || document.activeElement !== button) return null;
          const box = button.getBoundingClientRect();
          return box.top >= 0 && box.bottom <= window.innerHeight ? true : null;`, "late"));
      assert.equal(shown, true);
      await page.pageScreenshot(`errors-source-arrived-${language}`);
      await ended(run);
    } finally {
      await page.close();
      run.cleanup();
    }
  });
}

for (const language of ["zh-CN", "en"]) {
  test(`${language}: on a first start the agents' folders tab lists the skill already in ~/.claude/skills`, async () => {
    const run = scenario(`first-start-${language}`);
    const bin = join(run.root, "bin");
    mkdirSync(bin);
    writeFileSync(join(bin, "claude"), '#!/bin/sh\necho "--no-session-persistence --output-format"\n', { mode: 0o755 });
    run.env.PATH = `${bin}:/usr/bin:/bin`;
    skill(join(run.home, ".claude", "skills", "mine"), "mine", "Mine.");
    const page = await drive(run);
    try {
      await chooseLanguage(page, run, language);
      await opened(page, "discover");
      await page.click(await page.element("the skill directories' tab", byCss, "#source-tab-agent-skills, .source-tabs [role=tab]"));
      const listed = await waitFor("Claude Code's folder listed", async () => {
        const text = await page.script(textOf, "[data-page-id='discover'] .source-list");
        return text.includes("~/.claude/skills") ? text : null;
      });
      assert.doesNotMatch(listed, /未发现技能|No Skills found/);
      await page.pageScreenshot(`errors-first-start-${language}`);
      await ended(run);
    } finally {
      await page.close();
      run.cleanup();
    }
  });
}

// Before settings are read the start-up screen follows the system's language, else its default
// (zh-CN): English is asked for through the environment the web view reads its languages from.
const damages = [
  ["damaged", (data) => writeFileSync(join(data, "state.sqlite3"), Buffer.alloc(4096, 7))],
  ["missing", (data) => rmSync(join(data, "state.sqlite3"), { force: true })],
];
for (const [label, damage, language] of damages.flatMap(([name, how]) => ["zh-CN", "en"].map((language) => [name, how, language]))) {
  test(`${language}: a ${label} state database is named on the start-up screen, which quits`, async () => {
    const run = library(`${label}-database-${language}`);
    for (const suffix of ["-wal", "-shm"]) rmSync(join(run.data, `state.sqlite3${suffix}`), { force: true });
    damage(run.data);
    if (language === "en") Object.assign(run.env, { LANG: "en_US.UTF-8", LANGUAGE: "en_US" });
    const page = await drive(run);
    try {
      const screen = await waitFor("the start-up error", async () => {
        const text = await page.script(textOf, ".desktop-error");
        return text.includes(join(run.data, "state.sqlite3")) ? text : null;
      });
      assert.match(screen, label === "damaged" ? /file is not a database/ : /missing while library content is present/);
      await page.pageScreenshot(`errors-${label}-database-${language}`);
      const quit = await page.element("the Quit button", `return [...document.querySelectorAll(".desktop-error button")]
        .find((button) => button.textContent.trim() === arguments[0]) ?? null;`, language === "en" ? "Quit" : "退出");
      // The window may go before the driver has answered the click.
      await page.click(quit).catch(() => undefined);
      await waitFor("the exit", () => run.status() !== null);
      assert.equal(run.status(), 0);
    } finally {
      await page.close();
      run.cleanup();
    }
  });
}

for (const language of ["zh-CN", "en"]) {
  test(`${language}: a backup import names the entry a folder of the user's own blocks and the source still to scan`, async () => {
    const run = library(`import-${language}`);
    const gone = join(run.home, "gone");
    skill(join(gone, "gamma"), "gamma", "Its folder goes away.");
    cli(run, "discover", "source", "add", "--provider", "local-directory", "--input", `path=${gone}`);
    const gamma = cli(run, "discover", "snapshot").sources.flatMap((source) => source.items).find((item) => item.name === "gamma");
    cli(run, "discover", "decide", "--set", `${gamma.id}=managed`);
    const page = await drive(run);
    const shot = (step) => page.pageScreenshot(`errors-import-${step}-${language}`);
    try {
      await chooseLanguage(page, run, language);
      // The backup enables `switcher` for Claude Code; then the link is taken away and a folder of
      // the user's own stands in its place.
      const switcher = cli(run, "skills", "snapshot").skills.find((entry) => entry.name === "switcher").id;
      cli(run, "skills", "enable", "--skill", switcher, "--agent", "claude-code");
      const backup = join(run.home, "backups", "first");
      mkdirSync(join(run.home, "backups"));
      cli(run, "backup", "export", "--destination", backup);
      cli(run, "skills", "disable", "--skill", switcher, "--agent", "claude-code");
      const own = join(run.home, ".claude", "skills", "switcher");
      skill(own, "switcher", "The user's own.");

      await opened(page, "settings");
      const dialog = ".backup-dialog";
      const previewOf = async () => {
        await page.click(await page.element("the import button", byCss, ".backup-section .backup-actions .button:nth-of-type(2)"));
        const choose = await page.element("the backup chooser", byCss, `${dialog} .backup-source .button.secondary`);
        await answerFolderChooser(() => page.click(choose), backup, async () => undefined,
          () => page.script(byCss, `${dialog} .backup-review`), run.home);
      };
      await previewOf();
      const problems = await waitFor("the blocked entry", async () => {
        const text = await page.script(textOf, `${dialog} .backup-device-problems`);
        return text.includes(own) ? text : null;
      });
      assert.match(problems, language === "en" ? /Claude Code: “switcher” cannot be linked/ : /Claude Code：无法链接“switcher”/);
      await shot("1-device-problem");

      // The folder moved aside and the second source's folder gone, the import goes ahead, scans
      // the two sources still here (~/kits and Claude Code's folder) and names the one it could not.
      rmSync(own, { recursive: true });
      rmSync(gone, { recursive: true });
      await page.click(await page.element("the dialog's cancel", byCss, `${dialog} .dialog-actions .button.secondary`));
      await waitFor("the dialog closed", async () => !(await page.script(byCss, dialog)));
      await previewOf();
      assert.equal(await page.script(byCss, `${dialog} .backup-device-problems`), null);
      await page.click(await page.element("the direct overwrite", `return document.querySelector(
        ".backup-dialog input[value='directOverwrite']")?.closest("label") ?? null;`));
      await page.click(await page.element("the confirm button", byCss, `${dialog} .dialog-actions .button.primary:not(:disabled)`));
      const notice = await waitFor("the rescan notice", async () => {
        const text = await page.script(textOf, `${dialog} .source-rescan-notice`);
        return text.includes(gone) ? text : null;
      });
      assert.match(notice, language === "en" ? /2 sources were scanned again[\s\S]*1 source needs a scan/ : /已重新扫描 2 个来源[\s\S]*1 个来源需要扫描/);
      await shot("2-rescan-notice");
      await page.click(await page.element("the done button", byCss, `${dialog} .dialog-actions .button.primary`));
      await ended(run);
    } finally {
      await page.close();
      run.cleanup();
    }
  });
}
