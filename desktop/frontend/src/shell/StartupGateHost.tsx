// Runs the start-up gates around the product (the first gate outermost) and lets pages run one
// again. Before a recovery it saves focus and scroll positions; afterwards it puts them back.
import { useCallback, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from "react";
import type { StartupEntry } from "./registry";
import { ContributionContext } from "./contributions";

interface SavedContext {
  focused: Element | null;
  heading: Element | null;
  scrolled: [Element, number, number][];
  restored: boolean;
}

function saveContext(): SavedContext {
  const focused = document.activeElement;
  const section = focused?.closest("section") ?? null;
  const heading = section?.querySelector("[data-recovery-return]") ?? null;
  const scrolled: [Element, number, number][] = [];
  const root = document.scrollingElement;
  if (root && (root.scrollTop || root.scrollLeft)) scrolled.push([root, root.scrollTop, root.scrollLeft]);
  for (const element of document.body.querySelectorAll("*")) {
    if (element.scrollTop || element.scrollLeft) scrolled.push([element, element.scrollTop, element.scrollLeft]);
  }
  return { focused, heading, scrolled, restored: false };
}

function focusWithoutScroll(element: Element | null | undefined): boolean {
  if (!(element instanceof HTMLElement) || !element.isConnected) return false;
  if (/^H[1-6]$/.test(element.tagName)) element.tabIndex = -1;
  element.focus({ preventScroll: true });
  return true;
}

function restoreContext(saved: SavedContext): void {
  for (const [element, top, left] of saved.scrolled) {
    if (element.isConnected) {
      element.scrollTop = top;
      element.scrollLeft = left;
    }
  }
  if (!saved.restored && focusWithoutScroll(saved.focused)) return;
  if (focusWithoutScroll(saved.heading)) return;
  const product = document.querySelector(".startup-product");
  if (!product) return;
  const dialogButton = product.querySelector<HTMLButtonElement>("[role='dialog'] button:not(:disabled), dialog button:not(:disabled)");
  if (focusWithoutScroll(dialogButton)) return;
  if (focusWithoutScroll(product.querySelector("[role='tab'][aria-selected='true']"))) return;
  focusWithoutScroll(product.querySelector("main h1"));
}

export function StartupGateHost({ gates, children }: { gates: readonly StartupEntry[]; children: ReactNode }) {
  const [pending, setPending] = useState<{ id: string; sequence: number } | null>(null);
  const [completed, setCompleted] = useState(0);
  const pendingNow = useRef(pending);
  pendingNow.current = pending;
  const sequence = useRef(0);
  const saved = useRef<SavedContext | null>(null);
  const restoreNext = useRef(false);

  const available = useMemo(() => new Set(gates.map((gate) => gate.id)), [gates]);

  const request = useCallback(
    (id: string) => {
      if (!available.has(id) || pendingNow.current) return;
      saved.current = saveContext();
      sequence.current += 1;
      const next = { id, sequence: sequence.current };
      pendingNow.current = next;
      setPending(next);
    },
    [available],
  );

  const onRecoveryComplete = useCallback((restored: boolean) => {
    if (saved.current) saved.current.restored = restored;
    pendingNow.current = null;
    restoreNext.current = true;
    setPending(null);
    setCompleted((count) => count + 1);
  }, []);

  useLayoutEffect(() => {
    if (pending !== null || !restoreNext.current) return;
    restoreNext.current = false;
    const context = saved.current;
    saved.current = null;
    if (context) restoreContext(context);
  }, [pending]);

  const context = useMemo(() => ({ available, completed, request }), [available, completed, request]);

  let content = children;
  for (const gate of [...gates].reverse()) {
    const { Gate } = gate;
    content = (
      <Gate
        key={gate.id}
        recoveryRequest={pending?.id === gate.id ? pending.sequence : 0}
        onRecoveryComplete={onRecoveryComplete}
      >
        {content}
      </Gate>
    );
  }
  return <ContributionContext.Provider value={context}>{content}</ContributionContext.Provider>;
}
