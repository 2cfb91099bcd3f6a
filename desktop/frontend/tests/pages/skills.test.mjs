// The Skills page in the product build, driven through the fake bridge.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { launchBrowser, openPage, serve } from "./runner.mjs";
import { assertClean, calls } from "./shellScenario.mjs";
import { agent, defaultRows, done, occupied, reviewDetail, row, skillsScenario, skillsSnapshot } from "./skillsScenario.mjs";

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

async function withSkills(scenario, check, { path = "/#skills" } = {}) {
  const opened = await openPage(browser, server, path, { scenario, reducedMotion: "reduce" });
  try {
    await opened.page.locator(".skills-page :is(.skill-matrix, .skill-detail):visible").first().waitFor();
    await check(opened.page);
    await assertClean(opened);
  } finally {
    await opened.close();
  }
}

const waitCalls = (page, command, count) =>
  page.waitForFunction(
    ([name, wanted]) => window.__fakeBridge.calls.filter((call) => call.command === name).length >= wanted,
    [command, count],
  );
const answer = (page, command, value) => page.evaluate(([name, given]) => window.__fakeBridge.setAnswer(name, given), [command, value]);
const snapshotWith = (page, rows) => answer(page, "skills_snapshot", { result: skillsSnapshot(rows) });
const requests = async (page) => (await calls(page, "set_skill_applications")).map((call) => call.args.request);
const savedRequests = (page) =>
  page.evaluate(() => Object.keys(localStorage).filter((key) => key.startsWith("skills.pending-application.v1:")).length);
const unconfirmed = "The previous result is not confirmed. Check and retry it.";
const lostAnswer = { error: { code: "internal", message: "the answer was lost", retryable: true } };

describe("Skills", { skip }, () => {
  it("switches a skill on and off for one agent and for all agents", async () => {
    await withSkills(skillsScenario({ set_skill_applications: done() }), async (page) => {
      const codex = page.getByRole("switch", { name: "review for Codex" });
      await snapshotWith(page, [row("review", ["enabled", "enabled", "disabled", "disabled"]), ...defaultRows().slice(1)]);
      await codex.click();
      await page.waitForFunction(() => document.querySelector("[data-skill-id='review'] [data-agent-id='codex'] [role=switch]")?.getAttribute("aria-checked") === "true");
      await snapshotWith(page, defaultRows());
      await codex.click();
      await page.waitForFunction(() => document.querySelector("[data-skill-id='review'] [data-agent-id='codex'] [role=switch]")?.getAttribute("aria-checked") === "false");

      const all = page.getByRole("checkbox", { name: "review for all agents on this device" });
      assert.equal(await all.getAttribute("aria-checked"), "mixed");
      await snapshotWith(page, [row("review", ["enabled", "enabled", "enabled", "enabled"]), ...defaultRows().slice(1)]);
      await all.click();
      await page.waitForFunction(() => document.querySelector("[data-skill-id='review'] [role=checkbox]")?.getAttribute("aria-checked") === "true");

      const sent = await requests(page);
      assert.deepEqual(
        sent.map((request) => [request.target, request.command, request.revision]),
        [
          [{ kind: "agent", agentId: "codex" }, "enable", "r-review-codex"],
          [{ kind: "agent", agentId: "codex" }, "disable", "r-review-codex"],
          [{ kind: "all_detected" }, "enable", "m-enabled-disabled-disabled-disabled"],
        ],
      );
      assert.equal(new Set(sent.map((request) => request.requestId)).size, 3);
      assert.equal(await savedRequests(page), 0);
    });
  });

  it("keeps a press whose answer was lost, and settles it with Check and retry", async () => {
    await withSkills(skillsScenario({ set_skill_applications: lostAnswer }), async (page) => {
      await page.getByRole("switch", { name: "review for OpenCode" }).click();
      const retry = page.getByRole("button", { name: "Check and retry the previous operation for review in OpenCode" });
      await retry.waitFor();
      await page.getByText(unconfirmed).waitFor();
      assert.equal(await page.getByRole("switch", { name: "review for OpenCode" }).isDisabled(), true);
      assert.equal(await savedRequests(page), 1);

      await answer(page, "set_skill_applications", done());
      await snapshotWith(page, [row("review", ["enabled", "disabled", "enabled", "disabled"]), ...defaultRows().slice(1)]);
      await retry.click();
      await retry.waitFor({ state: "detached" });
      const [first, second] = await requests(page);
      assert.deepEqual(second, first);
      assert.equal(await page.getByRole("switch", { name: "review for OpenCode" }).getAttribute("aria-checked"), "true");
      assert.equal(await savedRequests(page), 0);
    });
  });

  it("checks a request left pending by a reload and sends it again unchanged", async () => {
    await withSkills(skillsScenario({ set_skill_applications: lostAnswer }), async (page) => {
      await page.getByRole("switch", { name: "review for OpenClaw" }).click();
      await page.getByText(unconfirmed).waitFor();
      const [before] = await requests(page);

      await page.reload();
      const retry = page.getByRole("button", { name: "Check and retry the previous operation for review in OpenClaw" });
      await retry.waitFor();
      await page.getByText(unconfirmed).waitFor();
      const looked = await calls(page, "skill_application_operation");
      assert.deepEqual(looked[0].args, { operationId: before.requestId });

      await answer(page, "set_skill_applications", done());
      await retry.click();
      await retry.waitFor({ state: "detached" });
      assert.deepEqual(await requests(page), [before]);
    });
  });

  it("checks, updates, restores a version of and removes a skill in its detail", async () => {
    const scenario = skillsScenario({
      check_skill_source: { result: { operationId: "check-1", affected: [], value: null } },
      source_operation_status: { results: [{ result: { id: "check-1", state: "running" } }, { result: { id: "check-1", state: "completed" } }] },
      sync_skill_source: { result: { centerSaved: false, sourceSynced: true } },
      restore_skill_version: done(),
      preview_skill_removal: {
        result: {
          impact: { name: "review", directAgentIds: ["claude-code"], versionCount: 3, sourceId: "work", sourceItemId: "i", managedEntryPaths: ["/home/u/.claude/skills/review"] },
          confirmation: "remove-token",
        },
      },
      remove_skill: { result: { removed: true } },
    });
    await withSkills(scenario, async (page) => {
      await page.getByRole("button", { name: "View details for review" }).click();
      await page.getByRole("heading", { name: "review", level: 1 }).waitFor();

      await page.getByRole("button", { name: "Check source" }).click();
      await waitCalls(page, "source_operation_status", 2);
      await page.getByRole("button", { name: "Cancel check" }).waitFor({ state: "detached" });

      await page.getByRole("button", { name: "Update", exact: true }).click();
      await page.getByRole("alertdialog").getByRole("button", { name: "Confirm sync" }).click();
      await waitCalls(page, "sync_skill_source", 1);
      assert.deepEqual((await calls(page, "sync_skill_source"))[0].args, { centerId: "review", confirmation: "sync-token" });

      await page.getByRole("button", { name: "Restore version v2" }).click();
      await page.getByRole("button", { name: "Confirm restore" }).click();
      await waitCalls(page, "restore_skill_version", 1);
      assert.deepEqual((await calls(page, "restore_skill_version"))[0].args, { centerId: "review", versionId: "v2" });

      await page.getByRole("button", { name: "Review removal impact" }).click();
      await page.getByText("Source association: work").waitFor();
      await page.getByText("Direct Agent relations: Claude Code").waitFor();
      await page.getByRole("button", { name: "Confirm removal" }).click();
      await page.locator(".skill-detail").waitFor({ state: "detached" });
      assert.deepEqual((await calls(page, "remove_skill"))[0].args, { centerId: "review", confirmation: "remove-token" });
      assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("type")), "search");
    });
  });

  it("lets the library version replace an occupied folder from the conflict popover", async () => {
    const scenario = skillsScenario({
      preview_agent_conflict: {
        result: { centerId: "notes", agentId: "codex", candidateItemId: "cand-notes", relation: "different", useCenterToken: "use-token" },
      },
      resolve_agent_conflict: done("notes"),
      compare_agent_content: { pending: true },
    });
    await withSkills(scenario, async (page) => {
      const indicator = page.locator("[data-skill-id='notes'] [data-agent-id='codex'] .status-trigger");
      await indicator.click();
      const popover = page.getByRole("dialog", { name: "This Agent already has another Skill with the same name." });
      await popover.getByRole("link", { name: /Keep existing Skill in Discover/ }).waitFor();
      await snapshotWith(page, [...defaultRows().slice(0, 2), row("notes", ["disabled", "enabled", "disabled", "disabled"]), defaultRows()[3]]);
      await popover.getByRole("button", { name: /Use library Skill/ }).click();
      await popover.waitFor({ state: "detached" });
      const [resolved] = await calls(page, "resolve_agent_conflict");
      assert.deepEqual({ ...resolved.args.request, requestId: "x" }, {
        centerId: "notes",
        agentId: "codex",
        candidateItemId: "cand-notes",
        choice: "use_center",
        previewToken: "use-token",
        requestId: "x",
      });
      assert.equal(await page.getByRole("switch", { name: "notes for Codex" }).getAttribute("aria-checked"), "true");
    });
  });

  it("opens a detail from its route and closes it back to that route", async () => {
    await withSkills(
      skillsScenario({ skill_detail: { result: reviewDetail({ applications: [row("review", [occupied()], { agents: [agent("codex", "Codex")] }).applications[0]] }) } }),
      async (page) => {
        await page.getByRole("heading", { name: "review", level: 1 }).waitFor();
        await page.getByText("Location occupied").waitFor();
        await page.getByRole("button", { name: "Back to Skills" }).click();
        await page.locator(".skill-matrix").waitFor();
        assert.equal(await page.evaluate(() => location.hash), "#skills?skill=review&agent=codex");
        await page.getByText("Enable or repair review for Codex.").waitFor();
      },
      { path: "/#skills?skill=review&view=review&agent=codex" },
    );
  });
});
