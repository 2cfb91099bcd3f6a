// The Skills page in Chromium with the fake bridge, over 1,000 library skills and four agents: the
// first render (from the library's answer until the rows fill the screen, and from navigation), the
// re-render after one switch (press to the switch showing its new state, the library read again
// included), one search keystroke (until the rows show, and the main thread's work in that time) and
// a scroll through the matrix (the main thread's work per step: script, style and layout). The peer builds the same 1,000 rows with plain DOM calls in the same
// page (no framework, no page logic).
// Usage: node skills_page_benchmark.mjs DIST [ROUNDS]
import { launchBrowser, openPage, serve } from "../../desktop/frontend/tests/pages/runner.mjs";
import { fourAgents, row, skillsScenario, skillsSnapshot } from "../../desktop/frontend/tests/pages/skillsScenario.mjs";

const dist = process.argv[2];
const rounds = Number(process.argv[3] ?? 5);
if (!dist) {
  console.error("usage: skills_page_benchmark.mjs DIST [ROUNDS]");
  process.exit(2);
}

const states = ["enabled", "disabled", "disabled", "enabled"];
const skills = (switched) =>
  Array.from({ length: 1000 }, (_, index) => {
    const name = `skill-${String(index).padStart(4, "0")}`;
    const own = index === 0 && switched ? ["enabled", "enabled", "disabled", "enabled"] : states;
    return row(name, own);
  });
const before = skillsSnapshot(skills(false), { builtIns: [] });
const after = skillsSnapshot(skills(true), { builtIns: [] });
// Gives up instead of waiting for ever when the page never shows what is awaited.
const limit = 60000;
const viewport = { width: 1495, height: 1052 };

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const ms = (value) => `${value.toFixed(1)} ms`;

/** In the page: the matrix shows its first row and its shown rows reach the window's bottom. */
function installFilled() {
  window.__matrixFilled = (wanted) => {
    const rows = document.querySelectorAll(".skill-matrix-row[data-skill-id]");
    if (rows.length === 0 || !document.querySelector(".skill-matrix-row[data-skill-id='skill-0000']")) return false;
    return rows.length >= wanted || rows[rows.length - 1].getBoundingClientRect().bottom >= window.innerHeight;
  };
}

/** Navigation until the page shows the library (`done`: "filled" or "empty"): the shell's start included. */
async function fromNavigation(browser, server, snapshot, done) {
  const opened = await openPage(browser, server, "/#skills", { scenario: skillsScenario({ snapshot }), viewport });
  try {
    await opened.page.evaluate(installFilled);
    return await opened.page.evaluate(
      async ([limit, done]) => {
        const shown = () => (done === "filled" ? window.__matrixFilled(1000) : document.querySelector(".skills-empty"));
        while (!shown()) {
          if (performance.now() > limit) throw new Error("the page never showed");
          await new Promise((r) => requestAnimationFrame(r));
        }
        await new Promise((r) => requestAnimationFrame(r));
        return performance.now();
      },
      [limit, done],
    );
  } finally {
    await opened.close();
  }
}

async function measure(browser, server) {
  const scenario = skillsScenario({
    snapshot: before,
    set_skill_applications: { result: { operationId: "op", affected: ["skill-0000"], value: null } },
  });
  scenario.skills_snapshot = { held: true };
  const opened = await openPage(browser, server, "/#skills", { scenario, viewport });
  const { page } = opened;
  try {
    await page.evaluate(installFilled);
    await page.waitForFunction(() => window.__fakeBridge.calls.some((call) => call.command === "skills_snapshot"), null, { timeout: limit });
    await page.evaluate((snapshot) => {
      window.__snapshot = snapshot;
    }, before);
    // From the library's answer to the rows filling the screen: the page's own work over 1,000 skills.
    const render = await page.evaluate(async (limit) => {
      const start = performance.now();
      window.__fakeBridge.setAnswer("skills_snapshot", { result: window.__snapshot });
      window.__fakeBridge.release("skills_snapshot", { result: window.__snapshot });
      while (!window.__matrixFilled(1000)) {
        if (performance.now() - start > limit) throw new Error("the rows never showed");
        await new Promise((r) => requestAnimationFrame(r));
      }
      return performance.now() - start;
    }, limit);
    await page.evaluate((answer) => window.__fakeBridge.setAnswer("skills_snapshot", answer), { result: after });
    const switched = await page.evaluate(async (limit) => {
      const button = document.querySelector("[data-skill-id='skill-0000'] [data-agent-id='codex'] [role=switch]");
      const start = performance.now();
      button.click();
      while (document.querySelector("[data-skill-id='skill-0000'] [data-agent-id='codex'] [role=switch]")?.getAttribute("aria-checked") !== "true") {
        if (performance.now() - start > limit) throw new Error("the switch never changed");
        await new Promise((r) => requestAnimationFrame(r));
      }
      return performance.now() - start;
    }, limit);
    const search = async (text, wanted) =>
      page.evaluate(
        async ([limit, text, wanted]) => {
          const input = document.querySelector(".skills-page input[type=search]");
          const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
          const start = performance.now();
          setter.call(input, text);
          input.dispatchEvent(new Event("input", { bubbles: true }));
          while (wanted === 1000 ? !window.__matrixFilled(wanted) : document.querySelectorAll(".skill-matrix-row[data-skill-id]").length !== wanted) {
            if (performance.now() - start > limit) throw new Error("the search never changed the rows");
            await new Promise((r) => requestAnimationFrame(r));
          }
          return performance.now() - start;
        },
        [limit, text, wanted],
      );
    // Each step's work on the main thread (script, style and layout), from the browser's counters.
    const session = await page.context().newCDPSession(page);
    await session.send("Performance.enable");
    const busy = async () => {
      const { metrics } = await session.send("Performance.getMetrics");
      const value = (name) => (metrics.find((metric) => metric.name === name)?.value ?? 0) * 1000;
      return value("ScriptDuration") + value("RecalcStyleDuration") + value("LayoutDuration");
    };
    const keystrokeBefore = await busy();
    const keystroke = await search("skill-001", 10);
    const keystrokeWork = (await busy()) - keystrokeBefore;
    await search("", 1000);
    const busyBefore = await busy();
    const steps = await page.evaluate(async () => {
      let frames = 0;
      const end = document.documentElement.scrollHeight - window.innerHeight;
      for (let top = 0; top < end; top += 400) {
        window.scrollTo(0, top);
        await new Promise((r) => requestAnimationFrame(r));
        frames++;
      }
      return Math.max(frames, 1);
    });
    const scroll = (await busy() - busyBefore) / steps;
    const peer = await page.evaluate(() => {
      const host = document.createElement("div");
      const start = performance.now();
      for (let index = 0; index < 1000; index++) {
        const line = document.createElement("div");
        line.className = "skill-matrix-row";
        const name = document.createElement("button");
        name.textContent = `skill-${index}`;
        const all = document.createElement("button");
        all.setAttribute("role", "checkbox");
        all.className = "toggle-switch";
        line.append(name, all);
        for (let agent = 0; agent < 4; agent++) {
          const cell = document.createElement("div");
          const toggle = document.createElement("button");
          toggle.setAttribute("role", "switch");
          toggle.className = "toggle-switch";
          toggle.setAttribute("aria-checked", String(agent % 3 === 0));
          cell.append(toggle);
          line.append(cell);
        }
        host.append(line);
      }
      document.body.append(host);
      void host.offsetHeight;
      const took = performance.now() - start;
      host.remove();
      return took;
    });
    return {
      render,
      navigation: await fromNavigation(browser, server, before, "filled"),
      empty: await fromNavigation(browser, server, skillsSnapshot([], { builtIns: [] }), "empty"),
      switched,
      keystroke,
      keystrokeWork,
      scroll,
      peer,
    };
  } finally {
    await opened.close();
  }
}

const server = await serve(dist);
const browser = await launchBrowser();
try {
  const results = [];
  for (let round = 0; round < rounds; round++) results.push(await measure(browser, server));
  const pick = (key) => median(results.map((result) => result[key]));
  console.log(
    `1,000 skills × ${fourAgents().length} agents: first render ${ms(pick("render"))} from the library's answer to a full screen ` +
      `(the same rows in plain DOM ${ms(pick("peer"))}); from navigation ${ms(pick("navigation"))} ` +
      `(an empty library ${ms(pick("empty"))}); one switch to its new state ${ms(pick("switched"))}; ` +
      `search keystroke ${ms(pick("keystroke"))} (main-thread work ${ms(pick("keystrokeWork"))}); ` +
      `scroll ${ms(pick("scroll"))} of main-thread work per 400 px step (median of ${rounds})`,
  );
  console.log(
    `ratio first render / plain DOM = ${(pick("render") / pick("peer")).toFixed(2)} ` +
      `(${ms(pick("render"))} against ${ms(pick("peer"))}); search keystroke ${ms(pick("keystrokeWork"))} of main-thread work and scroll step ` +
      `${ms(pick("scroll"))} against one frame (16.7 ms)`,
  );
} finally {
  await browser.close();
  await server.close();
}
