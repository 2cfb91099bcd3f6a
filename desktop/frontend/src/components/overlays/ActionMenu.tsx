import { useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { inHiddenRegion, overlayId } from "./dom";
import { placeMenu } from "./placement";
import { usePlacement } from "./usePlacement";

export interface MenuAction {
  /** Shown, and names the action within its menu. */
  label: string;
  onSelect: () => void;
  disabled?: boolean;
  danger?: boolean;
  /** A line above this action. */
  separator?: boolean;
}

interface Props {
  actions: MenuAction[];
  /** Accessible name and tooltip of the trigger. */
  label: string;
  className?: string;
  disabled?: boolean;
  children: ReactNode;
}

export function ActionMenu({ actions, label, className, disabled, children }: Props) {
  const [open, setOpen] = useState(false);
  const [menuId] = useState(() => overlayId("action-menu"));
  const trigger = useRef<HTMLButtonElement>(null);
  const menu = useRef<HTMLDivElement>(null);

  usePlacement(open, trigger, menu, placeMenu, { watchLayout: true });

  const items = () => Array.from(menu.current?.querySelectorAll<HTMLButtonElement>("[role='menuitem']") ?? []);
  const enabledItems = () => items().filter((item) => !item.disabled);
  const focusFirst = () => (enabledItems()[0] ?? menu.current)?.focus();
  const close = (returnFocus: boolean) => {
    setOpen(false);
    if (returnFocus) trigger.current?.focus();
  };

  useLayoutEffect(() => {
    if (open) focusFirst();
  }, [open]);

  useEffect(() => {
    if (!open) return;
    const onPointerDown = (event: PointerEvent) => {
      const target = event.target as Node;
      if (!menu.current?.contains(target) && !trigger.current?.contains(target)) setOpen(false);
    };
    const attributes = new MutationObserver(() => {
      if (inHiddenRegion(trigger.current)) setOpen(false);
      else if (document.activeElement === menu.current) focusFirst();
    });
    attributes.observe(document.documentElement, {
      subtree: true,
      childList: true,
      attributes: true,
      attributeFilter: ["hidden", "inert", "disabled"],
    });
    document.addEventListener("pointerdown", onPointerDown, true);
    return () => {
      document.removeEventListener("pointerdown", onPointerDown, true);
      attributes.disconnect();
    };
  }, [open]);

  const onMenuKeyDown = (event: KeyboardEvent) => {
    const enabled = enabledItems();
    const index = enabled.indexOf(document.activeElement as HTMLButtonElement);
    const last = enabled.length - 1;
    let next: number | undefined;
    if (event.key === "ArrowDown") next = index < 0 || index === last ? 0 : index + 1;
    else if (event.key === "ArrowUp") next = index <= 0 ? last : index - 1;
    else if (event.key === "Home") next = 0;
    else if (event.key === "End") next = last;
    else if (event.key === "Tab" || event.key === "Escape") {
      event.preventDefault();
      event.stopPropagation();
      close(true);
      return;
    }
    if (next === undefined) return;
    event.preventDefault();
    enabled[next]?.focus();
  };

  const choose = (action: MenuAction) => {
    close(true);
    action.onSelect();
  };

  return (
    <>
      <button
        ref={trigger}
        type="button"
        className={className}
        aria-label={label}
        title={label}
        aria-haspopup="menu"
        aria-expanded={open}
        aria-controls={open ? menuId : undefined}
        disabled={disabled}
        onClick={() => setOpen((was) => !was)}
        onKeyDown={(event) => {
          if (event.key === "ArrowDown" && !open) {
            event.preventDefault();
            setOpen(true);
          }
        }}
      >
        {children}
      </button>
      {open &&
        createPortal(
          <div ref={menu} id={menuId} className="anchored-menu" role="menu" aria-label={label} tabIndex={-1} onKeyDown={onMenuKeyDown}>
            {actions.map((action) => (
              <button
                key={action.label}
                type="button"
                role="menuitem"
                className={[action.danger ? "is-danger" : "", action.separator ? "has-separator" : ""].join(" ").trim() || undefined}
                disabled={action.disabled}
                tabIndex={-1}
                onClick={() => choose(action)}
              >
                {action.label}
              </button>
            ))}
          </div>,
          document.body,
        )}
    </>
  );
}
