import { afterEach, describe, expect, it } from "vitest";
import { focusArrival } from "../../src/pages/discover/arrivalFocus";

const frames = (count: number) =>
  new Promise<void>((done) => {
    const next = (left: number) => (left === 0 ? done() : requestAnimationFrame(() => next(left - 1)));
    next(count);
  });

function button(): HTMLButtonElement {
  const element = document.createElement("button");
  document.body.append(element);
  return element;
}

afterEach(() => {
  document.body.replaceChildren();
});

describe("focusing a source that just arrived", () => {
  it("waits for a row that mounts late, and is shown only once it holds the focus", async () => {
    let mounted: HTMLElement | null = null;
    let shown = 0;
    focusArrival(() => mounted, () => null, () => (shown += 1));
    // Far more frames than a list under load was once given.
    await frames(20);
    expect(shown).toBe(0);
    mounted = button();
    await frames(6);
    expect(document.activeElement).toBe(mounted);
    expect(shown).toBe(1);
  });

  it("focuses the row's new element when the row mounts again before it settled", async () => {
    let current: HTMLElement = button();
    let shown = 0;
    focusArrival(() => current, () => null, () => (shown += 1));
    await frames(1);
    expect(document.activeElement).toBe(current);
    current.remove();
    current = button();
    await frames(6);
    expect(document.activeElement).toBe(current);
    expect(shown).toBe(1);
  });

  it("leaves a focus someone else took, and stops without marking when cancelled", async () => {
    const row = button();
    const other = button();
    let shown = 0;
    focusArrival(() => row, () => null, () => (shown += 1));
    await frames(1);
    other.focus();
    await frames(6);
    expect(document.activeElement).toBe(other);
    expect(shown).toBe(1);

    let later: HTMLElement | null = null;
    const stop = focusArrival(() => later, () => null, () => (shown += 1));
    stop();
    later = button();
    await frames(6);
    expect(shown).toBe(1);
    expect(document.activeElement).toBe(other);
  });
});
