// Pages register guards that may hold back a route change or a request to leave the window.
export type NavigationGuard = (proceed: () => void) => void;

export interface GuardRegistry {
  register(guard: NavigationGuard): () => void;
  /** Calls the guards in registration order; `navigate` runs only if every guard proceeds. */
  run(navigate: () => void): void;
}

export function createGuardRegistry(): GuardRegistry {
  const guards: NavigationGuard[] = [];
  return {
    register(guard) {
      const entry: NavigationGuard = (proceed) => guard(proceed);
      guards.push(entry);
      return () => {
        const index = guards.indexOf(entry);
        if (index >= 0) guards.splice(index, 1);
      };
    },
    run(navigate) {
      const snapshot = [...guards];
      const step = (index: number) => {
        const guard = snapshot[index];
        if (!guard) {
          navigate();
          return;
        }
        guard(() => step(index + 1));
      };
      step(0);
    },
  };
}
