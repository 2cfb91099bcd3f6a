// The subagent editor's member list in Chromium with the fake bridge, over 1,000 library Skills:
// the first render of the list (until its rows fill it), one search keystroke (and its main-thread work), a scroll through it
// (the main thread's work per step: script, style and layout) and a Shift range over all of them.
// The peer builds the same rows with plain DOM calls in the same page (no framework, no page logic).
// Usage: node subagent_editor_benchmark.mjs DIST [ROUNDS]
import { launchBrowser, openPage, serve } from "../../desktop/frontend/tests/pages/runner.mjs";
import { subagentsScenario, subagentsSnapshot } from "../../desktop/frontend/tests/pages/subagentsScenario.mjs";

const dist = process.argv[2];
const rounds = Number(process.argv[3] ?? 5);
if (!dist) {
  console.error("usage: subagent_editor_benchmark.mjs DIST [ROUNDS]");
  process.exit(2);
}

const count = 1000;
const members = Array.from({ length: count }, (_, index) => {
  const n = String(index).padStart(4, "0");
  return { nameKey: `skill-${n}`, name: `skill-${n}`, description: `Skill ${n} does one small thing.`, reasonCode: null };
});
// "skill-001" keeps skill-0010 .. skill-0019.
const narrowed = 10;
// Gives up instead of waiting for ever when the page never shows what is awaited.
const limit = 60000;

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const ms = (value) => `${value.toFixed(1)} ms`;

async function measure(browser, server) {
  const scenario = subagentsScenario({ snapshot: subagentsSnapshot([], { members }) });
  const opened = await openPage(browser, server, "/#subagents", { scenario });
  const { page } = opened;
  try {
    await page.locator(".subagent-library-tools .button.primary").waitFor();
    await page.evaluate(() => {
      // The list shows `wanted` rows, or rows down to its bottom edge.
      window.__listFilled = (wanted) => {
        const list = document.querySelector(".subagent-members");
        const boxes = document.querySelectorAll(".subagent-members input[type=checkbox]");
        if (!list || boxes.length === 0) return false;
        if (boxes.length === wanted) return true;
        return boxes.length < wanted && boxes[boxes.length - 1].closest("li").getBoundingClientRect().bottom >= list.getBoundingClientRect().bottom;
      };
    });
    const render = await page.evaluate(async ([count, limit]) => {
      const start = performance.now();
      document.querySelector(".subagent-library-tools .button.primary").click();
      while (!window.__listFilled(count)) {
        if (performance.now() - start > limit) throw new Error("the member list never showed");
        await new Promise((r) => requestAnimationFrame(r));
      }
      await new Promise((r) => requestAnimationFrame(r));
      return performance.now() - start;
    }, [count, limit]);
    const typeSearch = (text, wanted) =>
      page.evaluate(async ([text, wanted, limit]) => {
        const input = document.querySelector(".subagent-member-search input");
        const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
        const start = performance.now();
        setter.call(input, text);
        input.dispatchEvent(new Event("input", { bubbles: true }));
        while (!window.__listFilled(wanted)) {
          if (performance.now() - start > limit) throw new Error("the search never changed the list");
          await new Promise((r) => requestAnimationFrame(r));
        }
        return performance.now() - start;
      }, [text, wanted, limit]);
    const session = await page.context().newCDPSession(page);
    await session.send("Performance.enable");
    const busy = async () => {
      const { metrics } = await session.send("Performance.getMetrics");
      const value = (name) => (metrics.find((metric) => metric.name === name)?.value ?? 0) * 1000;
      return value("ScriptDuration") + value("RecalcStyleDuration") + value("LayoutDuration");
    };
    const keystrokeBefore = await busy();
    const keystroke = await typeSearch("skill-001", narrowed);
    const keystrokeWork = (await busy()) - keystrokeBefore;
    await typeSearch("", count);
    const busyBefore = await busy();
    const steps = await page.evaluate(async () => {
      const list = document.querySelector(".subagent-members");
      let frames = 0;
      for (let top = 0; top < list.scrollHeight - list.clientHeight; top += 400) {
        list.scrollTop = top;
        await new Promise((r) => requestAnimationFrame(r));
        frames++;
      }
      return Math.max(frames, 1);
    });
    const scroll = ((await busy()) - busyBefore) / steps;
    const range = await page.evaluate(async ([count, limit]) => {
      const list = document.querySelector(".subagent-members");
      const box = (name) =>
        [...list.querySelectorAll("li")].find((row) => row.textContent.includes(name))?.querySelector("input[type=checkbox]");
      const last = `skill-${String(count - 1).padStart(4, "0")}`;
      list.scrollTop = 0;
      while (!box("skill-0000")) await new Promise((r) => requestAnimationFrame(r));
      box("skill-0000").click();
      while (!box("skill-0000").checked) await new Promise((r) => requestAnimationFrame(r));
      list.scrollTop = list.scrollHeight;
      while (!box(last)) await new Promise((r) => requestAnimationFrame(r));
      const start = performance.now();
      box(last).dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true, shiftKey: true }));
      // Every shown row checked, the last one included: the range reached the end of the list.
      while (!box(last).checked || list.querySelector("input[type=checkbox]:not(:checked)")) {
        if (performance.now() - start > limit) throw new Error("the Shift range never selected every member");
        await new Promise((r) => requestAnimationFrame(r));
      }
      return performance.now() - start;
    }, [count, limit]);
    const peer = await page.evaluate((count) => {
      const host = document.createElement("ul");
      const start = performance.now();
      for (let index = 0; index < count; index++) {
        const row = document.createElement("li");
        const label = document.createElement("label");
        const box = document.createElement("input");
        box.type = "checkbox";
        const name = document.createElement("strong");
        name.textContent = `skill-${index}`;
        const text = document.createElement("span");
        text.textContent = `Skill ${index} does one small thing.`;
        label.append(box, name, text);
        row.append(label);
        host.append(row);
      }
      document.body.append(host);
      void host.offsetHeight;
      const took = performance.now() - start;
      host.remove();
      return took;
    }, count);
    return { render, keystroke, keystrokeWork, scroll, range, peer };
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
    `editor member list of ${count} Skills: first render ${ms(pick("render"))} (plain DOM peer ${ms(pick("peer"))}); ` +
      `search keystroke ${ms(pick("keystroke"))} (main-thread work ${ms(pick("keystrokeWork"))}); scroll ${ms(pick("scroll"))} of main-thread work per 400 px step; ` +
      `Shift range over all ${ms(pick("range"))} (median of ${rounds})`,
  );
  console.log(
    `ratio first render / plain DOM = ${(pick("render") / pick("peer")).toFixed(2)} ` +
      `(${ms(pick("render"))} against ${ms(pick("peer"))})`,
  );
} finally {
  await browser.close();
  await server.close();
}
