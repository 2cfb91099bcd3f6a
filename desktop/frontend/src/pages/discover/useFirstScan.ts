// A tab of agents' folders that lists no source yet scans once by itself when first shown: the
// folders hold skills before any refresh has made them sources, and an empty tab would say none.
import { useEffect, useRef } from "react";
import type { Provider } from "./providers";

interface FirstScanInputs {
  tab: Provider | undefined;
  /** The page holds a snapshot and nothing runs or waits that a scan would cross. */
  ready: boolean;
  hasSources: boolean;
  scan: (provider: Provider) => void;
}

export function useFirstScan({ tab, ready, hasSources, scan }: FirstScanInputs) {
  const scanned = useRef(new Set<string>());
  useEffect(() => {
    if (!tab || !ready) return;
    if (tab.discoveryMode !== "enumerated" || tab.discoveryScopes.length > 0 || hasSources) return;
    if (scanned.current.has(tab.id)) return;
    scanned.current.add(tab.id);
    scan(tab);
    // Once per tab and page: the scan is made anew with every render.
  }, [tab, ready, hasSources]);
}
