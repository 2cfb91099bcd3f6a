import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { useState } from "react";
import { ActionMenu, ActionItem, ModalDialog, PageSearchField, StatusPopover } from "../../src/components";
import { placeMenu, placePopover, placeTooltip } from "../../src/components/overlays/placement";

const window800 = { width: 800, height: 600 };
const box = (left: number, top: number, width: number, height: number) => ({ left, top, right: left + width, bottom: top + height });

describe("placement", () => {
  const cases: [string, () => unknown, unknown][] = [
    ["menu below its trigger, right edges aligned", () => placeMenu(box(600, 100, 40, 30), { width: 200, height: 120 }, window800), { top: 134, left: 440 }],
    ["menu 20 px above the bottom edge opens above", () => placeMenu(box(700, 550, 40, 30), { width: 200, height: 120 }, window800), { top: 426, left: 540 }],
    ["menu wider than the room left of the trigger starts at 8", () => placeMenu(box(20, 100, 40, 30), { width: 200, height: 120 }, window800), { top: 134, left: 8 }],
    ["menu taller than the window keeps 8 from the top", () => placeMenu(box(600, 100, 40, 30), { width: 200, height: 700 }, window800), { top: 8, left: 440 }],
    ["tooltip stays above the bottom edge", () => placeTooltip(box(300, 10, 40, 30), { width: 100, height: 590 }, window800), { top: 8, left: 240 }],
    ["popover near the right edge", () => placePopover(box(700, 100, 32, 32), { width: 320, height: 200 }, window800), { left: 472, top: 138, maxHeight: 360 }],
    ["popover near the bottom opens above", () => placePopover(box(100, 560, 32, 32), { width: 320, height: 200 }, window800), { left: 100, top: 354, maxHeight: 360 }],
    ["popover in a tiny window", () => placePopover(box(0, 40, 32, 20), { width: 320, height: 200 }, { width: 200, height: 100 }), { left: 8, top: 8, maxHeight: 32 }],
  ];
  it.each(cases)("%s", (_name, place, expected) => {
    expect(place()).toEqual(expected);
  });
});

describe("action menu", () => {
  function Menu({ onSelect = () => {} }: { onSelect?: (label: string) => void }) {
    return (
      <ActionMenu
        label="More"
        actions={[
          { label: "Open", onSelect: () => onSelect("Open") },
          { label: "Rename", onSelect: () => onSelect("Rename"), disabled: true },
          { label: "Remove", onSelect: () => onSelect("Remove"), danger: true, separator: true },
        ]}
      >
        …
      </ActionMenu>
    );
  }
  const focused = () => document.activeElement?.textContent;

  it("moves between enabled items with wrap-around", () => {
    render(<Menu />);
    const trigger = screen.getByRole("button", { name: "More" });
    fireEvent.keyDown(trigger, { key: "ArrowDown" });
    expect(trigger.getAttribute("aria-expanded")).toBe("true");
    expect(focused()).toBe("Open");
    const menu = screen.getByRole("menu");
    const steps: [string, string][] = [
      ["ArrowUp", "Remove"],
      ["ArrowDown", "Open"],
      ["ArrowDown", "Remove"],
      ["ArrowDown", "Open"],
      ["End", "Remove"],
      ["Home", "Open"],
    ];
    for (const [key, expected] of steps) {
      fireEvent.keyDown(menu, { key });
      expect(focused(), key).toBe(expected);
    }
    expect(screen.getByRole("menuitem", { name: "Remove" }).className).toBe("is-danger has-separator");
    fireEvent.keyDown(menu, { key: "Escape" });
    expect(screen.queryByRole("menu")).toBeNull();
    expect(document.activeElement).toBe(trigger);
  });

  it("closes, returns focus, then runs the chosen action", () => {
    const chosen: string[] = [];
    render(<Menu onSelect={(label) => chosen.push(`${label}:${document.activeElement?.getAttribute("aria-label")}`)} />);
    fireEvent.click(screen.getByRole("button", { name: "More" }));
    fireEvent.click(screen.getByRole("menuitem", { name: "Remove" }));
    expect(chosen).toEqual(["Remove:More"]);
    expect(screen.queryByRole("menu")).toBeNull();
  });

  it("closes on a press outside", () => {
    render(<Menu />);
    fireEvent.click(screen.getByRole("button", { name: "More" }));
    fireEvent.pointerDown(document.body);
    expect(screen.queryByRole("menu")).toBeNull();
  });
});

describe("status popover", () => {
  afterEach(() => vi.useRealTimers());

  function Popover({ name, dismissable }: { name: string; dismissable?: boolean }) {
    return (
      <StatusPopover label={name} tone="warning" dismissable={dismissable}>
        <ActionItem icon={null} label={`${name} action`} onClick={() => {}} />
      </StatusPopover>
    );
  }
  const trigger = (name: string) => screen.getByRole("button", { name });
  const isOpen = (name: string) => trigger(name).getAttribute("aria-expanded") === "true";

  it("keeps one open per page; another page's may stay", () => {
    render(
      <>
        <main data-page-active="">
          <Popover name="First" />
          <Popover name="Second" />
        </main>
        <section data-page-active="">
          <Popover name="Other page" />
        </section>
      </>,
    );
    fireEvent.click(trigger("First"), { detail: 1 });
    expect(isOpen("First")).toBe(true);
    fireEvent.click(trigger("Second"), { detail: 1 });
    expect(isOpen("First")).toBe(false);
    expect(isOpen("Second")).toBe(true);
    fireEvent.click(trigger("Other page"), { detail: 1 });
    expect(isOpen("Second")).toBe(true);
    expect(isOpen("Other page")).toBe(true);
  });

  it("a popover that is not dismissable refuses the other's opening", () => {
    render(
      <main>
        <Popover name="Busy" dismissable={false} />
        <Popover name="Idle" />
      </main>,
    );
    fireEvent.click(trigger("Busy"), { detail: 1 });
    fireEvent.click(trigger("Idle"), { detail: 1 });
    expect(isOpen("Busy")).toBe(true);
    expect(isOpen("Idle")).toBe(false);
  });

  it("closes 140 ms after the pointer leaves, unless it reaches the panel", () => {
    vi.useFakeTimers();
    render(<Popover name="Hover" />);
    fireEvent.pointerEnter(trigger("Hover"));
    expect(isOpen("Hover")).toBe(true);
    fireEvent.pointerLeave(trigger("Hover"));
    act(() => vi.advanceTimersByTime(139));
    expect(isOpen("Hover")).toBe(true);
    act(() => vi.advanceTimersByTime(1));
    expect(isOpen("Hover")).toBe(false);

    fireEvent.pointerEnter(trigger("Hover"));
    fireEvent.pointerLeave(trigger("Hover"));
    act(() => vi.advanceTimersByTime(100));
    fireEvent.pointerEnter(screen.getByRole("dialog", { name: "Hover" }));
    act(() => vi.advanceTimersByTime(500));
    expect(isOpen("Hover")).toBe(true);
  });

  it("opened by keyboard focuses its first button; by mouse it does not", async () => {
    render(<Popover name="Keys" />);
    act(() => trigger("Keys").focus());
    fireEvent.click(trigger("Keys"), { detail: 0 });
    await act(() => new Promise((resolve) => requestAnimationFrame(resolve)));
    expect(document.activeElement?.textContent).toContain("Keys action");

    fireEvent.keyDown(document, { key: "Escape" });
    expect(isOpen("Keys")).toBe(false);
    expect(document.activeElement).toBe(trigger("Keys"));
    fireEvent.click(trigger("Keys"), { detail: 1 });
    await act(() => new Promise((resolve) => requestAnimationFrame(resolve)));
    expect(isOpen("Keys")).toBe(true);
    expect(document.activeElement).toBe(trigger("Keys"));
  });

  it("closes when its page becomes inert", async () => {
    const { container } = render(
      <main data-page-active="">
        <Popover name="Hidden" />
      </main>,
    );
    fireEvent.click(trigger("Hidden"), { detail: 1 });
    await act(async () => container.querySelector("main")!.setAttribute("inert", ""));
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});

describe("modal dialog", () => {
  function Dialog({ openerRemovable = false }: { openerRemovable?: boolean }) {
    const [open, setOpen] = useState(false);
    const [opener, setOpener] = useState(true);
    return (
      <>
        <PageSearchField label="Search" value="" onChange={() => {}} modalFallback />
        {opener && (
          <button type="button" onClick={() => setOpen(true)}>
            Open dialog
          </button>
        )}
        <ModalDialog open={open} onClose={() => setOpen(false)} labelledBy="title">
          <h2 id="title">Title</h2>
          <button type="button">One</button>
          <button type="button" disabled>
            Off
          </button>
          <button type="button" onClick={() => (openerRemovable ? setOpener(false) : undefined)}>
            Two
          </button>
          <button type="button" onClick={() => setOpen(false)}>
            Close
          </button>
        </ModalDialog>
      </>
    );
  }

  it("wraps Tab and Shift+Tab and returns focus to the opener", () => {
    render(<Dialog />);
    const opener = screen.getByRole("button", { name: "Open dialog" });
    act(() => opener.focus());
    fireEvent.click(opener);
    expect(document.activeElement?.textContent).toBe("One");
    act(() => screen.getByRole("button", { name: "Close" }).focus());
    fireEvent.keyDown(document, { key: "Tab" });
    expect(document.activeElement?.textContent).toBe("One");
    fireEvent.keyDown(document, { key: "Tab", shiftKey: true });
    expect(document.activeElement?.textContent).toBe("Close");
    fireEvent.keyDown(document, { key: "Escape" });
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(document.activeElement).toBe(opener);
  });

  it("focuses the marked fallback when the opener is gone", () => {
    render(<Dialog openerRemovable />);
    const opener = screen.getByRole("button", { name: "Open dialog" });
    act(() => opener.focus());
    fireEvent.click(opener);
    fireEvent.click(screen.getByRole("button", { name: "Two" }));
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    expect(document.activeElement).toBe(screen.getByRole("searchbox"));
  });
});
