// The Discover page in Chromium with the fake bridge: first render of 1,000 candidates in one
// source and in 50 sources (from the search that expands them until they fill the list's panel),
// one search keystroke (until the narrowed rows show, and the main thread's work in that time), and
// a scroll through the expanded list (the main thread's work per step: script, style and layout).
// The peer builds the same rows with plain DOM calls in the same page (no framework, no page logic).
// Usage: node discover_page_benchmark.mjs DIST [ROUNDS]
import { launchBrowser, openPage, serve } from "../../desktop/frontend/tests/pages/runner.mjs";
import { discoverScenario, discoverySnapshot, item, source } from "../../desktop/frontend/tests/pages/discoverScenario.mjs";

const dist = process.argv[2];
const rounds = Number(process.argv[3] ?? 5);
if (!dist) {
  console.error("usage: discover_page_benchmark.mjs DIST [ROUNDS]");
  process.exit(2);
}

const candidates = (prefix, count) =>
  Array.from({ length: count }, (_, index) => {
    const n = String(index).padStart(4, "0");
    return item(`${prefix}-${n}`, `group-${n.slice(0, 2)}/skill-${n}`, { description: `Candidate ${n} does one small thing.` });
  });
// Each layout with the number of rows that still match after the keystroke ("candidate 001").
const layouts = {
  "1 source": { sources: [source("big", "local-directory", candidates("big", 1000))], narrowed: 10 },
  "50 sources": {
    sources: Array.from({ length: 50 }, (_, s) => source(`src-${s}`, "local-directory", candidates(`s${s}`, 20))),
    narrowed: 500,
  },
};
// Gives up instead of waiting for ever when the page never shows what is awaited.
const limit = 60000;

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const ms = (value) => `${value.toFixed(1)} ms`;

async function measure(browser, server, { sources, narrowed }) {
  const opened = await openPage(browser, server, "/", { scenario: discoverScenario({ snapshot: discoverySnapshot(sources) }) });
  const { page } = opened;
  try {
    await page.getByRole("tab", { name: /^Local path/ }).waitFor();
    await page.getByRole("tab", { name: /^Local path/ }).click();
    await page.locator(".source-tree").first().waitFor();
    // First render of every candidate row: all sources expanded at once by a search matching all.
    await page.evaluate(() => {
      // The panel shows rows whose ids all hold `part`, down to its bottom edge (or all `wanted`).
      window.__panelFilled = (wanted, part) => {
        const rows = [...document.querySelectorAll(".item-row")];
        if (rows.length === 0 || !rows.every((row) => row.dataset.candidateId.includes(part))) return false;
        const panel = document.querySelector(".source-panel").getBoundingClientRect();
        return rows.length === wanted || rows[rows.length - 1].getBoundingClientRect().bottom >= panel.bottom;
      };
    });
    const session = await page.context().newCDPSession(page);
    await session.send("Performance.enable");
    const metrics = async () =>
      Object.fromEntries((await session.send("Performance.getMetrics")).metrics.map((m) => [m.name, m.value * 1000]));
    const before = await metrics();
    const render = await page.evaluate(async (limit) => {
      const input = document.querySelector(".source-toolbar input");
      const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
      const start = performance.now();
      setter.call(input, "candidate");
      input.dispatchEvent(new Event("input", { bubbles: true }));
      while (!window.__panelFilled(1000, "-")) {
        if (performance.now() - start > limit) throw new Error("the rows never showed");
        await new Promise((r) => requestAnimationFrame(r));
      }
      await new Promise((r) => requestAnimationFrame(r));
      return performance.now() - start;
    }, limit);
    const afterRender = await metrics();
    const split = Object.fromEntries(
      ["ScriptDuration", "RecalcStyleDuration", "LayoutDuration"].map((key) => [key, afterRender[key] - before[key]]),
    );
    const busy = async () => {
      const now = await metrics();
      return now.ScriptDuration + now.RecalcStyleDuration + now.LayoutDuration;
    };
    const keystrokeBefore = await busy();
    const keystroke = await page.evaluate(async ([limit, narrowed]) => {
      const input = document.querySelector(".source-toolbar input");
      const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
      const start = performance.now();
      setter.call(input, "candidate 001");
      input.dispatchEvent(new Event("input", { bubbles: true }));
      while (!window.__panelFilled(narrowed, "-001")) {
        if (performance.now() - start > limit) throw new Error("the search never narrowed the list");
        await new Promise((r) => requestAnimationFrame(r));
      }
      return performance.now() - start;
    }, [limit, narrowed]);
    const keystrokeWork = (await busy()) - keystrokeBefore;
    await page.evaluate(async () => {
      const input = document.querySelector(".source-toolbar input");
      const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
      setter.call(input, "candidate");
      input.dispatchEvent(new Event("input", { bubbles: true }));
      while (!window.__panelFilled(1000, "-")) await new Promise((r) => requestAnimationFrame(r));
    });
    const busyBefore = await busy();
    const steps = await page.evaluate(async () => {
      const panel = document.querySelector(".source-panel");
      let frames = 0;
      for (let top = 0; top < panel.scrollHeight - panel.clientHeight; top += 400) {
        panel.scrollTop = top;
        await new Promise((r) => requestAnimationFrame(r));
        frames++;
      }
      return Math.max(frames, 1);
    });
    const scroll = ((await busy()) - busyBefore) / steps;
    const peer = await page.evaluate(() => {
      const host = document.createElement("div");
      const start = performance.now();
      for (let index = 0; index < 1000; index++) {
        const row = document.createElement("div");
        row.className = "item-row";
        const box = document.createElement("input");
        box.type = "checkbox";
        const name = document.createElement("span");
        name.textContent = `candidate-${index}`;
        const text = document.createElement("p");
        text.textContent = `Candidate ${index} does one small thing.`;
        row.append(box, name, text);
        for (const value of ["pending", "managed", "ignored"]) {
          const radio = document.createElement("input");
          radio.type = "radio";
          radio.name = `decision-${index}`;
          radio.value = value;
          row.append(radio);
        }
        host.append(row);
      }
      document.body.append(host);
      void host.offsetHeight;
      const took = performance.now() - start;
      host.remove();
      return took;
    });
    return { render, keystroke, keystrokeWork, scroll, peer, script: split.ScriptDuration, style: split.RecalcStyleDuration, layout: split.LayoutDuration };
  } finally {
    await opened.close();
  }
}

const server = await serve(dist);
const browser = await launchBrowser();
try {
  for (const [name, layout] of Object.entries(layouts)) {
    const results = [];
    for (let round = 0; round < rounds; round++) results.push(await measure(browser, server, layout));
    const pick = (key) => median(results.map((result) => result[key]));
    console.log(
      `${name}: render of 1,000 candidates ${ms(pick("render"))} (plain DOM peer ${ms(pick("peer"))}); ` +
        `search keystroke ${ms(pick("keystroke"))} (main-thread work ${ms(pick("keystrokeWork"))}); scroll ${ms(pick("scroll"))} of main-thread work per 400 px step (median of ${rounds}); ` +
        `the render's script ${ms(pick("script"))}, style ${ms(pick("style"))}, layout ${ms(pick("layout"))}`,
    );
    console.log(
      `ratio ${name} render / plain DOM = ${(pick("render") / pick("peer")).toFixed(2)} ` +
        `(${ms(pick("render"))} against ${ms(pick("peer"))})`,
    );
  }
} finally {
  await browser.close();
  await server.close();
}
