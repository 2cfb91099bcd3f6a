// The Cloud sync page: whether this device synchronises with the account's cloud copy, the last
// outcome, the sync seat and storage, synchronising now, reviewing cloud state, resolving
// conflicts and restoring retained versions.
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { AccountStatusBlock } from "../../account/AccountStatusBlock";
import { useMembership } from "../../account/MembershipProvider";
import type { AccountState } from "../../account/accountModel";
import { isSignedIn, megabytesDown, megabytesUp, membershipOf, membershipStatus, ownerKeyOf, profileOf } from "../../account/derived";
import { ContentRecoveryList } from "../../backup/ContentRecoveryList";
import { SourceRescanNotice } from "../../backup/ImportFollowUps";
import { ContentSurface, LoadingSkeleton, PageHeader } from "../../components";
import { messages } from "../../i18n/messages";
import { addBundle, currentLanguage } from "../../i18n/store";
import { cloudSyncTexts } from "./cloudSync.texts";
import { ConflictDialog } from "./ConflictDialog";
import { HistoryList } from "./HistoryList";
import type { HistorySelection } from "./historyModel";
import { ReviewDialog } from "./ReviewDialog";
import "./cloudSync.css";

addBundle(cloudSyncTexts);

/** The headline's state under `membershipUi`. */
export function syncHeadline(state: AccountState): string {
  if (state.action === "sync") return "syncing";
  if (state.syncStatusError || state.syncActivity?.problem) return "blocked";
  if (state.syncReceipt?.report.state === "confirmed") return "confirmed";
  if (state.syncReceipt) return "pending";
  return "saved";
}

/** The sync problem shown: a single retryable failure is not. */
export function shownSyncProblem(state: AccountState): string | undefined {
  if (state.syncStatusError) return state.syncStatusError;
  const activity = state.syncActivity;
  const problem = activity?.problem;
  if (problem && (!problem.retryable || activity.consecutiveFailures >= 2)) return problem.code;
  return undefined;
}

const reviewStates = ["initialization_required", "apply_required", "conflicts"];

export default function CloudSyncPage() {
  const { t } = useTranslation();
  const { model, state } = useMembership();
  const { view, action, error, now, syncReceipt, notice } = state;
  const language = currentLanguage();
  const signedIn = isSignedIn(view);
  const profile = profileOf(view);
  const membership = membershipOf(view);
  const status = membershipStatus(view, now);
  const syncAccess = profile?.syncAccess ?? undefined;
  const active = status === "active" && syncAccess?.state === "ready" && !profile?.syncAccessError;
  const busy = action !== undefined || state.waiting || view === undefined;
  const disabled = action !== undefined || state.waiting;
  const owner = ownerKeyOf(view);

  const [dialog, setDialog] = useState<"review" | "conflicts" | null>(null);
  const [historyReview, setHistoryReview] = useState<HistorySelection | null>(null);
  const [historyReload, setHistoryReload] = useState(0);
  useEffect(() => {
    setDialog(null);
    setHistoryReview(null);
  }, [owner]);

  if (view === undefined && error === undefined) {
    return (
      <main className="page-canvas cloud-sync-page">
        <LoadingSkeleton label={t("account.states.loading")} />
      </main>
    );
  }

  const problem = shownSyncProblem(state);
  const lastSuccess = state.syncActivity?.lastSuccessAt;
  const lastSuccessDate = typeof lastSuccess === "number" ? new Date(lastSuccess * 1000) : null;
  const validSuccess = lastSuccessDate !== null && !Number.isNaN(lastSuccessDate.getTime());
  const qualification = profile?.syncAccessError || !syncAccess ? "unknown" : syncAccess.state;
  const plan = membership?.plan ?? undefined;
  const usage = membership?.cloudUsage ?? undefined;
  const reportState = syncReceipt?.report.state;
  const reviewEntry = signedIn && reportState !== undefined && reviewStates.includes(reportState);

  return (
    <main className="page-canvas cloud-sync-page">
      <PageHeader title={t("membershipUi.cloudTitle")} description={t("membershipUi.cloudHelp")} />
      <ContentSurface className="account-section">
        <div className="cloud-sync-headline">
          {active ? (
            <h2 data-sync-state={syncHeadline(state)}>{t(`membershipUi.${syncHeadline(state)}`)}</h2>
          ) : (
            <>
              <h2>{t("membershipUi.cloudTitle")}</h2>
              {status !== "active" && <p>{t(status === "expired" ? "membershipUi.expiredSync" : "membershipUi.syncUnavailable")}</p>}
            </>
          )}
          {signedIn && (
            <div className="account-background-status">
              <p>{t("account.background.localSaved")}</p>
              <p>
                {validSuccess ? (
                  <>
                    {t("account.background.lastSuccess")}{" "}
                    <time dateTime={lastSuccessDate!.toISOString()}>{lastSuccessDate!.toLocaleString(language)}</time>
                  </>
                ) : (
                  t("account.background.noSuccess")
                )}
              </p>
              {problem && (
                <div className="account-error" role="alert">
                  <p>{messages.account(problem)}</p>
                  {problem === "snapshot_content_not_saved" && <ContentRecoveryList />}
                </div>
              )}
            </div>
          )}
          <p>{t("membershipUi.scope")}</p>
          <small>{t("membershipUi.scopeHelp")}</small>
        </div>

        {signedIn && (
          <div className="sync-qualification">
            <p>{t(`account.qualification.${qualification}`)}</p>
            {syncAccess && qualification !== "membership_required" && qualification !== "unknown" && (
              <p>{t("account.syncSeats", { used: syncAccess.occupiedSeats, limit: syncAccess.deviceLimit })}</p>
            )}
            {qualification !== "ready" && (
              <button type="button" className="button secondary" disabled={disabled} onClick={() => void model.acquireSync()}>
                {t("account.retrySyncAccess")}
              </button>
            )}
            {qualification === "device_limit" && (
              <button type="button" className="button secondary" disabled={disabled} onClick={() => void model.website(language)}>
                {t("account.manageDevices")}
              </button>
            )}
          </div>
        )}

        {signedIn && membership && plan && (
          <section className="cloud-quota" aria-label={t("membershipUi.storage")}>
            <p>
              {usage
                ? t("membershipUi.cloudUsage", { used: megabytesUp(usage.usedBytes), capacity: megabytesDown(plan.capacityBytes ?? 0) })
                : t("membershipUi.cloudCapacity", { mb: megabytesDown(plan.capacityBytes ?? 0) })}
            </p>
            <p className="form-field-help">
              {usage
                ? t("membershipUi.cloudUsageChecked", { time: new Date(usage.checkedAtUnixMillis).toLocaleString(language) })
                : t("membershipUi.cloudUsageUnavailable")}
            </p>
            <button type="button" className="button secondary" disabled={disabled} onClick={() => void model.recheck()}>
              {t(action === "recheck" ? "membershipUi.refreshingUsage" : "membershipUi.refreshUsage")}
            </button>
          </section>
        )}

        <div className="account-actions">
          <AccountStatusBlock signIn={!signedIn} />
          {active && (
            <button
              type="button"
              className="button primary"
              disabled={disabled || error !== undefined}
              onClick={() => void model.sync()}
            >
              {t(action === "sync" ? "account.syncing" : "account.sync")}
            </button>
          )}
          {signedIn && !active && (status === "unpaid" || status === "expired") && (
            <button type="button" className="button primary" disabled={disabled} onClick={() => void model.website(language)}>
              {t(status === "expired" ? "membershipUi.renew" : "membershipUi.subscribe")}
            </button>
          )}
          {error === undefined && state.syncStatusError && (
            <button type="button" className="button secondary" onClick={() => void model.load()}>
              {t("account.retry")}
            </button>
          )}
        </div>

        <div className="cloud-sync-outcomes">
          {syncReceipt && <p role="status">{t(`account.syncStates.${syncReceipt.report.state}`)}</p>}
          {syncReceipt?.presentationProblem && <p role="alert">{t("account.syncPresentationProblem")}</p>}
          {notice && <p role="status">{t(`account.notices.${notice}`)}</p>}
          <SourceRescanNotice rescan={syncReceipt?.sourceRescan} />
        </div>

        {reviewEntry && (
          <div className="backup-actions">
            {reportState === "conflicts" && (
              <button type="button" className="button primary" disabled={busy || !active} onClick={() => setDialog("conflicts")}>
                {t("account.conflicts.open")}
              </button>
            )}
            <button type="button" className="button secondary" disabled={busy || !active} onClick={() => setDialog("review")}>
              {t("account.review.open")}
            </button>
          </div>
        )}
      </ContentSurface>

      {signedIn && status !== "unpaid" && (
        <ContentSurface as="section" className="cloud-history" aria-labelledby="cloud-history-title">
          <h2 id="cloud-history-title">{t("membershipUi.history")}</h2>
          <p>{t("membershipUi.historyHelp")}</p>
          <HistoryList
            key={owner}
            restoresDisabled={busy || !active || error !== undefined}
            reloadToken={historyReload}
            onReview={setHistoryReview}
          />
        </ContentSurface>
      )}

      {dialog === "review" && <ReviewDialog onClose={() => setDialog(null)} />}
      {dialog === "conflicts" && <ConflictDialog onClose={() => setDialog(null)} />}
      {historyReview && (
        <ReviewDialog
          selection={historyReview}
          onClose={() => {
            setHistoryReview(null);
            setHistoryReload((token) => token + 1);
          }}
        />
      )}
    </main>
  );
}
