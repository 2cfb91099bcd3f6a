// The Skills page in Chromium with the fake bridge, over 1,000 library skills and four agents: the
// first render (from navigation until every row is shown), the re-render after one switch (press to
// the switch showing its new state, the library read again included), one search keystroke and a
// scroll through the matrix. The peer builds the same 1,000 rows with plain DOM calls in the same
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

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const ms = (value) => `${value.toFixed(1)} ms`;

/** Navigation until an empty library is shown: the shell's start and the page's own loading. */
async function emptyPage(browser, server) {
  const scenario = skillsScenario({ snapshot: skillsSnapshot([], { builtIns: [] }) });
  const opened = await openPage(browser, server, "/#skills", { scenario, viewport: { width: 1495, height: 1052 } });
  try {
    return await opened.page.evaluate(async (limit) => {
      while (!document.querySelector(".skills-empty")) {
        if (performance.now() > limit) throw new Error("the page never showed");
        await new Promise((r) => requestAnimationFrame(r));
      }
      await new Promise((r) => requestAnimationFrame(r));
      return performance.now();
    }, limit);
  } finally {
    await opened.close();
  }
}

async function measure(browser, server) {
  const scenario = skillsScenario({
    snapshot: before,
    set_skill_applications: { result: { operationId: "op", affected: ["skill-0000"], value: null } },
  });
  const opened = await openPage(browser, server, "/#skills", { scenario, viewport: { width: 1495, height: 1052 } });
  const { page } = opened;
  try {
    // performance.now() counts from the navigation's start.
    const render = await page.evaluate(async (limit) => {
      while (document.querySelectorAll(".skill-matrix-row[data-skill-id]").length < 1000) {
        if (performance.now() > limit) throw new Error("the rows never showed");
        await new Promise((r) => requestAnimationFrame(r));
      }
      await new Promise((r) => requestAnimationFrame(r));
      return performance.now();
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
          while (document.querySelectorAll(".skill-matrix-row[data-skill-id]").length !== wanted) {
            if (performance.now() - start > limit) throw new Error("the search never changed the rows");
            await new Promise((r) => requestAnimationFrame(r));
          }
          return performance.now() - start;
        },
        [limit, text, wanted],
      );
    const keystroke = await search("skill-001", 10);
    await search("", 1000);
    const scroll = await page.evaluate(async () => {
      const start = performance.now();
      let frames = 0;
      const end = document.documentElement.scrollHeight - window.innerHeight;
      for (let top = 0; top < end; top += 400) {
        window.scrollTo(0, top);
        await new Promise((r) => requestAnimationFrame(r));
        frames++;
      }
      return (performance.now() - start) / Math.max(frames, 1);
    });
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
    return { render, empty: await emptyPage(browser, server), switched, keystroke, scroll, peer };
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
    `1,000 skills × ${fourAgents().length} agents: first render ${ms(pick("render"))} from navigation ` +
      `(an empty library ${ms(pick("empty"))}; the same rows in plain DOM ${ms(pick("peer"))}); ` +
      `one switch to its new state ${ms(pick("switched"))}; search keystroke ${ms(pick("keystroke"))}; ` +
      `scroll ${ms(pick("scroll"))} per 400 px step (median of ${rounds})`,
  );
  console.log(
    `ratio first render / plain DOM = ${(pick("render") / pick("peer")).toFixed(2)} ` +
      `(${ms(pick("render"))} against ${ms(pick("peer"))})`,
  );
} finally {
  await browser.close();
  await server.close();
}
