// A status mark that opens a small panel of actions on hover, focus or click. Only one popover
// is open per page: opening one announces itself with the "action-popover-open" event.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type ReactNode, type RefObject } from "react";
import { createPortal } from "react-dom";
import { StatusMark, type StatusTone } from "../StatusMark";
import { firstControl, focusIsLost, inHiddenRegion, overlayId } from "./dom";
import { placePopover } from "./placement";
import { usePlacement } from "./usePlacement";

export const popoverOpenEvent = "action-popover-open";
/** How long a popover stays after the pointer or focus left it. */
export const popoverCloseDelay = 140;

export interface PopoverOpenDetail {
  id: string;
  scope: Element | null;
}

interface Props {
  label: string;
  tone: StatusTone;
  disabled?: boolean;
  dismissable?: boolean;
  closeSignal?: number;
  completionFocusRef?: RefObject<HTMLElement | null>;
  autoFocus?: boolean;
  onOpen?: () => void;
  onClose?: () => void;
  children: ReactNode;
}

interface State {
  hovered: boolean;
  pinned: boolean;
  focusActions: boolean;
  signal: number;
}

const closed = (signal: number): State => ({ hovered: false, pinned: false, focusActions: false, signal });

function scopeOf(element: Element | null): Element | null {
  return element?.closest("[data-page-active]") ?? element?.closest("main") ?? null;
}

export function StatusPopover({
  label,
  tone,
  disabled = false,
  dismissable = true,
  closeSignal = 0,
  completionFocusRef,
  autoFocus,
  onOpen,
  onClose,
  children,
}: Props) {
  const [id] = useState(() => overlayId("status-popover"));
  const [state, setState] = useState<State>(() => closed(closeSignal));
  const trigger = useRef<HTMLButtonElement>(null);
  const panel = useRef<HTMLDivElement>(null);
  const closeTimer = useRef<number | undefined>(undefined);
  const suppressFocusOpen = useRef(false);
  const open = !disabled && state.signal === closeSignal && (state.hovered || state.pinned);
  const live = useRef({ open, dismissable, closeSignal });
  live.current = { open, dismissable, closeSignal };

  // Placed again when its content grows (a comparison opened inside it), so it stays in the window.
  usePlacement(open, trigger, panel, placePopover, { watchLayout: true });

  const cancelClose = () => {
    window.clearTimeout(closeTimer.current);
    closeTimer.current = undefined;
  };

  const close = useCallback((force = false) => {
    if (!force && !live.current.dismissable) return;
    cancelClose();
    setState(closed(live.current.closeSignal));
  }, []);

  const ask = (pin: boolean, keyboard: boolean) => {
    if (disabled || inHiddenRegion(trigger.current)) return;
    cancelClose();
    const announce = new CustomEvent<PopoverOpenDetail>(popoverOpenEvent, {
      cancelable: true,
      detail: { id, scope: scopeOf(trigger.current) },
    });
    if (!document.dispatchEvent(announce)) return;
    setState((previous) => {
      const same = previous.signal === closeSignal;
      return {
        hovered: !pin || (same && previous.hovered),
        pinned: pin || (same && previous.pinned),
        focusActions: (pin && keyboard) || (same && previous.focusActions),
        signal: closeSignal,
      };
    });
  };

  const scheduleClose = () => {
    if (state.pinned) return;
    cancelClose();
    closeTimer.current = window.setTimeout(() => {
      closeTimer.current = undefined;
      if (!panel.current?.contains(document.activeElement)) close();
    }, popoverCloseDelay);
  };

  // Another popover of the same page opening closes this one (or is refused by it).
  useEffect(() => {
    if (!open) return;
    const onAnnounce = (event: Event) => {
      const detail = (event as CustomEvent<PopoverOpenDetail>).detail;
      if (detail.id === id || detail.scope !== scopeOf(trigger.current)) return;
      if (live.current.dismissable) close();
      else event.preventDefault();
    };
    const onPointerDown = (event: PointerEvent) => {
      const target = event.target as Node;
      if (!panel.current?.contains(target) && !trigger.current?.contains(target)) close();
    };
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key !== "Escape" || !live.current.dismissable) return;
      close();
      suppressFocusOpen.current = true;
      trigger.current?.focus();
      suppressFocusOpen.current = false;
    };
    const onVisibility = () => {
      if (document.visibilityState === "hidden") close();
    };
    const onBlur = () => close();
    const attributes = new MutationObserver(() => {
      if (inHiddenRegion(trigger.current)) close(true);
    });
    attributes.observe(document.documentElement, {
      subtree: true,
      childList: true,
      attributes: true,
      attributeFilter: ["hidden", "inert"],
    });
    document.addEventListener(popoverOpenEvent, onAnnounce);
    document.addEventListener("pointerdown", onPointerDown, true);
    document.addEventListener("keydown", onKeyDown);
    document.addEventListener("visibilitychange", onVisibility);
    window.addEventListener("blur", onBlur);
    return () => {
      attributes.disconnect();
      document.removeEventListener(popoverOpenEvent, onAnnounce);
      document.removeEventListener("pointerdown", onPointerDown, true);
      document.removeEventListener("keydown", onKeyDown);
      document.removeEventListener("visibilitychange", onVisibility);
      window.removeEventListener("blur", onBlur);
    };
  }, [open, id, close]);

  // A new close signal closes; focus that was lost goes to the completion target.
  const signalSeen = useRef(closeSignal);
  useEffect(() => {
    if (signalSeen.current === closeSignal) return;
    signalSeen.current = closeSignal;
    cancelClose();
    if (focusIsLost()) {
      suppressFocusOpen.current = true;
      (completionFocusRef?.current ?? trigger.current)?.focus();
      suppressFocusOpen.current = false;
    }
  }, [closeSignal, completionFocusRef]);

  // Opened by keyboard: move into the panel on the next frame.
  useLayoutEffect(() => {
    if (!open || !state.pinned || !state.focusActions) return;
    const active = document.activeElement;
    if (active !== trigger.current && !focusIsLost()) return;
    const frame = requestAnimationFrame(() => {
      if (panel.current) firstControl(panel.current)?.focus();
    });
    return () => cancelAnimationFrame(frame);
  }, [open, state.pinned, state.focusActions]);

  const wasOpen = useRef(false);
  useEffect(() => {
    if (wasOpen.current === open) return;
    wasOpen.current = open;
    (open ? onOpen : onClose)?.();
  }, [open, onOpen, onClose]);

  useEffect(() => {
    if (autoFocus) trigger.current?.focus();
    return cancelClose;
  }, [autoFocus]);

  const onFocusOut = (event: React.FocusEvent) => {
    const next = event.relatedTarget as Node | null;
    if (next && (panel.current?.contains(next) || trigger.current?.contains(next))) return;
    scheduleClose();
  };

  return (
    <>
      <button
        ref={trigger}
        type="button"
        className="status-trigger"
        aria-label={label}
        aria-expanded={open}
        aria-controls={open ? id : undefined}
        disabled={disabled}
        onPointerEnter={() => ask(false, false)}
        onPointerLeave={scheduleClose}
        onFocus={() => {
          if (!suppressFocusOpen.current) ask(false, false);
        }}
        onBlur={onFocusOut}
        onClick={(event) => ask(true, event.detail === 0)}
      >
        <StatusMark tone={tone} />
      </button>
      {open &&
        createPortal(
          <div
            ref={panel}
            id={id}
            className="anchored-action-popover"
            role="dialog"
            aria-modal="false"
            aria-label={label}
            onPointerEnter={cancelClose}
            onPointerLeave={scheduleClose}
            onBlur={onFocusOut}
          >
            {children}
          </div>,
          document.body,
        )}
    </>
  );
}
