// How a page loads its snapshot: at most one load at a time, invalidations during a load cause
// exactly one more load after it, hidden pages only mark themselves stale, and a failed load
// keeps the snapshot it had.
import { useCallback, useEffect, useRef, useState } from "react";
import type { Release } from "../bridge/shell";
import { usePageActivation } from "./pageActivation";

export type PagePhase = "initial-loading" | "refreshing" | "ready" | "initial-error" | "refresh-error";

export interface PageQueryState<T> {
  snapshot: T | undefined;
  phase: PagePhase;
  stale: boolean;
  error: string | undefined;
}

export interface PageQueryInputs<T> {
  query: () => Promise<T>;
  subscribe?: (invalidate: () => void) => Promise<Release>;
  errorCode: (failure: unknown) => string;
  reloadToken?: unknown;
}

export interface PageQuery<T> extends PageQueryState<T> {
  refresh: () => Promise<boolean>;
}

export function usePageQuery<T>(inputs: PageQueryInputs<T>): PageQuery<T> {
  const { active, activationCount } = usePageActivation();
  const [state, setState] = useState<PageQueryState<T>>({
    snapshot: undefined,
    phase: "initial-loading",
    stale: true,
    error: undefined,
  });

  const latest = useRef(inputs);
  latest.current = inputs;
  const mounted = useRef(true);
  const activeNow = useRef(active);
  activeNow.current = active;
  const hasSnapshot = useRef(false);
  const inFlight = useRef<{ promise: Promise<boolean> } | null>(null);
  const reloadAfter = useRef(false);

  const fail = useCallback((failure: unknown) => {
    const error = latest.current.errorCode(failure);
    setState((previous) => ({
      ...previous,
      phase: hasSnapshot.current ? "refresh-error" : "initial-error",
      stale: true,
      error,
    }));
  }, []);

  const refresh = useCallback((): Promise<boolean> => {
    if (!mounted.current) return Promise.resolve(false);
    if (inFlight.current) return inFlight.current.promise;
    reloadAfter.current = false;
    setState((previous) => ({
      ...previous,
      error: undefined,
      phase: hasSnapshot.current ? "refreshing" : "initial-loading",
    }));
    const load: { promise: Promise<boolean> } = { promise: Promise.resolve(false) };
    load.promise = (async () => {
      await Promise.resolve(); // `load` is registered before anything below runs
      let succeeded = false;
      try {
        const snapshot = await latest.current.query();
        if (mounted.current) {
          hasSnapshot.current = true;
          setState({ snapshot, phase: "ready", stale: reloadAfter.current, error: undefined });
          succeeded = true;
        }
      } catch (failure) {
        if (mounted.current) fail(failure);
      }
      if (inFlight.current === load) {
        inFlight.current = null;
        const again = reloadAfter.current;
        reloadAfter.current = false;
        if (again && mounted.current && activeNow.current) void refresh();
      }
      return succeeded;
    })();
    inFlight.current = load;
    return load.promise;
  }, [fail]);

  const invalidate = useCallback(() => {
    if (!mounted.current) return;
    setState((previous) => (previous.stale ? previous : { ...previous, stale: true }));
    if (inFlight.current) reloadAfter.current = true;
    else if (activeNow.current) void refresh();
  }, [refresh]);

  // First load and the subscription, once per page.
  useEffect(() => {
    mounted.current = true;
    void refresh();
    let ended = false;
    let release: Release | undefined;
    const subscribe = latest.current.subscribe;
    if (subscribe) {
      subscribe(invalidate).then(
        (end) => {
          if (ended) void end().catch(() => undefined);
          else release = end;
        },
        (failure) => {
          if (!ended) fail(failure);
        },
      );
    }
    return () => {
      ended = true;
      mounted.current = false;
      if (release) void release().catch(() => undefined);
    };
  }, [refresh, invalidate, fail]);

  // Showing the page again (or anew) invalidates.
  const seen = useRef({ active, activationCount });
  useEffect(() => {
    const before = seen.current;
    seen.current = { active, activationCount };
    if (active && (!before.active || before.activationCount !== activationCount)) invalidate();
  }, [active, activationCount, invalidate]);

  // The window gaining focus while the page is shown invalidates.
  useEffect(() => {
    if (!active) return;
    const onFocus = () => invalidate();
    window.addEventListener("focus", onFocus);
    return () => window.removeEventListener("focus", onFocus);
  }, [active, invalidate]);

  const token = useRef(inputs.reloadToken);
  useEffect(() => {
    if (Object.is(token.current, inputs.reloadToken)) return;
    token.current = inputs.reloadToken;
    invalidate();
  }, [inputs.reloadToken, invalidate]);

  return { ...state, refresh };
}
