import { useLayoutEffect, type RefObject } from "react";
import type { Box, Placement, Size } from "./placement";

type Place = (anchor: Box, panel: Size, window: Size) => Placement;

interface Options {
  /** Also re-place when the panel or anchor changes size or a hidden/inert/disabled attribute changes. */
  watchLayout?: boolean;
}

/** Keeps an open panel placed against its anchor while the window resizes or anything scrolls. */
export function usePlacement(
  open: boolean,
  anchor: RefObject<Element | null>,
  panel: RefObject<HTMLElement | null>,
  place: Place,
  { watchLayout = false }: Options = {},
): void {
  useLayoutEffect(() => {
    if (!open) return;
    const update = () => {
      const anchorElement = anchor.current;
      const panelElement = panel.current;
      if (!anchorElement || !panelElement) return;
      const first = place(anchorElement.getBoundingClientRect(), sizeOf(panelElement), windowSize());
      if (first.maxHeight !== undefined) {
        panelElement.style.maxHeight = `${first.maxHeight}px`;
      }
      // The height can change with the limit just set: place once more with the final size.
      const placed = first.maxHeight !== undefined
        ? place(anchorElement.getBoundingClientRect(), sizeOf(panelElement), windowSize())
        : first;
      panelElement.style.left = `${placed.left}px`;
      panelElement.style.top = `${placed.top}px`;
    };
    update();
    window.addEventListener("resize", update);
    window.addEventListener("scroll", update, true);
    const observers: { disconnect(): void }[] = [];
    if (watchLayout) {
      if (typeof ResizeObserver !== "undefined") {
        const sizes = new ResizeObserver(update);
        if (panel.current) sizes.observe(panel.current);
        if (anchor.current) sizes.observe(anchor.current);
        observers.push(sizes);
      }
      const attributes = new MutationObserver(update);
      attributes.observe(document.documentElement, {
        subtree: true,
        attributes: true,
        attributeFilter: ["hidden", "inert", "disabled"],
      });
      observers.push(attributes);
    }
    return () => {
      window.removeEventListener("resize", update);
      window.removeEventListener("scroll", update, true);
      for (const observer of observers) observer.disconnect();
    };
  }, [open, anchor, panel, place, watchLayout]);
}

function sizeOf(element: HTMLElement): Size {
  const rect = element.getBoundingClientRect();
  return { width: rect.width, height: rect.height };
}

function windowSize(): Size {
  return { width: window.innerWidth, height: window.innerHeight };
}
