// What the page does to sources: changes queued per provider (one after another, the list reloaded
// after each), refreshes and scans followed by the tracker, and removal after a confirmation.
import { useCallback, useRef, useState } from "react";
import type { DiscoverySource } from "../../bridge/discoverySnapshot";
import { failedOperationId } from "../../bridge/failure";
import { missingScanScope } from "./localFolder";
import { discoveryError } from "./feedback";
import type { OperationTracker } from "./operationTracker";
import type { Provider } from "./providers";
import type { DiscoveryApis } from "./useDiscoverySnapshot";

interface SourceActionInputs {
  discovery: DiscoveryApis;
  sources: readonly DiscoverySource[];
  reload: () => Promise<unknown>;
  tracker: OperationTracker;
  setPageError: (text: string | null) => void;
}

export function useSourceActions({ discovery, sources, reload, tracker, setPageError }: SourceActionInputs) {
  // How many changes wait in each provider's chain.
  const [queued, setQueued] = useState<ReadonlyMap<string, number>>(new Map());
  const chains = useRef(new Map<string, Promise<unknown>>());
  const inChain = useCallback(
    (providerId: string, action: () => Promise<unknown>): Promise<boolean> => {
      setQueued((held) => new Map(held).set(providerId, (held.get(providerId) ?? 0) + 1));
      const previous = chains.current.get(providerId) ?? Promise.resolve();
      const run = previous.then(async () => {
        setPageError(null);
        try {
          await action();
          await reload();
          return true;
        } catch (failure) {
          await reload();
          setPageError(discoveryError(failure));
          return false;
        }
      });
      chains.current.set(providerId, run);
      void run.finally(() =>
        setQueued((held) => {
          const next = new Map(held);
          const count = (next.get(providerId) ?? 1) - 1;
          if (count <= 0) next.delete(providerId);
          else next.set(providerId, count);
          return next;
        }),
      );
      return run;
    },
    [reload, setPageError],
  );

  const runAction = useCallback(
    async (call: () => Promise<unknown>): Promise<unknown> => {
      setPageError(null);
      try {
        const report = await call();
        await reload();
        return report;
      } catch (failure) {
        await reload();
        const operationId = failedOperationId(failure);
        if (operationId && (await tracker.adopt(operationId))) return undefined;
        setPageError(discoveryError(failure));
        return undefined;
      }
    },
    [reload, tracker, setPageError],
  );

  const refreshList = useCallback(
    (sourceIds: string[]) => {
      const token = tracker.beginHints(sourceIds);
      void runAction(() => discovery.refreshSourceList(sourceIds)).then((report) => tracker.finishHints(token, report, false));
    },
    [discovery, runAction, tracker],
  );
  const refreshProvider = (provider: Provider) => {
    const ids = sources.filter((source) => source.providerId === provider.id).map((source) => source.id);
    const token = tracker.beginHints(ids);
    void runAction(() => discovery.refreshProvider(provider.id)).then((report) => tracker.finishHints(token, report, true));
  };
  const discover = async (provider: Provider, scope: "all" | "directory") => {
    if (scope === "all") {
      void runAction(() => discovery.discoverSources(provider.id));
      return;
    }
    let directory: string | null;
    try {
      directory = await discovery.chooseSourceDirectory();
    } catch (failure) {
      setPageError(discoveryError(failure));
      return;
    }
    if (!directory) return;
    let missing: string | null = null;
    void runAction(() =>
      discovery.discoverSources(provider.id, directory).catch((failure) => {
        missing = missingScanScope(failure, directory);
        if (missing === null) throw failure;
      }),
    ).then(() => missing !== null && setPageError(missing));
  };

  const [removing, setRemoving] = useState<string | null>(null);
  const confirmRemove = () => {
    const sourceId = removing;
    setRemoving(null);
    const source = sources.find((entry) => entry.id === sourceId);
    if (!source) return;
    void inChain(source.providerId, () => discovery.removeSource(source.id, true)).then(() => tracker.removeHint(source.id));
  };

  return { queued, inChain, refreshList, refreshProvider, discover, removing, setRemoving, confirmRemove };
}
