// What the shell offers pages besides their activation: guards on leaving, and the start-up gates
// they may run again (a page's "Install Git" button re-opens the Git gate).
import { createContext, useContext, useEffect, useRef, type ReactNode } from "react";
import { createGuardRegistry, type GuardRegistry, type NavigationGuard } from "./navigationGuards";

export interface ContributionContextValue {
  available: ReadonlySet<string>;
  completed: number;
  request(id: string): void;
}

export const ContributionContext = createContext<ContributionContextValue>({
  available: new Set(),
  completed: 0,
  request: () => undefined,
});

export const GuardRegistryContext = createContext<GuardRegistry>(createGuardRegistry());

export const useContributions = () => useContext(ContributionContext);

/** Registers `guard` while the calling component is mounted. */
export function useNavigationGuard(guard: NavigationGuard | null): void {
  const registry = useContext(GuardRegistryContext);
  const latest = useRef(guard);
  latest.current = guard;
  const wanted = guard !== null;
  useEffect(() => {
    if (!wanted) return undefined;
    return registry.register((proceed) => (latest.current ? latest.current(proceed) : proceed()));
  }, [registry, wanted]);
}

/** A button that runs a start-up gate again; shown only when that gate ran in this session. */
export function ContributionButton({
  contributionId,
  className = "button primary",
  children,
}: {
  contributionId: string;
  className?: string;
  children: ReactNode;
}) {
  const { available, request } = useContributions();
  if (!available.has(contributionId)) return null;
  return (
    <button type="button" className={className} onClick={() => request(contributionId)}>
      {children}
    </button>
  );
}

/** Calls `reload` whenever a gate recovery has finished; a failed reload is ignored. */
export function useReloadOnCompletion(reload: () => Promise<unknown> | unknown): void {
  const { completed } = useContributions();
  const latest = useRef(reload);
  latest.current = reload;
  const first = useRef(true);
  useEffect(() => {
    if (first.current) {
      first.current = false;
      return;
    }
    void Promise.resolve()
      .then(() => latest.current())
      .catch(() => undefined);
  }, [completed]);
}
