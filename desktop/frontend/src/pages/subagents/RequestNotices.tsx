// What the page shows about its requests: unconfirmed ones with their check and retry, the results
// of settled ones, and the recovery of unfinished managed changes.
import { useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { hasText, translate } from "../../i18n/store";
import { messages } from "../../i18n/messages";
import { subagentErrorCode } from "./model";
import type { PendingSubagentRequest, SubagentRequestTracker } from "./requestTracker";
import { useObservable } from "./useObservable";

const noticeText = (code: string | undefined) => {
  const key = `subagents.errors.${code ?? "subagent_result_unknown"}`;
  return hasText(key) ? translate(key) : translate("subagents.errors.subagent_result_unknown");
};

export function RequestNotices({ tracker, reload }: { tracker: SubagentRequestTracker; reload: () => Promise<unknown> }) {
  const { t } = useTranslation();
  const state = useObservable(tracker);
  const settle = (action: (record: PendingSubagentRequest) => Promise<unknown>, record: PendingSubagentRequest) => {
    // A failure shows only as the record's recorded error.
    action(record).then(
      () => reload().catch(() => undefined),
      () => undefined,
    );
  };
  return (
    <div className="subagent-operation-notices">
      {state.storageError && (
        <p className="app-error" role="alert">
          {t("subagents.errors.subagent_request_storage_failed")}
        </p>
      )}
      {state.pending.map((record) => {
        const id = record.request.requestId;
        const active = state.activeIds.has(id);
        return (
          <section key={id} className="content-surface subagent-notice-card" aria-label={t("subagents.pendingOperation")}>
            <p role="status">{active ? t("subagents.submitting") : noticeText(state.errors.get(id))}</p>
            <div className="subagent-notice-actions">
              <button type="button" className="button secondary" disabled={active} onClick={() => settle((entry) => tracker.check(entry), record)}>
                {t("subagents.checkOperation")}
              </button>
              <button type="button" className="button secondary" disabled={active} onClick={() => settle((entry) => tracker.resume(entry), record)}>
                {t("subagents.retryOperation")}
              </button>
            </div>
          </section>
        );
      })}
      {[...state.results].map(([id, { result, action }]) => (
        <section key={id} className="content-surface subagent-notice-card is-result">
          <p role="status">
            {result.unchanged
              ? t("subagents.currentChoice")
              : action.kind === "delete"
                ? t("subagents.deleted")
                : action.kind === "install" || action.kind === "uninstall"
                  ? t("subagents.completed")
                  : t("subagents.saved")}
          </p>
          {result.cleanupPending && <p>{t("subagents.cleanupPending")}</p>}
          <div className="subagent-notice-actions">
            <button type="button" className="button secondary" onClick={() => tracker.dismissResult(id)}>
              {t("subagents.dismissNotice")}
            </button>
          </div>
        </section>
      ))}
    </div>
  );
}

export function RecoveryPanel({
  recover,
  tracker,
  reload,
}: {
  recover: (() => Promise<unknown>) | undefined;
  tracker: SubagentRequestTracker;
  reload: () => Promise<unknown>;
}) {
  const { t } = useTranslation();
  const [running, setRunning] = useState(false);
  const [error, setError] = useState<string | undefined>(undefined);
  const runningRef = useRef(false);
  const run = async () => {
    if (runningRef.current || !recover) return;
    runningRef.current = true;
    setRunning(true);
    setError(undefined);
    try {
      try {
        await recover();
      } catch (failure) {
        setError(subagentErrorCode(failure));
        return;
      }
      for (const record of tracker.getSnapshot().pending) {
        await tracker.check(record).catch(() => undefined);
      }
      await reload().catch(() => undefined);
    } finally {
      runningRef.current = false;
      setRunning(false);
    }
  };
  return (
    <div className="subagent-recovery" aria-busy={running}>
      <button type="button" className="button secondary" disabled={running || !recover} onClick={() => void run()}>
        {running ? t("subagents.recovering") : t("subagents.recover")}
      </button>
      {error && (
        <p className="app-error" role="alert">
          {messages.subagents(error)}
        </p>
      )}
    </div>
  );
}
