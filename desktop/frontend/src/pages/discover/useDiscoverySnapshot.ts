// The discovery snapshot, loaded by sequence so that a late answer never replaces a newer one, and
// the tracker that follows the source operations the snapshot lists.
import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { sourceOperations } from "../../bridge/api";
import type { DiscoveryModel } from "../../bridge/discoverySnapshot";
import { useReloadOnCompletion } from "../../shell/contributions";
import type { ShellPageApis } from "../../shell/pageApis";
import type { PresentationContext } from "./displayList";
import { discoveryError } from "./feedback";
import { OperationTracker } from "./operationTracker";
import { isRecord } from "./records";

export type DiscoveryApis = ShellPageApis["discovery"];


function readContext(value: unknown): PresentationContext | null {
  if (!isRecord(value) || typeof value.platform !== "string" || typeof value.homeDirectory !== "string") return null;
  return { platform: value.platform, homeDirectory: value.homeDirectory };
}

/** What the page shows before its first snapshot arrives. */
export const emptyModel: DiscoveryModel = {
  providers: [],
  operations: [],
  sources: [],
  descriptionTranslations: [],
  sourceDescriptions: [],
  storageIssues: [],
};

export function useDiscoverySnapshot(discovery: DiscoveryApis) {
  const [model, setModel] = useState<DiscoveryModel>(emptyModel);
  const [context, setContext] = useState<PresentationContext | null>(null);
  // A successful load clears only a load's own error, not the refusal of the change it follows.
  const [loadError, setLoadError] = useState<string | null>(null);
  const loadNumber = useRef(0);
  const mounted = useRef(true);
  const trackerRef = useRef<OperationTracker | null>(null);

  const load = useCallback(async () => {
    const number = ++loadNumber.current;
    try {
      const snapshot = await discovery.getSnapshot();
      let presentation: PresentationContext | null = null;
      try {
        presentation = readContext(await discovery.getPresentationContext());
      } catch {
        // The locators are then shown as stored.
      }
      if (number !== loadNumber.current || !mounted.current) return;
      setModel(snapshot);
      setLoadError(null);
      if (presentation) setContext(presentation);
      trackerRef.current?.applySnapshotOperations(snapshot.operations);
    } catch (failure) {
      if (number === loadNumber.current && mounted.current) setLoadError(discoveryError(failure));
      throw failure;
    }
  }, [discovery]);
  const reload = useCallback(() => load().catch(() => undefined), [load]);

  const tracker = useMemo(() => {
    const made = new OperationTracker({ bridge: sourceOperations, reload, errorText: discoveryError });
    trackerRef.current = made;
    return made;
  }, [reload]);
  const trackerState = useSyncExternalStore(tracker.subscribe, tracker.getState);

  useEffect(() => {
    mounted.current = true;
    tracker.start();
    void reload();
    const release = discovery.onInvalidated(() => void reload());
    release.catch(() => undefined);
    return () => {
      mounted.current = false;
      tracker.stop();
      void release.then((r) => r()).catch(() => undefined);
    };
  }, [discovery, reload, tracker]);
  useReloadOnCompletion(reload);

  return { model, context, loadError, reload, tracker, trackerState };
}
