import { useSyncExternalStore } from "react";

/** Reads an object with `subscribe` and `getSnapshot` (the request tracker, a command runner). */
export function useObservable<T>(source: { subscribe: (listener: () => void) => () => void; getSnapshot: () => T }): T {
  return useSyncExternalStore(source.subscribe, source.getSnapshot, source.getSnapshot);
}
