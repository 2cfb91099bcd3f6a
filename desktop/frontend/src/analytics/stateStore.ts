// What the usage analytics has already reported, so that milestones and per-operation events go
// out once. Kept in memory and under one local-storage key; any storage failure is ignored.

export const analyticsStateKey = "orvane.analytics-state.v1";
export const analyticsStateLimit = 128;

const isProtected = (key: string) => key.startsWith("milestone:") || key.startsWith("consent-prompt:");

export interface AnalyticsStateStore {
  has(key: string): boolean;
  remember(key: string): void;
}

/** Reads the stored list: absent or misshapen reads as empty; a value that is not JSON throws. */
function readStored(storage: Storage): string[] {
  const text = storage.getItem(analyticsStateKey);
  if (text === null) return [];
  const value: unknown = JSON.parse(text);
  if (typeof value !== "object" || value === null || !Array.isArray((value as { keys?: unknown }).keys)) return [];
  return ((value as { keys: unknown[] }).keys).filter((key): key is string => typeof key === "string");
}

export function createAnalyticsStateStore(storage: () => Storage | null = () => window.localStorage): AnalyticsStateStore {
  const known = new Set<string>();
  return {
    has(key) {
      if (known.has(key)) return true;
      try {
        const stored = storage();
        return stored !== null && readStored(stored).includes(key);
      } catch {
        return false;
      }
    },
    remember(key) {
      known.add(key);
      try {
        const stored = storage();
        if (stored === null) return;
        const keys = readStored(stored).filter((existing) => existing !== key);
        keys.push(key);
        const kept = keys.filter(isProtected);
        const ordinary = keys.filter((existing) => !isProtected(existing));
        const room = Math.max(0, analyticsStateLimit - kept.length);
        const newest = room === 0 ? [] : ordinary.slice(-room);
        stored.setItem(analyticsStateKey, JSON.stringify({ keys: [...kept, ...newest] }));
      } catch {
        // The in-memory set still holds the key until the front end is reloaded.
      }
    },
  };
}
