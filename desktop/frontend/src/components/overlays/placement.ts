// Where an overlay goes, in window coordinates, so that it stays inside the window's edges.

export interface Box {
  left: number;
  right: number;
  top: number;
  bottom: number;
}

export interface Size {
  width: number;
  height: number;
}

export interface Placement {
  left: number;
  top: number;
  maxHeight?: number;
}

const edge = 8;
const clamp = (value: number, low: number, high: number) => Math.max(low, Math.min(value, high));

/** Menus and anchored panels: below the anchor when they fit, else above; right edges aligned. */
export function placeMenu(anchor: Box, panel: Size, window: Size, gap = 4): Placement {
  const below = anchor.bottom + gap;
  const top = below + panel.height <= window.height - edge ? below : anchor.top - panel.height - gap;
  return {
    top: Math.max(edge, top),
    left: Math.max(edge, Math.min(anchor.right - panel.width, window.width - panel.width - edge)),
  };
}

/** Tooltips: like menus with a 6 px gap, and never past the bottom edge. */
export function placeTooltip(anchor: Box, panel: Size, window: Size): Placement {
  const placed = placeMenu(anchor, panel, window, 6);
  return { ...placed, top: Math.max(edge, Math.min(placed.top, window.height - panel.height - edge)) };
}

/** The tallest a status popover may be: the larger room below or above, within 32..360. */
export function popoverMaxHeight(anchor: Box, window: Size): number {
  return clamp(Math.max(window.height - anchor.bottom - 14, anchor.top - 14), 32, 360);
}

/** Status popovers: left edges aligned, below the anchor when they fit, else above. */
export function placePopover(anchor: Box, panel: Size, window: Size): Placement {
  const width = Math.min(panel.width, window.width - 2 * edge);
  const height = Math.min(panel.height, window.height - 2 * edge);
  const below = anchor.bottom + 6;
  return {
    left: Math.max(edge, Math.min(anchor.left, window.width - width - edge)),
    top: below + height <= window.height - edge ? below : Math.max(edge, anchor.top - height - 6),
    maxHeight: popoverMaxHeight(anchor, window),
  };
}
