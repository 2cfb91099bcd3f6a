// A dialog over the whole window. Focus moves in when it opens, Tab wraps inside it, and focus
// goes back to where it came from when it closes.
import { useEffect, useLayoutEffect, useRef, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { focusIsLost, focusableIn, inHiddenRegion } from "./dom";

export interface ModalDialogProps {
  open: boolean;
  onClose: () => void;
  returnFocus?: HTMLElement | null;
  labelledBy?: string;
  describedBy?: string;
  role?: "dialog" | "alertdialog";
  className?: string;
  children: ReactNode;
}

function restoreFocus(returnFocus: HTMLElement | null | undefined, opener: HTMLElement | null) {
  const target = [returnFocus, opener].find((element) => element && element.isConnected);
  const fallback = () => document.querySelector<HTMLElement>("[data-modal-fallback]");
  (target ?? fallback())?.focus();
  requestAnimationFrame(() => {
    if (focusIsLost()) fallback()?.focus();
  });
}

export function ModalDialog({ open, onClose, returnFocus, labelledBy, describedBy, role = "dialog", className, children }: ModalDialogProps) {
  const card = useRef<HTMLElement>(null);
  const latest = useRef({ onClose, returnFocus });
  latest.current = { onClose, returnFocus };

  useLayoutEffect(() => {
    if (!open) return;
    const opener = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const element = card.current;
    if (element) {
      const initial = element.querySelector<HTMLElement>("[data-modal-initial]") ?? focusableIn(element)[0];
      initial?.focus();
    }
    return () => restoreFocus(latest.current.returnFocus, opener);
  }, [open]);

  useEffect(() => {
    if (!open) return;
    const onKeyDown = (event: KeyboardEvent) => {
      const element = card.current;
      if (!element || inHiddenRegion(element)) return;
      if (event.key === "Escape") {
        event.preventDefault();
        latest.current.onClose();
        return;
      }
      if (event.key !== "Tab") return;
      const focusable = focusableIn(element);
      if (focusable.length === 0) return;
      const first = focusable[0]!;
      const last = focusable[focusable.length - 1]!;
      const active = document.activeElement;
      const inside = active instanceof Node && element.contains(active);
      if (event.shiftKey && (active === first || !inside)) {
        event.preventDefault();
        last.focus();
      } else if (!event.shiftKey && (active === last || !inside)) {
        event.preventDefault();
        first.focus();
      }
    };
    document.addEventListener("keydown", onKeyDown);
    return () => document.removeEventListener("keydown", onKeyDown);
  }, [open]);

  if (!open) return null;
  return createPortal(
    <div className="dialog-backdrop" role="presentation">
      <section
        ref={card}
        className={["dialog-card", className].filter(Boolean).join(" ")}
        role={role}
        aria-modal="true"
        aria-labelledby={labelledBy}
        aria-describedby={describedBy}
      >
        {children}
      </section>
    </div>,
    document.body,
  );
}
