// The short-lived feedback of the gate's own actions (a copied command, a page that did not open).
// It belongs to the recommendation and operation it was given for: a new one ends it, and a late
// answer for an old one never shows.
import { useCallback, useEffect, useRef, useState } from "react";
import { gitStartupApi } from "../bridge/api";
import type { GitStartupSnapshot } from "./model";

export type CopyState = "copied" | "failed" | null;

export const copyFeedbackMilliseconds = 2000;

export function useGateFeedback() {
  const [copyState, setCopyState] = useState<CopyState>(null);
  const [openError, setOpenError] = useState<string | null>(null);
  const feedbackEpoch = useRef(0);
  const copyNumber = useRef(0);
  const openNumber = useRef(0);
  const copyTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const feedbackFor = useRef<{ reference?: unknown; operation?: string }>({});

  const resetFeedback = useCallback(() => {
    feedbackEpoch.current += 1;
    clearTimeout(copyTimer.current);
    setCopyState(null);
    setOpenError(null);
  }, []);

  // Called with each accepted snapshot, not from an effect after the render: an effect could run
  // after a click on the new recommendation and swallow its feedback.
  const noteShown = useCallback(
    (next: GitStartupSnapshot) => {
      const shown = { reference: next.recommendation?.reference, operation: next.operation };
      if (shown.reference !== feedbackFor.current.reference || shown.operation !== feedbackFor.current.operation) {
        feedbackFor.current = shown;
        resetFeedback();
      }
    },
    [resetFeedback],
  );

  useEffect(() => () => clearTimeout(copyTimer.current), []);

  const copy = (command: string | undefined) => {
    if (!command) return;
    const number = ++copyNumber.current;
    const feedback = feedbackEpoch.current;
    const stillMine = () => number === copyNumber.current && feedback === feedbackEpoch.current;
    const fail = () => {
      if (stillMine()) setCopyState("failed");
    };
    const clipboard = navigator.clipboard;
    if (!clipboard?.writeText) {
      fail();
      return;
    }
    clipboard.writeText(command).then(() => {
      if (!stillMine()) return;
      setCopyState("copied");
      clearTimeout(copyTimer.current);
      copyTimer.current = setTimeout(() => setCopyState(null), copyFeedbackMilliseconds);
    }, fail);
  };

  const openOfficial = () => {
    setOpenError(null);
    const number = ++openNumber.current;
    const feedback = feedbackEpoch.current;
    gitStartupApi.openInstallationPage().catch(() => {
      if (number === openNumber.current && feedback === feedbackEpoch.current) setOpenError("open_failed");
    });
  };

  return { copyState, openError, resetFeedback, noteShown, copy, openOfficial };
}
