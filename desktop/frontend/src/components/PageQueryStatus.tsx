import { useEffect, useState } from "react";
import { LoadingSkeleton } from "./LoadingSkeleton";
import { TriangleAlert, iconDefaults } from "./icons";
import type { PagePhase } from "./usePageQuery";

export interface PageQueryStatusLabels {
  loading: string;
  refreshing: string;
  slow: string;
  retry: string;
}

/** Milliseconds before a reload shows its line, and before it offers a retry. */
export const refreshFeedbackDelays = { line: 2000, slow: 8000 };

interface Props {
  phase: PagePhase;
  error?: string;
  errorMessage?: string;
  labels: PageQueryStatusLabels;
  onRetry: () => void;
}

/** What a page shows about its loading; fast reloads show nothing. */
export function PageQueryStatus({ phase, error, errorMessage, labels, onRetry }: Props) {
  const [stage, setStage] = useState<"quiet" | "refreshing" | "slow">("quiet");

  useEffect(() => {
    if (phase !== "refreshing") {
      setStage("quiet");
      return;
    }
    const line = window.setTimeout(() => setStage("refreshing"), refreshFeedbackDelays.line);
    const slow = window.setTimeout(() => setStage("slow"), refreshFeedbackDelays.slow);
    return () => {
      window.clearTimeout(line);
      window.clearTimeout(slow);
    };
  }, [phase]);

  if (phase === "initial-loading") return <LoadingSkeleton label={labels.loading} />;
  if (phase === "initial-error" || phase === "refresh-error") {
    const initial = phase === "initial-error";
    return (
      <div className={initial ? "page-query-error page-query-error-initial" : "page-query-error"} role="alert">
        <TriangleAlert {...iconDefaults} size={initial ? 20 : 18} />
        <span className="page-query-error-text">{errorMessage || error || labels.loading}</span>
        <button type="button" className="button secondary" onClick={onRetry}>
          {labels.retry}
        </button>
      </div>
    );
  }
  if (phase === "refreshing" && stage !== "quiet") {
    return (
      <div className="page-query-feedback" role="status">
        <span className="page-query-spinner" aria-hidden="true" />
        <span>{stage === "slow" ? labels.slow : labels.refreshing}</span>
        {stage === "slow" && (
          <button type="button" className="button secondary" onClick={onRetry}>
            {labels.retry}
          </button>
        )}
      </div>
    );
  }
  return null;
}
