// Each tab gets back the scroll offset its list had when another tab was chosen.
import { useLayoutEffect, useRef } from "react";

export function useTabScroll(tabId: string | undefined) {
  const panel = useRef<HTMLDivElement>(null);
  const offsets = useRef(new Map<string, number>());
  useLayoutEffect(() => {
    if (panel.current && tabId !== undefined) panel.current.scrollTop = offsets.current.get(tabId) ?? 0;
  }, [tabId]);
  /** Keeps the shown tab's offset, before another is chosen. */
  const rememberOffset = () => {
    if (tabId !== undefined && panel.current) offsets.current.set(tabId, panel.current.scrollTop);
  };
  return { panel, rememberOffset };
}
