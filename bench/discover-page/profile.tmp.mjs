import { launchBrowser, openPage, serve } from "../../desktop/frontend/tests/pages/runner.mjs";
import { discoverScenario, discoverySnapshot, item, source } from "../../desktop/frontend/tests/pages/discoverScenario.mjs";
const dist = process.argv[2]; const layoutName = process.argv[3] ?? "50";
const candidates = (prefix, count) => Array.from({ length: count }, (_, index) => { const n = String(index).padStart(4, "0"); return item(`${prefix}-${n}`, `group-${n.slice(0, 2)}/skill-${n}`, { description: `Candidate ${n} does one small thing.` }); });
const sources = layoutName === "1" ? [source("big", "local-directory", candidates("big", 1000))] : Array.from({ length: 50 }, (_, s) => source(`src-${s}`, "local-directory", candidates(`s${s}`, 20)));
const server = await serve(dist); const browser = await launchBrowser();
const opened = await openPage(browser, server, "/", { scenario: discoverScenario({ snapshot: discoverySnapshot(sources) }) });
const { page } = opened;
await page.getByRole("tab", { name: /^Local path/ }).click();
await page.locator(".source-tree").first().waitFor();
const session = await page.context().newCDPSession(page);
await session.send("Profiler.enable"); await session.send("Profiler.setSamplingInterval", { interval: 100 });
const type = (text) => page.evaluate(async (text) => { const input = document.querySelector(".source-toolbar input"); const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set; const s = performance.now(); setter.call(input, text); input.dispatchEvent(new Event("input", { bubbles: true })); for (let i = 0; i < 5; i++) await new Promise((r) => requestAnimationFrame(r)); return performance.now() - s; }, text);
async function prof(name, fn) {
  await session.send("Profiler.start"); const r = await fn(); const { profile } = await session.send("Profiler.stop");
  const self = new Map(); const byId = new Map(profile.nodes.map((n) => [n.id, n]));
  const dt = profile.timeDeltas; const total = {};
  profile.samples.forEach((id, i) => { const n = byId.get(id); const f = n.callFrame; const key = `${f.functionName || "(anon)"} ${f.url.split("/").pop()}:${f.lineNumber}:${f.columnNumber}`; self.set(key, (self.get(key) ?? 0) + (dt[i] ?? 0) / 1000); });
  console.log(`== ${name} (${JSON.stringify(r)})`);
  [...self.entries()].sort((a, b) => b[1] - a[1]).slice(0, 25).forEach(([k, v]) => console.log(v.toFixed(1).padStart(8), k));
}
await prof("render", () => type("candidate"));
await prof("keystroke", () => type("candidate 001"));
await type("candidate");
await prof("scroll", () => page.evaluate(async () => { const panel = document.querySelector(".source-panel"); let f = 0; for (let top = 0; top < panel.scrollHeight - panel.clientHeight; top += 400) { panel.scrollTop = top; await new Promise((r) => requestAnimationFrame(r)); f++; } return f; }));
await opened.close(); await browser.close(); await server.close();
