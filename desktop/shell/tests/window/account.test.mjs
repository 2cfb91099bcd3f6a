// The account panel, the Cloud sync page and the backup dialogs through the real window: a real
// runtime over a temporary data directory and home, the local account and sync service on
// 127.0.0.1 over HTTPS (its certificate authority trusted through the account variables, the
// service also playing the website's sign-in page), the Secret Service of an unlocked
// gnome-keyring-daemon on the private session bus, and a recording `xdg-open` on PATH that the
// runtime opens the sign-in page with. The opener follows the page (which approves the login and
// sends the browser back to the program's loopback address), only records it, or fails, as the
// test sets it. Run by CTest under xvfb-run and dbus-run-session, like window.test.mjs.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { request } from "node:https";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { answerOk, drive, pressQuit, scenario, screenshot, visibleWindows, waitFor, waitForWindow } from "./support.mjs";

const serviceProgram = process.env.ORVANE_ACCOUNT_SERVICE_PROGRAM;
const proxies = ["http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"];
const share = mkdtempSync(join(tmpdir(), "orvane-window-account-"));
let keyring;
let service;
let origin;
let ca;

before(async () => {
  // The Secret Service, unlocked, with its own folders.
  const home = join(share, "keyring");
  mkdirSync(join(home, "run"), { recursive: true, mode: 0o700 });
  keyring = spawn("gnome-keyring-daemon", ["--foreground", "--unlock", "--components=secrets"], {
    env: { ...process.env, HOME: home, XDG_RUNTIME_DIR: join(home, "run"), XDG_DATA_HOME: join(home, "data") },
    stdio: ["pipe", "ignore", "ignore"],
  });
  keyring.stdin.end("test");
  const folder = join(share, "service");
  mkdirSync(folder);
  const environment = { ...process.env };
  for (const name of proxies) delete environment[name];
  service = spawn(serviceProgram, [folder], { env: environment, stdio: "ignore" });
  origin = (await waitFor("the service", () => existsSync(join(folder, "origin")) && readFileSync(join(folder, "origin"), "utf8"), 10000)).trim();
  ca = join(folder, "ca.pem");
});

after(() => {
  service?.kill();
  keyring?.kill();
  rmSync(share, { recursive: true, force: true });
});

/** A request to the service's test endpoints: the JSON it answers. */
function ask(method, path, body) {
  return new Promise((resolve, reject) => {
    const call = request(origin + path, { method, ca: readFileSync(ca), headers: { "content-type": "application/json" } },
      (response) => {
        let text = "";
        response.on("data", (chunk) => (text += chunk));
        response.on("end", () => resolve(JSON.parse(text)));
      });
    call.on("error", reject);
    call.end(body === undefined ? undefined : JSON.stringify(body));
  });
}
/** How many logins reached the service so far (each start hands out one token). */
const loginsStarted = async () => (await ask("GET", "/test/tokens")).length;

// The opener the runtime finds on PATH. It records every address; "follow" opens it as a browser
// would (in the background, so the opener returns at once), "record" only records, "fail" fails.
const opener = () => `#!/bin/sh
folder=$(dirname "$0")
printf '%s\\n' "$1" >> "$folder/opened.log"
case "$(cat "$folder/mode")" in
  fail) exit 1 ;;
  record) exit 0 ;;
esac
setsid curl -sS --noproxy '*' --cacert "${ca}" -L -o /dev/null "$1" \\
  </dev/null >>"$folder/follow.log" 2>&1 &
exit 0
`;

/** A scenario whose program reaches the service and opens pages with the recording opener. */
function accountScenario(name) {
  const bin = mkdtempSync(join(share, `${name}-bin-`));
  writeFileSync(join(bin, "xdg-open"), opener(), { mode: 0o755 });
  writeFileSync(join(bin, "mode"), "follow");
  const run = scenario(name, {
    PATH: `${bin}:${process.env.PATH}`,
    ORVANE_ACCOUNT_SERVICE_ORIGIN: origin,
    ORVANE_ACCOUNT_SYNC_ORIGIN: origin,
    ORVANE_ACCOUNT_WEBSITE_ORIGIN: origin,
    ORVANE_ACCOUNT_TRUST_CERTIFICATE: ca,
    ORVANE_TEST_OPENER_ON_PATH: "1",
  });
  for (const variable of proxies) delete run.env[variable];
  const replies = join(run.root, "replies.log");
  run.env.ORVANE_TEST_REPLY_LOG = replies;
  return {
    ...run,
    opener: (mode) => writeFileSync(join(bin, "mode"), mode),
    opened: () => (existsSync(join(bin, "opened.log")) ? readFileSync(join(bin, "opened.log"), "utf8").split("\n").filter(Boolean) : []),
    replies: (command) =>
      (existsSync(replies) ? readFileSync(replies, "utf8").split("\n") : [])
        .filter((line) => line.startsWith(command + " "))
        .map((line) => JSON.parse(line.slice(command.length + 1))),
  };
}

/**
 * Invokes a command and answers it with the events the page had received when the answer came,
 * and the answer's keys in the order the page read them (the driver's copy does not keep it).
 */
const invokeSeeing = (page, command, args) =>
  page.scriptAsync(
    `const done = arguments[arguments.length - 1];
    const before = window.__events.length;
    window.orvaneBridge.invoke(arguments[0], arguments[1]).then(
      (value) => done({
        ok: true, value: value === undefined ? null : value, seen: window.__events.slice(before),
        keys: value && typeof value === "object" ? Object.keys(value) : null,
      }),
      (error) => done({ ok: false, error, seen: window.__events.slice(before) }));`,
    command,
    args,
  );
const named = (outcome, event) => outcome.seen.filter((message) => message.event === event).map((message) => message.payload);
const invalidations = (outcome) =>
  outcome.seen.filter((message) => message.event.endsWith("://invalidated")).map((message) => [message.event, message.payload]);
const answerOf = (page, key) => page.script("return (window.__answers || {})[arguments[0]] || null;", key);
const refused = (code) => ({ code, message: code, retryable: false });

const accountData = [
  ["discovery://invalidated", "discovery_snapshot"],
  ["skills://invalidated", "skills_snapshot"],
  ["subagents://invalidated", "subagents_snapshot"],
  ["settings://invalidated", "settings_snapshot"],
  ["account://invalidated", "account_view"],
];

function skillFolder(root, name, body) {
  mkdirSync(join(root, name), { recursive: true });
  writeFileSync(join(root, name, "SKILL.md"), `---\nname: ${name}\ndescription: The ${name} skill.\n---\n${body}\n`);
}

/** Takes every skill of a local folder into the library. */
async function manageFolder(page, folder) {
  const added = answerOk(await page.invoke("add_sources", { providerId: "local-directory", inputs: [{ path: folder }] }), "add_sources");
  const { sourceId } = added.succeeded[0];
  const discovery = answerOk(await page.invoke("discovery_snapshot"), "discovery_snapshot");
  const changes = discovery.sources.find((source) => source.id === sourceId).items.map((item) => [item.id, "managed"]);
  const preview = answerOk(await page.invoke("preview_discovery_decisions", { changes }), "preview decisions");
  answerOk(await page.invoke("set_discovery_decisions", { changes, confirmation: preview.confirmation }), "decide");
}
const skillNames = async (page) =>
  answerOk(await page.invoke("skills_snapshot"), "skills_snapshot").skills.map((skill) => skill.name).sort();

test("sign-in, cancel, a failing browser, sync and backups through one window", async () => {
  const run = accountScenario("account");
  const page = await drive(run);
  try {
    await waitForWindow(run);
    answerOk(await page.invoke("initialize_settings"), "initialize_settings");

    // Signed out: no sync activity; cursors the runtime refuses before any request.
    assert.deepEqual(await page.invoke("account_sync_status"), { ok: true, value: null });
    for (const cursor of ["c".repeat(1025), "a b"]) {
      const page_ = await page.invoke("account_history_page", { cursor });
      assert.equal(page_.ok, false, `cursor of ${cursor.length}`);
      assert.equal(page_.error.code, "snapshot_history_invalid_request", `cursor of ${cursor.length}`);
    }

    // Refused sign-ins never reach the service and still tell the panel once.
    const started = await loginsStarted();
    for (const [label, args] of [
      ["language fr", { deviceName: null, language: "fr" }],
      ["81-character device name", { deviceName: "d".repeat(81), language: "en" }],
    ]) {
      const outcome = await invokeSeeing(page, "login_account", args);
      assert.deepEqual([outcome.ok, outcome.error], [false, refused("account_invalid_login_request")], label);
      assert.deepEqual(named(outcome, "account://invalidated"), ["account_view"], label);
    }
    assert.equal(await loginsStarted(), started, "the service saw no login");
    assert.deepEqual(run.opened(), [], "no page was opened");

    // A cancelled sign-in does not bring the hidden window back.
    assert.deepEqual(await page.invoke("test_close_window"), { ok: true, value: true });
    await waitFor("the window hidden", () => visibleWindows().length === 0);
    run.opener("record");
    await page.start("cancelled", "login_account", { deviceName: null, language: "en" });
    const [address] = await waitFor("the sign-in page opened", () => (run.opened().length === 1 ? run.opened() : null));
    assert.match(address, new RegExp(`^${origin}/en/account/device/\\?request=[0-9a-f]{64}$`));
    const waiting = answerOk(await page.invoke("account_view"), "account_view");
    assert.equal(waiting.session.state, "signed_out");
    assert.equal(waiting.login.state, "waiting");
    assert.equal(waiting.login.prompt.authorizationUri, address);
    assert.deepEqual(await page.invoke("cancel_account_login"), { ok: true, value: true });
    const cancelled = await waitFor("the cancelled answer", () => answerOf(page, "cancelled"));
    assert.deepEqual(cancelled, { ok: false, error: refused("account_login_cancelled") });
    assert.deepEqual(await page.invoke("test_echo", { value: "after" }), { ok: true, value: "after" });
    assert.deepEqual(visibleWindows(), [], "no reveal after a cancelled sign-in");
    assert.deepEqual(await page.invoke("cancel_account_login"), { ok: true, value: false }, "nothing left to cancel");

    // A sign-in the browser completes: three invalidations before the answer, then the window.
    run.opener("follow");
    const signedIn = await invokeSeeing(page, "login_account", { deviceName: null, language: "en" });
    assert.equal(signedIn.ok, true, JSON.stringify(signedIn.error));
    assert.equal(signedIn.value.state, "signed_in");
    assert.deepEqual(named(signedIn, "account://invalidated"), ["account_view", "account_view", "account_view"]);
    await waitFor("the window brought forward", () => visibleWindows().length === 1);
    assert.equal(answerOk(await page.invoke("account_view"), "account_view").login.state, "idle");

    // A browser that cannot open leaves the sign-in waiting until the page is opened again.
    assert.deepEqual(await page.invoke("logout_account"), { ok: true, value: { serverProblem: null } });
    run.opener("fail");
    const opened = run.opened().length;
    await page.start("reopened", "login_account", { deviceName: "Window test", language: "en" });
    const stuck = await waitFor("the browser's failure shown", async () => {
      const view = answerOk(await page.invoke("account_view"), "account_view");
      return view.login.browserError ? view : null;
    });
    assert.equal(stuck.login.state, "waiting");
    assert.equal(stuck.login.browserError, "browser_unavailable");
    assert.equal(await answerOf(page, "reopened"), null, "still waiting");
    await page.script("window.__drawAccount(arguments[0], arguments[1]); return null;", stuck, "Waiting for the browser");
    await screenshot("account-sign-in-waiting");
    run.opener("follow");
    const reopened = await invokeSeeing(page, "reopen_account_login", {});
    assert.deepEqual([reopened.ok, reopened.value], [true, null], JSON.stringify(reopened.error));
    // The sign-in it lets finish may tell the panel before this answer arrives, too.
    assert.ok(named(reopened, "account://invalidated").includes("account_view"), JSON.stringify(reopened.seen));
    const finished = await waitFor("the reopened sign-in's answer", () => answerOf(page, "reopened"));
    assert.equal(finished.ok, true, JSON.stringify(finished.error));
    assert.equal(finished.value.state, "signed_in");
    assert.equal(run.opened().length, opened + 2, "opened twice: the failure and the reopening");
    assert.equal(answerOk(await page.invoke("account_view"), "account_view").session.state, "signed_in");

    // One synchronisation: the five account-data invalidations in order, all before the answer.
    const skills = join(run.home, "skills");
    skillFolder(skills, "greeting", "Hello.");
    await manageFolder(page, skills);
    const synced = await invokeSeeing(page, "synchronize_account", {});
    assert.equal(synced.ok, true, JSON.stringify(synced.error));
    assert.deepEqual(synced.keys, ["report", "presentationProblem"]);
    assert.equal(synced.value.report.state, "confirmed");
    assert.equal(synced.value.presentationProblem, null);
    assert.deepEqual(invalidations(synced), accountData);
    const activity = answerOk(await page.invoke("account_sync_status"), "account_sync_status");
    assert.equal(activity.report.state, "confirmed");
    assert.equal(activity.consecutiveFailures, 0);

    // Backups: export, refuse an existing name, preview, import behind a local backup.
    const backups = join(run.root, "backups");
    mkdirSync(backups);
    const exported = await invokeSeeing(page, "export_account_backup", { folder: { parent: backups, name: "first" } });
    assert.equal(exported.ok, true, JSON.stringify(exported.error));
    assert.match(exported.value.treeSha256, /^[0-9a-f]{64}$/);
    assert.deepEqual(exported.seen, [], "an export tells nothing");
    const again = await invokeSeeing(page, "export_account_backup", { folder: { parent: backups, name: "first" } });
    assert.equal(again.ok, false);
    assert.equal(again.error.code, "snapshot_export_destination_exists");
    assert.deepEqual(again.seen, []);

    const more = join(run.home, "more");
    skillFolder(more, "farewell", "Goodbye.");
    await manageFolder(page, more);
    assert.deepEqual(await skillNames(page), ["farewell", "greeting"]);
    const source = join(backups, "first");
    const preview = answerOk(await page.invoke("preview_account_backup", { source, mappings: {} }), "preview_account_backup");
    assert.match(preview.confirmation, /^[0-9a-f]{64}$/);
    assert.ok(preview.sources.some((entry) => entry.name === "skills"), "the exported folder is one of the sources");
    assert.deepEqual(answerOk(await page.invoke("preview_account_backup", { source, mappings: {} }), "again").confirmation,
      preview.confirmation, "a preview leaves nothing behind");
    const importRequest = (confirmation, name) => ({
      request: { source, mappings: {}, confirmation, protection: { type: "localBackup", folder: { parent: backups, name } } },
    });
    const imported = await invokeSeeing(page, "import_account_backup", importRequest(preview.confirmation, "before-import"));
    assert.equal(imported.ok, true, JSON.stringify(imported.error));
    assert.deepEqual(imported.keys,
      ["operationId", "targetDigest", "cleanupPending", "deviceProblems", "protection", "sourceProblems", "presentationProblem",
        "sourceRescan"]);
    assert.equal(imported.value.presentationProblem, null);
    assert.equal(imported.value.protection.type, "localBackup");
    // The scan of the imported sources that exist here tells of discovery too, ahead of the import's set.
    const once = [...new Map(invalidations(imported).map((entry) => [entry.join(" "), entry])).values()];
    assert.deepEqual(once, accountData.slice(0, 4), "the import set, without the account");
    assert.ok(existsSync(join(backups, "before-import")), "the local state was backed up first");
    assert.deepEqual(await skillNames(page), ["greeting"], "the library is the backup's");

    // The token no longer matches the library: the runtime refuses, the pages still reload.
    const stale = await invokeSeeing(page, "import_account_backup", importRequest(preview.confirmation, "before-stale"));
    assert.equal(stale.ok, false);
    assert.equal(stale.error.code, "confirmation_required", "the token of the library before the import");
    assert.deepEqual(invalidations(stale), accountData.slice(0, 4));
    assert.equal(existsSync(join(backups, "before-stale")), false, "a refused import writes no backup");

    run.quit();
    await waitFor("the exit", () => run.status() !== null);
    assert.equal(run.status(), 0);
  } finally {
    await page.close();
    run.cleanup();
  }
});

test("Ctrl+Q while a sign-in waits for the browser ends it as cancelled and exits", async () => {
  const run = accountScenario("quit-login");
  run.opener("record");
  const page = await drive(run);
  try {
    await waitForWindow(run);
    answerOk(await page.invoke("initialize_settings"), "initialize_settings");
    await page.start("login", "login_account", { deviceName: null, language: "en" });
    await waitFor("the sign-in page opened", () => run.opened().length === 1);
    pressQuit();
    await waitFor("the exit", () => run.status() !== null, 30000);
    assert.equal(run.status(), 0);
    assert.deepEqual(run.replies("login_account"), [{ ok: false, error: refused("account_login_cancelled") }]);
    // Registered and opened; the third, after the runtime let the sign-in go, may be cut off by the exit.
    assert.deepEqual(run.eventsNamed("account://invalidated").slice(0, 2), ["account_view", "account_view"]);
  } finally {
    await page.close();
    run.cleanup();
  }
});

test("Ctrl+Q during a sync pass exits after the pass, whose attempt is recorded", async () => {
  const run = accountScenario("quit-sync");
  let page = await drive(run);
  try {
    await waitForWindow(run);
    answerOk(await page.invoke("initialize_settings"), "initialize_settings");
    assert.equal(answerOk(await page.invoke("login_account", { deviceName: null, language: "en" }), "login").state, "signed_in");
    await ask("POST", "/test/hold");
    try {
      await page.start("sync", "synchronize_account");
      await waitFor("the pass waiting at the service", async () => (await ask("GET", "/test/held")).waiting > 0);
      pressQuit();
      await waitFor("desktop://closing", () => run.eventsNamed("desktop://closing").length > 0);
      assert.equal(run.status(), null, "the pass still runs");
      assert.deepEqual(run.replies("synchronize_account"), []);
    } finally {
      await ask("POST", "/test/release");
    }
    await waitFor("the exit", () => run.status() !== null, 30000);
    assert.equal(run.status(), 0);
    const [answered] = run.replies("synchronize_account");
    assert.ok(answered, "the pass answered before the exit");
  } finally {
    await page.close();
  }
  // The same data directory again: the pass's attempt is in the sync activity.
  rmSync(join(run.smoke, "startup.json"), { force: true });
  rmSync(join(run.exit, "status"), { force: true });
  page = await drive(run);
  try {
    await waitForWindow(run, "the window shown again");
    answerOk(await page.invoke("initialize_settings"), "initialize_settings");
    const activity = answerOk(await page.invoke("account_sync_status"), "account_sync_status");
    assert.ok(activity, "an activity is recorded");
    assert.notEqual(activity.lastAttemptAt, null);
    run.quit();
    await waitFor("the second exit", () => run.status() === 0);
  } finally {
    await page.close();
    run.cleanup();
  }
});
