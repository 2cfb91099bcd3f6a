import { useRef, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { placeTooltip } from "./placement";
import { usePlacement } from "./usePlacement";

interface Props {
  id: string;
  anchor: HTMLElement | null;
  className?: string;
  children: ReactNode;
}

/** A text under its anchor; the page decides when it shows and points aria-describedby at `id`. */
export function AnchoredTooltip({ id, anchor, className, children }: Props) {
  const panel = useRef<HTMLDivElement>(null);
  const anchorRef = useRef<HTMLElement | null>(anchor);
  anchorRef.current = anchor;
  usePlacement(anchor !== null, anchorRef, panel, placeTooltip);
  if (!anchor) return null;
  return createPortal(
    <div ref={panel} id={id} role="tooltip" className={["anchored-tooltip", className].filter(Boolean).join(" ")}>
      {children}
    </div>,
    document.body,
  );
}
