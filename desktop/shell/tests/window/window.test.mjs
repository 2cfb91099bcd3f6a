// The desktop window under a virtual display: start-up evidence, the bridge through a real page,
// the guarded quit with a real runtime holding a call, the navigation guard, settings, the tray
// (hosted by trayer), closing with and without keepRunning, launches at login, a silent page and
// failing set-ups. Run by CTest under xvfb-run and dbus-run-session; the
// program is the window over the stand-in page (ORVANE_TEST_WINDOW), driven by WebKitWebDriver.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import {
  chmodSync, copyFileSync, existsSync, linkSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync,
} from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import {
  answerOk, drive, launch, manyFilesFolder, pressQuit, program, screenshot, scenario, sleep, stages, visibleWindows,
  waitFor, waitForWindow,
} from "./support.mjs";

/** trayer: the system tray the indicator falls back to when no status-notifier host runs. */
function startTray() {
  return spawn("trayer", ["--edge", "top", "--align", "right", "--widthtype", "request", "--height", "32",
    "--transparent", "false", "--SetDockType", "true"], { stdio: "ignore" });
}

/** trayer's panel: its position and width (2 pixels while it holds no icon). */
function trayPanel() {
  try {
    const [panel] = execFileSync("xdotool", ["search", "--name", "^panel$"], { encoding: "utf8" }).split("\n");
    const geometry = execFileSync("xdotool", ["getwindowgeometry", "--shell", panel], { encoding: "utf8" });
    const value = (key) => Number(new RegExp(`^${key}=(-?\\d+)$`, "m").exec(geometry)[1]);
    return { x: value("X"), y: value("Y"), width: value("WIDTH"), height: value("HEIGHT") };
  } catch {
    return null;
  }
}

const trayShown = () => (trayPanel()?.width ?? 0) > 8;

/** Clicks the tray's icon, which opens its menu. */
async function openTrayMenu() {
  const panel = await waitFor("the tray icon", () => (trayShown() ? trayPanel() : null));
  const x = panel.x + panel.width - Math.round(panel.height / 2);
  const y = panel.y + Math.round(panel.height / 2);
  // xdotool's --sync waits for the pointer to move, about 15 s when it already rests on the icon: it starts
  // from below the panel, where no earlier click leaves it.
  const below = String(panel.y + panel.height + 40);
  execFileSync("xdotool", ["mousemove", "--sync", String(x), below,
    "mousemove", "--sync", String(x), String(y), "click", "1"]);
  await sleep(700);
}

/** The menu item `steps` places down (negative: up from the end), chosen with the keyboard. */
function chooseTrayItem(steps) {
  const keys = steps > 0 ? Array(steps).fill("Down") : Array(-steps).fill("Up");
  execFileSync("xdotool", ["key", "--delay", "150", ...keys, "Return"]);
}

test("a normal start records its stages and the bridge answers through the page", async () => {
  const run = scenario("normal");
  const page = await drive(run);
  try {
    await waitForWindow(run);
    assert.deepEqual(stages(run), ["native_ready", "frontend_ready", "window_shown"]);
    assert.equal(run.evidence().failed, false);
    assert.equal(visibleWindows().length, 1);
    await screenshot("normal-start-shown");

    const table = [
      ["echo", "test_echo", { value: { nested: [1, "二"] } }, { ok: true, value: { nested: [1, "二"] } }],
      ["bad UTF-8 is replaced", "test_echo", { value: "invalid-utf8" }, { ok: true, value: "bad \uFFFD byte" }],
      ["missing key", "test_echo", {}, { ok: false, error: "invalid args `value` for command `test_echo`: command test_echo missing required key value" }],
      ["wrong type", "set_navigation_guard", { enabled: "yes" },
        { ok: false, error: "invalid args `enabled` for command `set_navigation_guard`: invalid type: string \"yes\", expected a boolean" }],
      ["not permitted", "test_unlisted", {}, { ok: false, error: "command test_unlisted not allowed" }],
      ["runtime not opened", "test_add_local_source", { path: run.home },
        { ok: false, error: { code: "runtime_initializing", message: "Runtime is not ready", retryable: false } }],
      ["a step that throws", "test_fail", {},
        { ok: false, error: { code: "internal", message: 'task test_fail panicked with message "step broke"', retryable: false } }],
    ];
    for (const [label, command, args, expected] of table) {
      assert.deepEqual(await page.invoke(command, args), expected, label);
    }
    assert.deepEqual(
      await page.script("return [window.orvaneBridge.isShell, Object.isFrozen(window.orvaneBridge)];"),
      [true, true],
    );

    // A message that does not come from the bridge's own script is refused.
    const forged = await page.scriptAsync(`const done = arguments[arguments.length - 1];
      const message = JSON.stringify({ nonce: 5, command: "test_echo", args: { value: 1 } });
      window.webkit.messageHandlers.orvane.postMessage(message).then(
        () => done("answered"), (error) => done(String(error && error.message ? error.message : error)));`);
    assert.match(forged, /refused/);

    // Native dialogs: a cancelled one answers null, an accepted save its path.
    const answer = (key) => page.script(`return (window.__answers || {})[arguments[0]] || null;`, key);
    const press = (title, key) => {
      const [dialog] = visibleWindows(title);
      execFileSync("xdotool", ["windowfocus", "--sync", dialog]);
      execFileSync("xdotool", ["key", "--clearmodifiers", key]);
    };
    await page.start("open", "plugin:dialog|open", { options: { directory: true, title: "Pick a test folder" } });
    await waitFor("the folder dialog", () => visibleWindows("Pick a test folder").length === 1);
    await screenshot("normal-start-folder-dialog");
    press("Pick a test folder", "Escape");
    assert.deepEqual(await waitFor("the cancelled answer", () => answer("open")), { ok: true, value: null });
    const target = join(run.home, "export.json");
    await page.start("save", "plugin:dialog|save", { options: { title: "Save a test file", defaultPath: target } });
    await waitFor("the save dialog", () => visibleWindows("Save a test file").length === 1);
    press("Save a test file", "Return");
    assert.deepEqual(await waitFor("the saved path", () => answer("save")), { ok: true, value: target });

    // Anything but the application's own pages is refused.
    await page.script("window.location.href = 'https://example.invalid/'; return null;");
    assert.equal(await page.script("return window.location.protocol;"), "orvane:");

    // The quit file holds the token exactly: with a line break it does nothing.
    run.quit(run.token + "\n");
    assert.deepEqual(await page.invoke("test_echo", { value: 1 }), { ok: true, value: 1 });
    assert.equal(run.status(), null, "still running");
    run.quit();
    await waitFor("the exit", () => run.status() !== null);
    assert.equal(run.status(), 0);
    assert.deepEqual(run.eventsNamed("desktop://closing"), [], "nothing was open: no closing event");
  } finally {
    await page.close();
    run.cleanup();
  }
});

test("Ctrl+Q with a call held in the runtime's gate waits for the call and then exits 0", async () => {
  const run = scenario("held", {});
  run.env.ORVANE_TEST_HOLD_DIR = run.hold;
  const skills = join(run.home, "skills", "greeting");
  mkdirSync(skills, { recursive: true });
  writeFileSync(join(skills, "SKILL.md"), "---\nname: greeting\ndescription: Says hello.\n---\nHello.\n");
  const page = await drive(run);
  try {
    await waitForWindow(run);
    assert.deepEqual(await page.invoke("test_open_runtime"), { ok: true, value: null });
    await page.start("add", "test_add_local_source", { path: join(run.home, "skills") });
    await waitFor("the call held in the gate", () => existsSync(join(run.hold, "held")));

    pressQuit();
    await waitFor("desktop://closing", () => run.eventsNamed("desktop://closing").length > 0);
    await screenshot("held-quit-closing");
    pressQuit();
    assert.equal(run.status(), null, "the second Ctrl+Q is held as well");
    assert.deepEqual(await page.script("return window.__answers || {};"), {}, "the held call has not answered");
    assert.deepEqual(run.eventsNamed("desktop://closing"), [null], "closing arrives once");

    writeFileSync(join(run.hold, "release"), "");
    await waitFor("the exit", () => run.status() !== null);
    assert.equal(run.status(), 0);
    const ended = Number(readFileSync(join(run.hold, "call-ended"), "utf8"));
    const exited = Number(readFileSync(join(run.exit, "ended-at"), "utf8"));
    console.log(`exit ${exited - ended} ms after the held call returned`);
    // The quit cancelled the add; the runtime still finished it and recorded its end before the exit.
    const operation = readFileSync(join(run.hold, "held"), "utf8");
    const state = execFileSync("sqlite3", [join(run.data, "state.sqlite3"),
      `SELECT state FROM source_operations WHERE id = '${operation}'`], { encoding: "utf8" });
    assert.match(state.trim(), /^(completed|cancelled)$/, "the held call's change is on disk");
  } finally {
    await page.close();
    run.cleanup();
  }
});

test("a call still running when the page reloads answers no document, and the reloaded page is answered", async () => {
  const run = scenario("reload", {});
  run.env.ORVANE_TEST_HOLD_DIR = run.hold;
  const skills = join(run.home, "skills", "greeting");
  mkdirSync(skills, { recursive: true });
  writeFileSync(join(skills, "SKILL.md"), "---\nname: greeting\ndescription: Says hello.\n---\nHello.\n");
  const page = await drive(run);
  try {
    await waitForWindow(run);
    assert.deepEqual(await page.invoke("test_open_runtime"), { ok: true, value: null });
    await page.start("add", "test_add_local_source", { path: join(run.home, "skills") });
    await waitFor("the call held in the gate", () => existsSync(join(run.hold, "held")));

    await page.script("window.__oldDocument = true; location.reload(); return null;");
    await waitFor("the reloaded page", async () =>
      (await page.script("return !window.__oldDocument && Boolean(window.orvaneBridge);").catch(() => false)));
    await page.start("echo", "test_echo", { value: "after the reload" });
    writeFileSync(join(run.hold, "release"), "");
    await waitFor("the held call returned", () => existsSync(join(run.hold, "call-ended")));

    assert.deepEqual(await page.invoke("test_echo", { value: 2 }), { ok: true, value: 2 });
    assert.deepEqual(await page.script("return window.__answers;"),
      { echo: { ok: true, value: "after the reload" } }, "the old document's answer reached nothing here");
    assert.equal(run.status(), null, "still running");
    run.quit();
    await waitFor("the exit", () => run.status() !== null);
    assert.equal(run.status(), 0);
  } finally {
    await page.close();
    run.cleanup();
  }
});

test("with the guard armed each Ctrl+Q asks again and only the newest request leaves", async () => {
  const run = scenario("guard");
  const page = await drive(run);
  try {
    await waitForWindow(run);
    assert.deepEqual(await page.invoke("set_navigation_guard", { enabled: true }), { ok: true, value: null });
    pressQuit();
    await waitFor("a leave request", () => run.eventsNamed("navigation://leave-requested").length === 1);
    pressQuit();
    const requests = await waitFor("a second leave request", () => {
      const found = run.eventsNamed("navigation://leave-requested");
      return found.length === 2 ? found : null;
    });
    await screenshot("guard-armed-asked");
    const uuid7 = /^[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;
    assert.match(requests[0], uuid7);
    assert.match(requests[1], uuid7);
    assert.notEqual(requests[0], requests[1]);
    assert.deepEqual(await page.invoke("complete_navigation_leave", { requestId: requests[0] }), {
      ok: false,
      error: { code: "leave_request_stale", message: "leave request changed", retryable: false },
    });
    assert.equal(run.status(), null);
    // The program ends while this answer is on its way: it is not waited for.
    await page.start("leave", "complete_navigation_leave", { requestId: requests[1] }).catch(() => undefined);
    await waitFor("the exit", () => run.status() !== null);
    assert.equal(run.status(), 0);
    assert.deepEqual(run.eventsNamed("desktop://closing"), []);
  } finally {
    await page.close();
    run.cleanup();
  }
});

test("two initialisations open one runtime; settings reach the window and the login item; a close then quits", async () => {
  // The opening lasts past the watch's quiet time: its own writes are reported while it goes on.
  const run = scenario("settings", { ORVANE_TEST_SLOW_OPENING_MS: "1000" });
  const page = await drive(run);
  try {
    await waitForWindow(run);
    const before = await page.invoke("git_startup_snapshot");
    assert.equal(before.error?.code, "runtime_initializing");
    const answer = (key) => page.script(`return (window.__answers || {})[arguments[0]] || null;`, key);
    await page.start("first", "initialize_settings");
    await page.start("second", "initialize_settings");
    const first = await waitFor("the first answer", () => answer("first"), 300000);
    const second = await waitFor("the second answer", () => answer("second"), 300000);
    assert.equal(first.ok, true, JSON.stringify(first));
    assert.equal(second.ok, true, JSON.stringify(second));
    assert.deepEqual(first.value.preferences, second.value.preferences);
    assert.ok(stages(run).includes("runtime_ready"));

    const contributions = await page.invoke("ui_contributions");
    assert.deepEqual(contributions, { ok: true, value: { startup: ["git-install"], pages: [] } });
    assert.deepEqual(await page.invoke("ui_contributions"), contributions);

    const changed = await page.invoke("change_setting", { change: { setting: "theme", value: "dark" } });
    assert.equal(changed.ok, true, JSON.stringify(changed));
    // One change, one invalidation: the opening's writes were the desktop's own and invalidate nothing.
    const invalidations = () => ["discovery", "skills", "subagents", "settings"]
      .flatMap((view) => run.eventsNamed(`${view}://invalidated`).map(() => `${view}://invalidated`));
    const seen = await waitFor("the invalidation", () => (invalidations().includes("settings://invalidated") ? invalidations() : null));
    assert.deepEqual(seen, ["settings://invalidated"]);
    const revision = changed.value.preferences.revision;
    assert.deepEqual(await page.invoke("sync_desktop_language", { language: "en", revision }), { ok: true, value: null });
    const login = await page.invoke("change_setting", { change: { setting: "loginEnabled", value: true } });
    assert.equal(login.ok, true, JSON.stringify(login));
    const entry = readFileSync(join(run.home, ".config/autostart/dev.orvane.desktop.desktop"), "utf8");
    assert.match(entry, /^Exec=.* --login-startup$/m);
    await screenshot("settings-applied-dark");
    // keepRunning is on until it is turned off; then closing the window quits.
    answerOk(await page.invoke("change_setting", { change: { setting: "keepRunning", value: false } }), "keepRunning");
    // The program ends while this answer is on its way: it is not waited for.
    await page.start("close", "test_close_window").catch(() => undefined);
    await waitFor("the exit", () => run.status() !== null);
    assert.equal(run.status(), 0);
  } finally {
    await page.close();
    run.cleanup();
  }
});

test("a state of a newer version fails initialisation and still shows the window", async () => {
  const run = scenario("newer-state");
  execFileSync("sqlite3", [join(run.data, "state.sqlite3"), "PRAGMA user_version = 2;"]);
  const page = await drive(run);
  try {
    await waitForWindow(run);
    const answer = await page.invoke("initialize_settings");
    assert.equal(answer.ok, false, JSON.stringify(answer));
    assert.equal(answer.error.code, "unsupported_state");
    await waitFor("the failure recorded", () => run.evidence()?.failed === true);
    assert.equal(visibleWindows().length, 1);
    await screenshot("newer-state-failed");
    run.quit();
    await waitFor("the exit", () => run.status() !== null);
    assert.equal(run.status(), 0);
  } finally {
    await page.close();
    run.cleanup();
  }
});

test("the tray follows the language and showTray, brings a window closed with keepRunning back, and quits", async () => {
  const tray = startTray();
  // The program's own temporary folder, where the tray's icon is written.
  const temporary = mkdtempSync(join(tmpdir(), "orvane-window-tray-temporary-"));
  const iconFolders = () => readdirSync(temporary).filter((name) => name.startsWith("orvane-tray-"));
  const run = scenario("tray", { TMPDIR: temporary });
  const page = await drive(run);
  try {
    await waitForWindow(run);
    answerOk(await page.invoke("initialize_settings"), "initialize_settings");
    await openTrayMenu();
    assert.equal(iconFolders().length, 1, "the icon's folder while the tray is shown");
    await screenshot("tray-menu-zh");
    execFileSync("xdotool", ["key", "Escape"]);
    const changed = answerOk(await page.invoke("change_setting", { change: { setting: "theme", value: "dark" } }), "theme");
    const revision = changed.preferences.revision;
    assert.deepEqual(await page.invoke("sync_desktop_language", { language: "en", revision: revision - 1 }),
      { ok: true, value: null }, "one revision behind changes nothing");
    await openTrayMenu();
    await screenshot("tray-menu-still-zh");
    execFileSync("xdotool", ["key", "Escape"]);
    assert.deepEqual(await page.invoke("sync_desktop_language", { language: "en", revision }), { ok: true, value: null });
    await openTrayMenu();
    await screenshot("tray-menu-en");
    execFileSync("xdotool", ["key", "Escape"]);

    answerOk(await page.invoke("change_setting", { change: { setting: "keepRunning", value: true } }), "keepRunning");
    assert.deepEqual(await page.invoke("test_close_window"), { ok: true, value: true });
    await waitFor("the window hidden", () => visibleWindows().length === 0);
    assert.equal(run.status(), null, "still running");
    await openTrayMenu();
    chooseTrayItem(1);
    await waitFor("the window back", () => visibleWindows().length === 1);

    answerOk(await page.invoke("change_setting", { change: { setting: "showTray", value: false } }), "showTray off");
    await waitFor("the tray gone", () => !trayShown());
    answerOk(await page.invoke("change_setting", { change: { setting: "showTray", value: true } }), "showTray on");
    await openTrayMenu();
    chooseTrayItem(-1);
    await waitFor("the exit", () => run.status() !== null);
    assert.equal(run.status(), 0);
    assert.deepEqual(iconFolders(), [], "the icon's folder is removed as the program ends");
  } finally {
    await page.close();
    run.cleanup();
    tray.kill();
    rmSync(temporary, { recursive: true, force: true });
  }
});

test("the login item's Exec line, with a space in the program's path, starts the program hidden", async () => {
  const run = scenario("login-item");
  const folder = join(run.root, "with space");
  mkdirSync(folder);
  const linked = join(folder, "orvane window");
  // The program's own path is the one it was started by: a hard link gives it the space.
  try {
    linkSync(program, linked);
  } catch {
    copyFileSync(program, linked);
    chmodSync(linked, 0o755);
  }
  const exited = async (what) => {
    const pid = run.evidence()?.pid;
    await waitFor(what, () => {
      try {
        process.kill(pid, 0);
        return false;
      } catch {
        return true;
      }
    });
  };
  const page = await drive({ ...run, wrapper: linked });
  try {
    await waitForWindow(run);
    answerOk(await page.invoke("initialize_settings"), "initialize_settings");
    answerOk(await page.invoke("change_setting", { change: { setting: "hideOnLogin", value: true } }), "hideOnLogin");
    answerOk(await page.invoke("change_setting", { change: { setting: "loginEnabled", value: true } }), "loginEnabled");
    run.quit();
    await exited("the driven program's exit");
  } finally {
    await page.close();
  }
  try {
    const entry = join(run.home, ".config/autostart/dev.orvane.desktop.desktop");
    assert.match(readFileSync(entry, "utf8"), /^Exec=.*with space.* --login-startup$/m);
    rmSync(join(run.smoke, "startup.json"), { force: true });
    rmSync(join(run.smoke, "quit"), { force: true });
    // GIO's own launcher reads the entry's Exec line; the program it starts must not hold our pipes.
    // Its page initialises the settings before it reports ready, as the product's front end does.
    execFileSync("gio", ["launch", entry], { env: { ...run.env, ORVANE_TEST_PAGE: "settings-first.html" }, stdio: "ignore" });
    await waitFor("the front end ready", () => stages(run).includes("frontend_ready"));
    assert.deepEqual(stages(run), ["native_ready", "runtime_ready", "frontend_ready"]);
    assert.deepEqual(visibleWindows(), [], "started hidden");
    await screenshot("login-item-hidden");
    run.quit();
    await exited("the launched program's exit");
  } finally {
    run.cleanup();
  }
});

test("a quit before anything was opened ends at once", async () => {
  const run = scenario("early-quit");
  const { exited } = launch(run);
  try {
    await waitForWindow(run);
    pressQuit();
    const { code } = await exited;
    assert.equal(code, 0);
    assert.deepEqual(run.eventsNamed("desktop://closing"), []);
  } finally {
    run.cleanup();
  }
});

test("a launch at login with hideOnLogin stays hidden until a second launch shows the one window", async () => {
  const run = scenario("login", { ORVANE_TEST_HIDE_ON_LOGIN: "1" });
  const first = launch(run, ["--login-startup"]);
  try {
    await waitFor("the front end ready", () => stages(run).includes("frontend_ready"));
    assert.deepEqual(stages(run), ["native_ready", "frontend_ready"]);
    assert.deepEqual(visibleWindows(), []);
    await screenshot("login-hidden");

    const second = await launch(run).exited;
    assert.equal(second.code, 0, `the second launch hands over and ends: ${second.stderr}`);
    await waitFor("the window shown", () => visibleWindows().length === 1);
    await screenshot("login-second-launch-shown");
    assert.equal(visibleWindows().length, 1, "one window");
    run.quit();
    assert.equal((await first.exited).code, 0);
  } finally {
    run.cleanup();
  }
});

test("a silent page is shown after the start-up watch with a warning and a dialog", async () => {
  const run = scenario("silent", { ORVANE_TEST_PAGE: "silent.html", ORVANE_TEST_STARTUP_WATCH_MS: "1500" });
  const { exited } = launch(run);
  try {
    await waitFor("the warning", () => run.eventsNamed("settings://runtime-error").length > 0);
    assert.deepEqual(run.eventsNamed("settings://runtime-error"), ["settings_initialization_delayed"]);
    await waitFor("the window and the dialog", () => visibleWindows().length === 2);
    await screenshot("silent-page-dialog");
    assert.deepEqual(stages(run), ["native_ready"]);
    run.quit();
    assert.equal((await exited).code, 0);
  } finally {
    run.cleanup();
  }
});

test("a missing acceptance home fails set-up with status 1", async () => {
  const run = scenario("no-home");
  delete run.env.ORVANE_DESKTOP_ACCEPTANCE_HOME;
  const { code, stderr } = await launch(run).exited;
  try {
    assert.equal(code, 1);
    // The toolkit may write its own warnings before or after the program's line.
    assert.match(stderr, /^failed to build Orvane: .*acceptance home directory is missing$/m);
  } finally {
    run.cleanup();
  }
});

// --- The Discover page's commands through the real window ----------------------------------------
test("adding a local folder reports its operation through the events, all before the answer", async () => {
  const run = scenario("discover");
  const skill = join(run.home, "skills", "greeting");
  mkdirSync(skill, { recursive: true });
  writeFileSync(join(skill, "SKILL.md"), "---\nname: greeting\ndescription: Says hello.\n---\nHello.\n");
  const page = await drive(run);
  try {
    await waitForWindow(run);
    assert.deepEqual(await page.invoke("test_open_runtime"), { ok: true, value: null });
    // What the page had received when the answer arrived.
    const outcome = await page.scriptAsync(
      `const done = arguments[arguments.length - 1];
      const before = window.__events.length;
      window.orvaneBridge.invoke("add_sources", arguments[0]).then(
        (value) => done({ ok: true, value, seen: window.__events.slice(before) }),
        (error) => done({ ok: false, error }));`,
      { providerId: "local-directory", inputs: [{ path: join(run.home, "skills") }] },
    );
    assert.equal(outcome.ok, true, JSON.stringify(outcome.error));
    assert.equal(outcome.value.succeeded.length, 1);
    assert.deepEqual(outcome.value.failed, []);
    const discovery = outcome.seen.filter((message) => message.event.startsWith("discovery://"));
    const names = discovery.map((message) => message.event);
    assert.equal(names[0], "discovery://progress");
    assert.equal(discovery[0].payload.operation.sourceScope.providerId, "local-directory");
    assert.deepEqual(names.slice(-2), ["discovery://completed", "discovery://invalidated"]);
    assert.ok(names.indexOf("discovery://preview") > 0, "a preview between the progress and the completion");
    assert.equal(discovery.at(-1).payload, "discovery_snapshot");
    await screenshot("discover-after-add");

    const table = [
      ["unknown update results", "source_update_results", { operationId: "no-such-operation" }, { ok: true, value: [] }],
      ["unconfirmed removal", "remove_source", { sourceId: "s", confirmed: false },
        { ok: false, error: { code: "confirmation_required", message: "source removal requires confirmation", retryable: false } }],
      ["provider id", "add_source", { providerId: "Local", input: {} },
        { ok: false, error: { code: "invalid_provider_id", message: "invalid source provider id: Local", retryable: false } }],
    ];
    for (const [label, command, args, expected] of table) {
      assert.deepEqual(await page.invoke(command, args), expected, label);
    }
    const snapshot = await page.invoke("discovery_snapshot");
    assert.equal(snapshot.ok, true);
    assert.equal(snapshot.value.sources.length, 1);

    run.quit();
    await waitFor("the exit", () => run.status() !== null);
    assert.equal(run.status(), 0);
  } finally {
    await page.close();
    run.cleanup();
  }
});

test("Ctrl+Q during a scan of 10,000 files closes once, exits after the scan and leaves no storage issue", async () => {
  const run = scenario("scan-quit", {}, manyFilesFolder());
  run.env.ORVANE_TEST_HOLD_DIR = run.hold;
  const skill = join(run.home, "big", "many");
  mkdirSync(join(skill, "files"), { recursive: true });
  writeFileSync(join(skill, "SKILL.md"), "---\nname: many\ndescription: Many files.\n---\nMany.\n");
  for (let i = 0; i < 10000; i += 1) writeFileSync(join(skill, "files", `f${i}.txt`), `file ${i}\n`);
  let page = await drive(run);
  try {
    await waitForWindow(run);
    assert.deepEqual(await page.invoke("test_open_runtime"), { ok: true, value: null });
    await page.start("add", "add_sources", { providerId: "local-directory", inputs: [{ path: join(run.home, "big") }] });
    // The scan's first report is held in the runtime's call, so the quit meets a running operation.
    await waitFor("the scan held", () => existsSync(join(run.hold, "held")));
    pressQuit();
    await waitFor("desktop://closing", () => run.eventsNamed("desktop://closing").length > 0);
    await screenshot("scan-quit-closing");
    assert.equal(run.status(), null, "the scan still runs");
    writeFileSync(join(run.hold, "release"), "");
    await waitFor("the exit", () => run.status() !== null);
    assert.equal(run.status(), 0);
    assert.deepEqual(run.eventsNamed("desktop://closing"), [null], "closing arrives once");
    const ended = run.eventsNamed("discovery://completed");
    assert.equal(ended.length, 1);
    assert.match(ended[0].state, /^(completed|cancelled)$/);
  } finally {
    await page.close();
  }
  // The same data directory opens again with nothing left unfinished.
  delete run.env.ORVANE_TEST_HOLD_DIR;
  rmSync(join(run.smoke, "startup.json"), { force: true });
  rmSync(join(run.exit, "status"), { force: true });
  page = await drive(run);
  try {
    await waitForWindow(run, "the window shown again");
    assert.deepEqual(await page.invoke("test_open_runtime"), { ok: true, value: null });
    const snapshot = await page.invoke("discovery_snapshot");
    assert.equal(snapshot.ok, true, JSON.stringify(snapshot.error));
    assert.deepEqual(snapshot.value.storageIssues ?? [], [], "no unfinished change (the key is left out when empty)");
    run.quit();
    await waitFor("the second exit", () => run.status() === 0);
  } finally {
    await page.close();
    run.cleanup();
  }
});
