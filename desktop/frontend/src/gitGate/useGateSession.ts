// Following the back end's gate session: snapshots are accepted by revision (never by arrival
// order) within the epoch of one recovery request, and the gate's actions run one at a time.
import { useCallback, useEffect, useRef, useState } from "react";
import { gitStartupApi } from "../bridge/api";
import { failureCodes } from "../bridge/failure";
import type { GitStartupSnapshot } from "./model";

interface SessionInputs {
  recoveryRequest: number;
  onRecoveryComplete: (satisfied: boolean) => void;
  resetFeedback: () => void;
  noteShown: (next: GitStartupSnapshot) => void;
}

export function useGateSession({ recoveryRequest, onRecoveryComplete, resetFeedback, noteShown }: SessionInputs) {
  const [snapshot, setSnapshot] = useState<GitStartupSnapshot | null>(null);
  const [entered, setEntered] = useState(false);
  const [requestError, setRequestError] = useState<string | null>(null);
  const [runningSince, setRunningSince] = useState<number | null>(null);

  const lastRevision = useRef(-1);
  const epoch = useRef(0);
  const fetchNumber = useRef(0);
  const running = useRef<{ since: number } | null>(null);
  const recovery = useRef({ request: recoveryRequest, done: false });
  recovery.current.request = recoveryRequest;
  const completeRef = useRef(onRecoveryComplete);
  completeRef.current = onRecoveryComplete;

  const accept = useCallback(
    (next: GitStartupSnapshot) => {
      if (next.revision < lastRevision.current) return;
      setRequestError(null);
      if (next.revision === lastRevision.current) return;
      lastRevision.current = next.revision;
      noteShown(next);
      setSnapshot(next);
      if (next.gate === "pending") return;
      setEntered(true);
      if (recovery.current.request > 0 && !recovery.current.done) {
        recovery.current.done = true;
        completeRef.current(next.gate === "satisfied");
      }
    },
    [noteShown],
  );

  const refetch = useCallback(
    (myEpoch: number) => {
      const number = ++fetchNumber.current;
      const noted = lastRevision.current;
      gitStartupApi.snapshot().then(
        (next) => {
          if (epoch.current !== myEpoch) return;
          if (next.revision > lastRevision.current || number === fetchNumber.current) accept(next);
        },
        (failure) => {
          if (epoch.current !== myEpoch) return;
          if (number === fetchNumber.current && lastRevision.current === noted) {
            setRequestError(failureCodes.gitGate(failure));
          }
        },
      );
    },
    [accept],
  );

  // Restarted whenever the recovery request changes.
  useEffect(() => {
    const myEpoch = ++epoch.current;
    recovery.current = { request: recoveryRequest, done: false };
    const current = () => epoch.current === myEpoch;
    resetFeedback();
    const onFocus = () => refetch(myEpoch);
    const onVisibility = () => {
      if (document.visibilityState === "visible") refetch(myEpoch);
    };
    window.addEventListener("focus", onFocus);
    document.addEventListener("visibilitychange", onVisibility);
    const subscription = gitStartupApi.subscribe((payload) => {
      const revision = payload?.revision;
      if (current() && typeof revision === "number" && revision > lastRevision.current) refetch(myEpoch);
    });
    subscription
      .then(() => {
        if (!current()) return undefined;
        return (recoveryRequest > 0 ? gitStartupApi.open() : gitStartupApi.initialize()).then((answer) => {
          if (current()) accept(answer);
        });
      })
      .catch((failure) => {
        if (current()) setRequestError(failureCodes.gitGate(failure));
      });
    return () => {
      epoch.current += 1;
      window.removeEventListener("focus", onFocus);
      document.removeEventListener("visibilitychange", onVisibility);
      void subscription.then((release) => release()).catch(() => undefined);
      resetFeedback();
    };
  }, [recoveryRequest, accept, refetch, resetFeedback]);

  /** Runs one of the gate's actions, unless one runs that no newer snapshot has answered. */
  const run = async (command: () => Promise<GitStartupSnapshot>) => {
    if (running.current && lastRevision.current <= running.current.since) return;
    const myEpoch = epoch.current;
    const action = { since: lastRevision.current };
    running.current = action;
    setRunningSince(action.since);
    setRequestError(null);
    resetFeedback();
    try {
      const answer = await command();
      if (epoch.current === myEpoch && running.current === action) accept(answer);
    } catch (failure) {
      try {
        const fresh = await gitStartupApi.snapshot();
        if (epoch.current === myEpoch) accept(fresh);
      } catch {
        // the action's own failure is what the user sees
      }
      if (epoch.current === myEpoch) setRequestError(failureCodes.gitGate(failure));
    } finally {
      if (running.current === action) {
        running.current = null;
        setRunningSince(null);
      }
    }
  };

  const recovering = recoveryRequest > 0 && !recovery.current.done;
  return { snapshot, entered, requestError, runningSince, run, recovering };
}
