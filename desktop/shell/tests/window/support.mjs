// What the window tests share: a private data directory, home and evidence folder per run, the
// program driven through WebKitWebDriver (its page's bridge, scripts, screenshots), and the
// keyboard and window lookups of xdotool.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { randomBytes } from "node:crypto";
import { accessSync, chmodSync, constants, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join, relative } from "node:path";

// The test shell, or the product's own program for the tests that drive the real front end.
export const program = process.env.ORVANE_DESKTOP_PROGRAM ?? process.env.ORVANE_TEST_WINDOW;
export const webdriver = process.env.ORVANE_WEBDRIVER ?? "WebKitWebDriver";
export const screenshots = process.env.ORVANE_SCREENSHOT_DIR ?? join(tmpdir(), "orvane-window-screenshots");
mkdirSync(screenshots, { recursive: true });
const shaderCache = process.env.ORVANE_SHADER_CACHE_DIR ?? join(tmpdir(), "orvane-window-shader-cache");
mkdirSync(shaderCache, { recursive: true });

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/** Waits until `check` answers a truthy value; a wait that never ends fails with `what`. */
export async function waitFor(what, check, limit = 60000) {
  const started = Date.now();
  for (;;) {
    let value;
    try {
      value = await check();
    } catch (failure) {
      // The page replaced an element while the driver was reading it: look again.
      if (!String(failure?.message).includes("stale element reference")) throw failure;
    }
    if (value) return value;
    if (Date.now() - started > limit) throw new Error(`gave up waiting for ${what}`);
    await sleep(25);
  }
}

/**
 * Waits until the program reports its window shown. It is waited for as long as the program moves
 * on: a new startup stage, or its standard error growing, starts the wait afresh (a sanitized
 * WebKit on two busy cores took minutes to start); it fails at once when the program reports
 * "failed" or ends, and after `quiet` without a sign of the program.
 */
export async function waitForWindow(run, what = "the window shown", quiet = 120000) {
  let seen = "";
  let since = Date.now();
  for (;;) {
    const current = stages(run);
    if (current.includes("window_shown")) return current;
    if (current.includes("failed") || run.status?.() != null) {
      throw new Error(`gave up waiting for ${what}: the program reported ${JSON.stringify(current)}\n${run.programReport?.() ?? ""}`);
    }
    const sign = JSON.stringify(current) + (run.programLogSize?.() ?? 0);
    if (sign !== seen) {
      seen = sign;
      since = Date.now();
    } else if (Date.now() - since > quiet) {
      throw new Error(`gave up waiting for ${what}: no new stage for ${quiet / 1000} s after ${JSON.stringify(current)}\n${run.programReport?.() ?? ""}`);
    }
    await sleep(50);
  }
}

export function freePort() {
  return new Promise((resolve) => {
    const server = createServer();
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

export function readEvidence(folder) {
  try {
    return JSON.parse(readFileSync(join(folder, "startup.json"), "utf8"));
  } catch {
    return null;
  }
}

/**
 * Memory-backed folders where the system has them (/dev/shm), else the temporary folder: for a run
 * that makes many thousands of files, whose removal from a disk took longer than the test itself.
 */
export function manyFilesFolder() {
  try {
    accessSync("/dev/shm", constants.W_OK);
    return "/dev/shm";
  } catch {
    return tmpdir();
  }
}

/**
 * A private data directory, home, evidence folder and event log for one program run, below `base`
 * (the temporary folder unless given).
 */
export function scenario(name, extra = {}, base = tmpdir()) {
  const root = mkdtempSync(join(base, `orvane-window-${name}-`));
  const folders = Object.fromEntries(
    ["data", "home", "smoke", "hold", "exit"].map((folder) => [folder, join(root, folder)]),
  );
  for (const folder of Object.values(folders)) mkdirSync(folder);
  chmodSync(folders.smoke, 0o700);
  const token = randomBytes(32).toString("hex");
  const log = join(root, "events.log");
  const wrapper = join(root, "window.sh");
  const programLog = join(root, "program.log");
  // The driver starts the program itself; the wrapper keeps its exit status, the moment it ended,
  // and its standard error (the driver drops it) for the report of a failed driver call.
  writeFileSync(
    wrapper,
    `#!/bin/sh\n"${program}" "$@" 2>>"${programLog}"\nstatus=$?\ndate +%s%3N > "${folders.exit}/ended-at"\necho $status > "${folders.exit}/status"\n`,
    { mode: 0o755 },
  );
  const env = {
    ...process.env,
    HOME: folders.home,
    XDG_DATA_HOME: join(folders.home, ".local/share"),
    XDG_CONFIG_HOME: join(folders.home, ".config"),
    XDG_CACHE_HOME: join(folders.home, ".cache"),
    // The graphics driver's shader cache lies outside the home that the clean-up removes (a web helper
    // process outliving a program that quit at once went on filling it there), shared by every run:
    // without one each start compiled the compositor's shaders again, a tenth of a window test's CPU.
    MESA_SHADER_CACHE_DIR: shaderCache,
    // Without an accessibility bus GTK warns on standard error; the tests read the program's own lines there.
    NO_AT_BRIDGE: "1",
    ORVANE_DESKTOP_ACCEPTANCE: "1",
    ORVANE_DESKTOP_ACCEPTANCE_DATA_DIR: folders.data,
    ORVANE_DESKTOP_ACCEPTANCE_HOME: folders.home,
    ORVANE_DESKTOP_SMOKE_DIR: folders.smoke,
    ORVANE_DESKTOP_SMOKE_TOKEN: token,
    ORVANE_TEST_EVENT_LOG: log,
    ...extra,
  };
  return {
    root,
    ...folders,
    token,
    env,
    wrapper,
    /** The program's exit status (if it ended) and the last lines it wrote to standard error. */
    programReport: () => {
      const file = join(folders.exit, "status");
      const status = existsSync(file) ? readFileSync(file, "utf8").trim() : "still running";
      const lines = existsSync(programLog) ? readFileSync(programLog, "utf8").split("\n").filter(Boolean).slice(-20) : [];
      return [`program status: ${status}`, ...lines].join("\n");
    },
    programLogSize: () => (existsSync(programLog) ? statSync(programLog).size : 0),
    evidence: () => readEvidence(folders.smoke),
    events: () => (existsSync(log) ? readFileSync(log, "utf8").split("\n").filter(Boolean) : []),
    eventsNamed: (event) =>
      (existsSync(log) ? readFileSync(log, "utf8").split("\n") : [])
        .filter((line) => line.startsWith(event + " "))
        .map((line) => JSON.parse(line.slice(event.length + 1))),
    status: () => {
      const file = join(folders.exit, "status");
      return existsSync(file) ? Number(readFileSync(file, "utf8")) : null;
    },
    quit: (content = token) => writeFileSync(join(folders.smoke, "quit"), content),
    // A program left running by a failed test would take the next one's launch (one bus name).
    cleanup: () => {
      const pid = readEvidence(folders.smoke)?.pid;
      if (pid) {
        try {
          process.kill(pid, "SIGKILL");
        } catch {
          // already gone
        }
      }
      // A web helper process still ending can refill a folder being removed: the removal tries again.
      rmSync(root, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
    },
  };
}

/** The program started directly (no driver), with its exit awaited. */
export function launch(run, args = []) {
  const child = spawn(program, args, { env: run.env, stdio: ["ignore", "ignore", "pipe"] });
  let stderr = "";
  child.stderr.on("data", (chunk) => (stderr += chunk));
  const exited = new Promise((resolve) => child.on("exit", (code, signal) => resolve({ code, signal, stderr })));
  return { child, exited };
}

export const stages = (run) => run.evidence()?.stages ?? [];

export function visibleWindows(title = "Orvane") {
  // A window that closes while xdotool walks the tree ends the search with an X error (BadWindow):
  // that walk is made again; a search that finds nothing answers an empty list.
  for (let attempt = 1; ; ++attempt) {
    try {
      return execFileSync("xdotool", ["search", "--onlyvisible", "--name", `^${title}$`], {
        encoding: "utf8",
        stdio: ["ignore", "pipe", "pipe"],
      })
        .split("\n")
        .filter(Boolean);
    } catch (failure) {
      if (attempt === 5 || !String(failure.stderr).includes("X Error")) return [];
    }
  }
}

/** Ctrl+Q as the user presses it, into the main window. */
export function pressQuit() {
  const [window] = visibleWindows();
  assert.ok(window, "a visible window to press Ctrl+Q in");
  execFileSync("xdotool", ["windowfocus", "--sync", window]);
  execFileSync("xdotool", ["key", "--clearmodifiers", "ctrl+q"]);
}

/** The whole screen, once the window had a moment to paint. */
export async function screenshot(name) {
  await sleep(1500);
  execFileSync("import", ["-window", "root", join(screenshots, `${name}.png`)]);
}

const elementKey = "element-6066-11e4-a52e-4f735466cecf";

/** A WebDriver session on the program (started by the driver with "--automation"). */
export async function drive(run, args = []) {
  const port = await freePort();
  const driver = spawn(webdriver, [`--port=${port}`], { env: run.env, stdio: "ignore" });
  const base = `http://127.0.0.1:${port}`;
  const call = async (method, path, body) => {
    const response = await fetch(base + path, {
      method,
      headers: { "content-type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const answer = await response.json();
    if (!response.ok) throw new Error(`${method} ${path}: ${JSON.stringify(answer.value)}\n${run.programReport?.() ?? ""}`);
    return answer.value;
  };
  await waitFor("the driver", async () => {
    try {
      return (await fetch(`${base}/status`)).ok;
    } catch {
      return false;
    }
  });
  const session = await call("POST", "/session", {
    capabilities: {
      alwaysMatch: { "webkitgtk:browserOptions": { binary: run.wrapper, args: ["--automation", ...args] } },
    },
  });
  const id = session.sessionId;
  await call("POST", `/session/${id}/timeouts`, { script: 120000 });
  const script = (source, ...args) => call("POST", `/session/${id}/execute/sync`, { script: source, args });
  return {
    /** Invokes a command through the page's bridge: {ok, value} or {ok: false, error}. */
    invoke: (command, args = {}) =>
      call("POST", `/session/${id}/execute/async`, {
        script: `const done = arguments[arguments.length - 1];
          window.orvaneBridge.invoke(arguments[0], arguments[1]).then(
            (value) => done({ ok: true, value: value === undefined ? null : value }),
            (error) => done({ ok: false, error }));`,
        args: [command, args],
      }),
    /** Starts a command and leaves its answer in window.__answers[key]. */
    start: (key, command, args = {}) =>
      call("POST", `/session/${id}/execute/sync`, {
        script: `window.__answers = window.__answers || {};
          window.orvaneBridge.invoke(arguments[1], arguments[2]).then(
            (value) => (window.__answers[arguments[0]] = { ok: true, value }),
            (error) => (window.__answers[arguments[0]] = { ok: false, error }));
          return null;`,
        args: [key, command, args],
      }),
    script,
    /** The element the script answers (it is given `args`), once it answers one; `what` names it in a failure. */
    element: (what, source, ...args) =>
      waitFor(what, async () => (await script(source, ...args).catch(() => null)) ?? null),
    /** A click and typed text as the user gives them, through the driver. */
    click: (element) => call("POST", `/session/${id}/element/${element[elementKey]}/click`, {}),
    type: (element, text) => call("POST", `/session/${id}/element/${element[elementKey]}/value`, { text }),
    /** The page as the window shows it, once it painted two more frames and had a moment to settle. */
    pageScreenshot: async (name) => {
      await call("POST", `/session/${id}/execute/async`, {
        script: `const done = arguments[arguments.length - 1];
          requestAnimationFrame(() => requestAnimationFrame(() => done(null)));`,
        args: [],
      });
      await sleep(400);
      writeFileSync(join(screenshots, `${name}.png`), Buffer.from(await call("GET", `/session/${id}/screenshot`), "base64"));
    },
    scriptAsync: (source, ...args) => call("POST", `/session/${id}/execute/async`, { script: source, args }),
    close: async () => {
      await call("DELETE", `/session/${id}`).catch(() => undefined);
      driver.kill();
    },
  };
}

export const answerOk = (answer, what) => {
  assert.equal(answer.ok, true, `${what}: ${JSON.stringify(answer)}`);
  return answer.value;
};

/**
 * Every visible window with its title, or null when the list could not be read: xdotool's search
 * fails with an X error when a window goes away while it walks them, and an empty list read that
 * way would look like every window closed.
 */
function titledWindows() {
  let ids = [];
  try {
    ids = execFileSync("xdotool", ["search", "--onlyvisible", "--name", ""], { encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] })
      .split("\n")
      .filter(Boolean);
  } catch {
    return null;
  }
  return ids.map((id) => {
    try {
      return { id, title: execFileSync("xdotool", ["getwindowname", id], { encoding: "utf8" }).trim() };
    } catch {
      return { id, title: "" };
    }
  });
}

/** The title of the window that has the keyboard, for the log of a missed answer. */
function focusedTitle() {
  try {
    return execFileSync("xdotool", ["getwindowfocus", "getwindowname"], { encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] }).trim();
  } catch {
    return "(unknown)";
  }
}

/**
 * Opens the system's folder chooser with `open` and answers it as the user does: its home folder
 * (Alt+Home), the location field (Ctrl+L), the path typed, Enter. The chooser is the titled window
 * `open` made visible; `photograph` runs just before Enter. With `chosen`, the answer counts once
 * `chosen` holds; a chooser that closed on another folder is opened and answered again. A path
 * below `home` (the program's HOME) is typed relative to it: the field's completion then never
 * meets the temporary folder's other entries, where it could swallow or change what is typed.
 */
export async function answerFolderChooser(open, path, photograph = async () => undefined, chosen = null, home = null) {
  const typed = home !== null && path.startsWith(home + "/") ? relative(home, path) : path;
  for (let round = 1; ; ++round) {
    await answerChooserOnce(open, typed, round === 1 ? photograph : async () => undefined);
    if (chosen === null) return;
    try {
      await waitFor("the folder chooser's answer", chosen, 15000);
      return;
    } catch (failure) {
      console.log(`# the folder chooser closed without choosing ${path} (round ${round})`);
      await screenshot(`folder-chooser-answer-${round}`).catch(() => undefined);
      if (round === 3) throw failure;
    }
  }
}

async function answerChooserOnce(open, path, photograph) {
  const before = new Set((await waitFor("the window list", titledWindows)).map((window) => window.id));
  await open();
  const chooser = await waitFor("the folder chooser", () =>
    titledWindows()?.find((window) => !before.has(window.id) && window.title !== "" && window.title !== "Orvane"),
  );
  const key = (name) => execFileSync("xdotool", ["key", "--clearmodifiers", name]);
  const closed = () => {
    const windows = titledWindows();
    return windows !== null && !windows.some((window) => window.id === chooser.id);
  };
  // On a busy machine the location field can miss the typed path (it opens late) or a late inline
  // completion can make Return open the folder instead of choosing it: the path is typed again.
  for (let attempt = 1; ; ++attempt) {
    try {
      execFileSync("xdotool", ["windowfocus", "--sync", chooser.id]);
      // In its Recent list Enter takes no typed folder; in a folder's listing it does. A missed
      // Enter may have opened a folder: each attempt starts again from home.
      key("alt+Home");
      key("ctrl+l");
      await sleep(attempt === 1 ? 0 : 500);
      if (attempt > 1) key("ctrl+a");
      execFileSync("xdotool", ["type", "--delay", "5", path]);
      // The field completes a path inline (a selected "/" or the one folder below); Delete drops that.
      await sleep(300);
      key("Delete");
      if (attempt === 1) await photograph();
      key("Return");
    } catch (failure) {
      if (closed()) return;
      throw failure;
    }
    try {
      await waitFor("the folder chooser closed", closed, 10000);
      return;
    } catch (failure) {
      // What the chooser showed when it missed is kept beside the other screenshots.
      console.log(`# the folder chooser stayed open after attempt ${attempt}; the keyboard is in "${focusedTitle()}"`);
      await screenshot(`folder-chooser-missed-${attempt}`).catch(() => undefined);
      if (attempt === 5) throw failure;
    }
  }
}

/** The command-line program over the run's data directory and home, its answer's data. */
export function cli(run, ...args) {
  const output = execFileSync(process.env.ORVANE_CLI_PROGRAM, ["--data-dir", run.data, "--home", run.home, ...args], {
    env: run.env,
    encoding: "utf8",
    stdio: ["ignore", "pipe", "ignore"],
  });
  const answer = JSON.parse(output);
  assert.equal(answer.ok, true, `orvane ${args.join(" ")}: ${output}`);
  return answer.data;
}
