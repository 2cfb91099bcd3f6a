// The Skills page's commands through the real window: a real runtime over a temporary data directory
// and home, with fake `claude` and `codex` tools where the agents are looked for, and one library
// skill taken in from a local folder. The stand-in page draws the matrix the answers describe, so
// the screenshots show the switches before and after. Run by CTest under xvfb-run and
// dbus-run-session, like window.test.mjs.
import { test } from "node:test";
import assert from "node:assert/strict";
import { randomUUID } from "node:crypto";
import { lstatSync, mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { answerOk, drive, scenario, screenshot, waitFor, waitForWindow } from "./support.mjs";

/** Invokes a command and answers it with the events the page had received when the answer came. */
const invokeSeeing = (page, command, args) =>
  page.scriptAsync(
    `const done = arguments[arguments.length - 1];
    const before = window.__events.length;
    window.orvaneBridge.invoke(arguments[0], arguments[1]).then(
      (value) => done({ ok: true, value, seen: window.__events.slice(before) }),
      (error) => done({ ok: false, error, seen: window.__events.slice(before) }));`,
    command,
    args,
  );

const isLink = (path) => {
  try {
    return lstatSync(path).isSymbolicLink();
  } catch {
    return false;
  }
};

function fakeAgentTools(home) {
  const bin = join(home, ".local", "bin");
  mkdirSync(bin, { recursive: true });
  for (const tool of ["claude", "codex"]) writeFileSync(join(bin, tool), "#!/bin/sh\nexit 0\n", { mode: 0o755 });
}

test("enabling a skill for every detected agent links both; refused requests still refresh the matrix", async () => {
  const run = scenario("skills");
  fakeAgentTools(run.home);
  const skill = join(run.home, "skills", "greeting");
  mkdirSync(skill, { recursive: true });
  writeFileSync(join(skill, "SKILL.md"), "---\nname: greeting\ndescription: Says hello.\n---\nHello.\n");
  const page = await drive(run);
  try {
    await waitForWindow(run);
    assert.deepEqual(await page.invoke("test_open_runtime"), { ok: true, value: null });
    const added = answerOk(
      await page.invoke("add_sources", { providerId: "local-directory", inputs: [{ path: join(run.home, "skills") }] }),
      "add_sources",
    );
    const { sourceId } = added.succeeded[0];
    const discovery = answerOk(await page.invoke("discovery_snapshot"), "discovery_snapshot");
    const [item] = discovery.sources.find((source) => source.id === sourceId).items;
    const changes = [[item.id, "managed"]];
    const preview = answerOk(await page.invoke("preview_discovery_decisions", { changes }), "preview");
    answerOk(await page.invoke("set_discovery_decisions", { changes, confirmation: preview.confirmation }), "decide");

    const snapshot = answerOk(await page.invoke("skills_snapshot"), "skills_snapshot");
    assert.deepEqual(snapshot, answerOk(await page.invoke("skills_snapshot", { agentId: null }), "with null"));
    assert.deepEqual(snapshot.agents.map((agent) => agent.id), ["claude-code", "codex"]);
    const [row] = snapshot.skills;
    assert.equal(row.name, "greeting");
    await page.script("window.__drawMatrix(arguments[0]); return null;", snapshot);
    await screenshot("skills-matrix-before");

    const request = (revision, requestId) => ({
      request: { centerId: row.id, target: { kind: "all_detected" }, command: "enable", revision, requestId },
    });
    const skillsEvents = (outcome) => outcome.seen.filter((message) => message.event === "skills://invalidated");

    // A stale revision and a request id that is not a UUID are refused, and the matrix is still refreshed.
    for (const [label, args, code] of [
      ["stale revision", request("stale", randomUUID()), "application_state_stale"],
      ["request id", request(row.master.revision, "not-a-uuid"), "invalid_application_request"],
    ]) {
      const refused = await invokeSeeing(page, "set_skill_applications", args);
      assert.equal(refused.ok, false, label);
      assert.equal(refused.error.code, code, label);
      assert.deepEqual(skillsEvents(refused).map((message) => message.payload), ["skills_snapshot"], label);
    }
    // A command outside "enable" and "disable" is refused by decoding: no runtime call, no event.
    const decoded = await invokeSeeing(page, "command_skill_application", {
      centerId: row.id, agentId: "codex", command: "apply",
    });
    assert.deepEqual(decoded, {
      ok: false,
      error: "invalid args `command` for command `command_skill_application`: unknown variant `apply`, expected "
        + "`enable` or `disable`",
      seen: [],
    });
    assert.equal(isLink(join(run.home, ".claude", "skills", "greeting")), false);

    const enabled = await invokeSeeing(page, "set_skill_applications", request(row.master.revision, randomUUID()));
    assert.equal(enabled.ok, true, JSON.stringify(enabled.error));
    assert.equal(skillsEvents(enabled).length, 1, "the invalidation arrives before the answer");
    assert.ok(isLink(join(run.home, ".claude", "skills", "greeting")), "linked for Claude Code");
    assert.ok(isLink(join(run.home, ".codex", "skills", "greeting")), "linked for Codex");

    const after = answerOk(await page.invoke("skills_snapshot"), "skills_snapshot after");
    assert.equal(after.skills[0].master.state, "on");
    assert.deepEqual(after.skills[0].applications.map((cell) => cell.application.state), ["enabled", "enabled"]);
    await page.script("window.__drawMatrix(arguments[0]); return null;", after);
    await screenshot("skills-matrix-after");

    run.quit();
    await waitFor("the exit", () => run.status() !== null);
    assert.equal(run.status(), 0);
  } finally {
    await page.close();
    run.cleanup();
  }
});
