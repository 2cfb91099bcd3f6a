import { cloneElement, useEffect, useLayoutEffect, useRef, type ReactElement, type ReactNode, type Ref } from "react";
import { createPortal } from "react-dom";
import { placeMenu } from "./placement";
import { usePlacement } from "./usePlacement";

interface TriggerProps {
  ref?: Ref<HTMLElement>;
  onClick?: (event: React.MouseEvent) => void;
  "aria-expanded"?: boolean;
  "aria-controls"?: string;
  "aria-haspopup"?: "dialog";
}

interface Props {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  /** The element that opens the panel; it is given the toggle and the aria state. */
  trigger: ReactElement<TriggerProps>;
  id: string;
  label: string;
  className?: string;
  /** The trigger's expanded state when it also opens something else; defaults to `open`. */
  expanded?: boolean;
  children: ReactNode;
}

/** A non-modal panel next to its trigger, placed and dismissed like a menu. */
export function AnchoredDialog({ open, onOpenChange, trigger, id, label, className, expanded, children }: Props) {
  const anchor = useRef<HTMLElement>(null);
  const panel = useRef<HTMLDivElement>(null);
  const change = useRef(onOpenChange);
  change.current = onOpenChange;

  usePlacement(open, anchor, panel, placeMenu, { watchLayout: true });

  useLayoutEffect(() => {
    if (open) panel.current?.focus();
  }, [open]);

  useEffect(() => {
    if (!open) return;
    const outside = (node: Node | null) =>
      node !== null && !panel.current?.contains(node) && !anchor.current?.contains(node);
    const onPointerDown = (event: PointerEvent) => {
      if (outside(event.target as Node)) change.current(false);
    };
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key !== "Escape") return;
      event.stopPropagation();
      change.current(false);
      anchor.current?.focus();
    };
    const onFocusIn = (event: FocusEvent) => {
      if (outside(event.target as Node)) change.current(false);
    };
    document.addEventListener("pointerdown", onPointerDown, true);
    document.addEventListener("keydown", onKeyDown);
    document.addEventListener("focusin", onFocusIn);
    return () => {
      document.removeEventListener("pointerdown", onPointerDown, true);
      document.removeEventListener("keydown", onKeyDown);
      document.removeEventListener("focusin", onFocusIn);
    };
  }, [open]);

  const anchored = cloneElement(trigger, {
    ref: anchor,
    "aria-haspopup": "dialog",
    "aria-expanded": expanded ?? open,
    "aria-controls": open ? id : undefined,
    onClick: (event: React.MouseEvent) => {
      trigger.props.onClick?.(event);
      onOpenChange(!open);
    },
  });

  return (
    <>
      {anchored}
      {open &&
        createPortal(
          <div ref={panel} id={id} role="dialog" aria-label={label} tabIndex={-1} className={["anchored-dialog", className].filter(Boolean).join(" ")}>
            {children}
          </div>,
          document.body,
        )}
    </>
  );
}
