// The product's window on a screen smaller than its configured size (1495 × 1052): its first size
// fits the monitor's work area, so the sidebar's foot and the consent banner stay on screen. Run by
// CTest on a 1440 × 900 virtual display.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { launch, scenario, screenshot, visibleWindows, waitFor, waitForWindow } from "./support.mjs";

test("the first window fits a 1440 × 900 screen, and the toolkit reports nothing critical", async () => {
  const run = scenario("fit");
  const { exited } = launch(run);
  try {
    await waitForWindow(run);
    // The window is mapped a moment after the stage is written.
    const window = await waitFor("a visible window", () => visibleWindows()[0], 15000);
    const shell = execFileSync("xdotool", ["getwindowgeometry", "--shell", window], { encoding: "utf8" });
    const value = (key) => Number(new RegExp(`^${key}=(-?\\d+)$`, "m").exec(shell)?.[1]);
    assert.ok(value("X") + value("WIDTH") <= 1440 && value("Y") + value("HEIGHT") <= 900, shell);
    assert.ok(value("WIDTH") >= 720 && value("HEIGHT") >= 640, `not below the minimum size: ${shell}`);
    await screenshot("product-fitted-1440x900");
    run.quit();
    const { code, stderr } = await exited;
    assert.equal(code, 0);
    assert.doesNotMatch(stderr, /CRITICAL/);
  } finally {
    run.cleanup();
  }
});
