// Bringing a just-added source's row into view and giving its disclosure the focus. The row mounts
// only once the list has scrolled to it, and the list then measures the rows it mounted, which can
// move it: the row counts as shown once it has held the focus inside the view for a few frames.
import { focusIsLost } from "../../components";

/** How long the row may take to mount and settle before the attempt ends. */
export const arrivalWait = 10_000;
/** Frames the focused row stays in view before it counts as shown. */
const settledFrames = 3;

function inView(element: HTMLElement, scroller: HTMLElement | null): boolean {
  const box = element.getBoundingClientRect();
  const view = scroller?.getBoundingClientRect();
  return box.top >= Math.max(0, view?.top ?? 0) && box.bottom <= Math.min(window.innerHeight, view?.bottom ?? window.innerHeight);
}

/**
 * Focuses the element `find` returns once it is there, and keeps it in view of `scroller` until it
 * settles; then, or when someone else took the focus, or after `arrivalWait`, calls `shown`.
 * Returns what stops it early (without `shown`).
 */
export function focusArrival(find: () => HTMLElement | null, scroller: () => HTMLElement | null, shown: () => void): () => void {
  const deadline = performance.now() + arrivalWait;
  let given: HTMLElement | null = null;
  let steady = 0;
  let frame = 0;
  const step = () => {
    const element = find();
    if (element) {
      // A row mounted again has a new element; the focus then went back to the page.
      if (element !== given && (given === null || focusIsLost())) {
        element.focus({ preventScroll: true });
        given = element;
      }
      if (document.activeElement !== element) return shown();
      if (inView(element, scroller())) steady += 1;
      else {
        steady = 0;
        element.scrollIntoView?.({ block: "nearest" });
      }
      if (steady >= settledFrames) return shown();
    }
    if (performance.now() > deadline) return shown();
    frame = requestAnimationFrame(step);
  };
  frame = requestAnimationFrame(step);
  return () => cancelAnimationFrame(frame);
}
