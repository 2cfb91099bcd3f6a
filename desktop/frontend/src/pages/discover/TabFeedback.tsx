// The one message beside a tab's tools (an operation, a refusal, a batch's outcome) and the note
// that a just-added source arrived.
import { useTranslation } from "react-i18next";
import { X, iconDefaults } from "../../components";
import type { DiscoverySource } from "../../bridge/discoverySnapshot";
import type { AddRetry } from "./AddSourceDialog";
import type { DecisionFlowState } from "./decisionFlow";
import type { DisplayItem } from "./displayList";
import { translate } from "../../i18n/store";
import { chooseFeedback, discoveryError, operationMessage, type Feedback } from "./feedback";
import type { TrackerState } from "./operationTracker";
import { hasCapability, lacksGit, providerName, type Provider } from "./providers";
import type { TabActivity } from "./tabActivity";
import { sourceDisplayName } from "./useDisplayList";

interface FeedbackInputs {
  tab: Provider;
  activity: TabActivity;
  providerMap: ReadonlyMap<string, Provider>;
  sources: readonly DiscoverySource[];
  itemById: ReadonlyMap<string, DisplayItem>;
  tracker: TrackerState;
  flowState: DecisionFlowState;
  pageError: string | null;
  storageIssueCount: number;
  /** The batch add whose failed entries this tab's provider can try again. */
  retry: AddRetry | null;
}

export function tabFeedback({ tab, activity, providerMap, sources, itemById, tracker, flowState, pageError, storageIssueCount, retry }: FeedbackInputs): Feedback | null {
  const { entry, operationProvider } = activity;
  const progress = flowState.progress;
  const progressText = progress
    ? translate("discovery.batchResult", {
        completed: progress.completed.length,
        failed: progress.failed ? (itemById.get(progress.failed)?.name ?? progress.failed) : "",
        notStarted: progress.notStarted.length,
      })
    : null;
  const wording = {
    providerName: (id: string) => providerName(providerMap.get(id), id),
    sourceName: (id: string) => {
      const found = sources.find((source) => source.id === id);
      return found ? sourceDisplayName(found) : id;
    },
    memberVersions: (id: string) => hasCapability(providerMap.get(id), "member_versions"),
  };
  return chooseFeedback({
    ...(entry ? { entry } : {}),
    operationText: entry ? operationMessage(entry, wording) : null,
    pageError,
    storageIssueCount,
    cancelError: operationProvider ? (tracker.cancelErrors.get(operationProvider.id) ?? null) : null,
    unavailableText:
      activity.unavailable && !lacksGit(tab) ? discoveryError({ code: tab.availability.code ?? "provider_unavailable" }) : null,
    addBatch:
      retry && retry.result.valid
        ? {
            succeeded: retry.result.succeeded.length,
            failed: retry.result.failed.length,
            firstReason: retry.result.failed[0] ? discoveryError(retry.result.failed[0].error) : null,
          }
        : null,
    decisionBatchText: progressText,
    addedCount: flowState.addedCount,
  });
}

interface SlotProps {
  arrivedSource: DiscoverySource | undefined;
  feedback: Feedback | null;
  retry: AddRetry | null;
  onRetry: (retry: AddRetry) => void;
  onDismiss: (() => void) | undefined;
}

export function TabFeedback({ arrivedSource, feedback, retry, onRetry, onDismiss }: SlotProps) {
  const { t } = useTranslation();
  return (
    <div className="source-feedback-slot">
      {arrivedSource && (
        <p className="refresh-message source-arrived" role="status">
          <span>{t("discovery.sourceArrived", { name: sourceDisplayName(arrivedSource) })}</span>
        </p>
      )}
      {feedback && (
        <p
          className={feedback.isError ? "refresh-message is-error" : "refresh-message"}
          role={feedback.isError ? "alert" : "status"}
          title={feedback.text}
        >
          <span>{feedback.text}</span>
          {feedback.kind === "add-batch" && retry && (
            <button type="button" className="link-button" onClick={() => onRetry(retry)}>
              {t("discovery.retryFailedSources")}
            </button>
          )}
          {feedback.kind === "added" && <a href="#skills">{t("discovery.openSkills")}</a>}
          {feedback.dismissable && onDismiss && (
            <button type="button" className="icon-button" aria-label={t("discovery.dismissRefresh")} onClick={onDismiss}>
              <X {...iconDefaults} size={14} />
            </button>
          )}
        </p>
      )}
    </div>
  );
}
