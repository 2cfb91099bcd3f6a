// Small DOM questions the overlays ask.

/** Inside a region that is hidden or inert (a page that is not shown is made inert). */
export function inHiddenRegion(element: Element | null): boolean {
  return !element || !element.isConnected || element.closest("[hidden], [inert]") !== null;
}

const focusableSelector = [
  "button:not([disabled])",
  "input:not([disabled])",
  "a[href]",
  "[tabindex]:not([tabindex='-1'])",
].join(", ");

/** The elements Tab moves between, in document order. */
export function focusableIn(container: Element): HTMLElement[] {
  return Array.from(container.querySelectorAll<HTMLElement>(focusableSelector)).filter(
    (element) => !(element.tagName === "BUTTON" && (element as HTMLButtonElement).disabled),
  );
}

/** The first enabled button or input, where focus goes when a panel is opened by keyboard. */
export function firstControl(container: Element): HTMLElement | null {
  return container.querySelector<HTMLElement>("button:not([disabled]), input:not([disabled])");
}

/** Focus is on nothing in particular. */
export function focusIsLost(): boolean {
  const active = document.activeElement;
  return !active || active === document.body || active === document.documentElement;
}

let counter = 0;
/** A document-unique id for panels made without one. */
export function overlayId(prefix: string): string {
  counter += 1;
  return `${prefix}-${counter}`;
}
