// The one message beside the provider tools, and the texts of operations and update hints.
import { errorCode } from "../../bridge/failure";
import { messages, withDetail } from "../../i18n/messages";
import { translate } from "../../i18n/store";
import type { SourceOperation, UpdateCounts } from "./operationTracker";

/** The page's text of a failure: its code's text, or the unknown-error text. */
export const discoveryError = (failure: unknown): string => withDetail(messages.discovery(errorCode(failure)), failure);

export interface OperationWording {
  providerName: (providerId: string) => string;
  sourceName: (sourceId: string) => string;
  /** Whether the provider versions its members (update hints speak for its refreshes). */
  memberVersions: (providerId: string) => boolean;
}

/** The message of a provider's shown operation, or null when it has none. */
export function operationMessage(entry: SourceOperation, wording: OperationWording): string | null {
  const cancelling = entry.state === "running" && entry.cancelRequested;
  if (entry.kind === "add_source") {
    return cancelling ? translate("discovery.cancelling") : translate(`discovery.addState.${entry.state}`);
  }
  if ((entry.kind !== "refresh_sources" && entry.kind !== "discover_sources") || !entry.sourceScope) return null;
  const scope = entry.sourceScope;
  if (entry.kind === "refresh_sources" && entry.state === "completed" && wording.memberVersions(scope.providerId)) {
    return null;
  }
  if (cancelling) return translate("discovery.cancelling");
  const count = entry.refreshResult?.processed ?? 0;
  if (entry.kind === "discover_sources" && entry.state === "completed" && count === 0) {
    return translate("discovery.noDiscoveredSources");
  }
  const state = entry.state === "failed" ? (count > 0 ? "partial" : "failed") : entry.state;
  const scopeName = scope.sourceId !== undefined ? "Source" : "Provider";
  const first = entry.diagnostics?.[0];
  const details = first === undefined ? "" : translate("discovery.refreshState.failureDetails", { reason: discoveryError(first) });
  return translate(`discovery.refreshState.${state}${scopeName}`, {
    provider: wording.providerName(scope.providerId),
    source: scope.sourceId !== undefined ? wording.sourceName(scope.sourceId) : "",
    count,
    details,
  }).trim();
}

/** "2 skills added, 1 updated", "Updated" without counts, "No changes" when all are zero. */
export function updateHintText(counts: UpdateCounts | null): string {
  if (!counts) return translate("discovery.sourceUpdated");
  const parts: string[] = [];
  if (counts.added > 0) parts.push(translate("discovery.updateAdded", { count: counts.added }));
  if (counts.updated > 0) {
    parts.push(translate(parts.length === 0 ? "discovery.updateChanged" : "discovery.updateChangedShort", { count: counts.updated }));
  }
  if (counts.deleted > 0) {
    parts.push(translate(parts.length === 0 ? "discovery.updateDeleted" : "discovery.updateDeletedShort", { count: counts.deleted }));
  }
  return parts.length === 0 ? translate("discovery.updateUnchanged") : parts.join(translate("discovery.updateSeparator"));
}

export interface FeedbackInputs {
  entry?: SourceOperation;
  operationText: string | null;
  pageError: string | null;
  storageIssueCount: number;
  cancelError: string | null;
  unavailableText: string | null;
  /** The batch-add result of this tab's provider, when it keeps failed inputs for a retry. */
  /** `firstReason`: why the first failed input was refused, shown at once beside the counts. */
  addBatch: { succeeded: number; failed: number; firstReason?: string | null } | null;
  decisionBatchText: string | null;
  addedCount: number;
}

export type FeedbackKind = "page-error" | "storage" | "cancel-error" | "unavailable" | "operation" | "add-batch" | "decision-batch" | "added";

export interface Feedback {
  kind: FeedbackKind;
  text: string;
  isError: boolean;
  /** A failed operation's message can be dismissed. */
  dismissable: boolean;
}

/** The first message present, in the slot's order of importance. */
export function chooseFeedback(inputs: FeedbackInputs): Feedback | null {
  const { entry } = inputs;
  const running = entry?.state === "running";
  // The refusal of a change made since is shown over an operation that finished well; only an
  // operation's own failure, more particular, comes first.
  const pageErrorShown = !entry || running || entry.state === "completed";
  const finishedAdd = entry !== undefined && entry.kind === "add_source" && !running;
  const addBatchText = inputs.addBatch
    ? [
        translate("discovery.addBatchPartial", { succeeded: inputs.addBatch.succeeded, failed: inputs.addBatch.failed }),
        inputs.addBatch.firstReason ?? "",
      ]
        .filter((part) => part !== "")
        .join(" ")
    : null;
  const storageText =
    inputs.storageIssueCount > 0 ? translate("discovery.storageIssues", { count: inputs.storageIssueCount }) : null;
  const candidates: [FeedbackKind, string | null][] = [
    ["page-error", pageErrorShown ? inputs.pageError : null],
    ["storage", storageText],
    ["cancel-error", inputs.cancelError],
    ["unavailable", inputs.unavailableText],
    ["add-batch", finishedAdd ? addBatchText : null],
    ["operation", entry && entry.state !== "completed" ? inputs.operationText : null],
    ["add-batch", addBatchText],
    ["decision-batch", inputs.decisionBatchText],
    ["added", inputs.addedCount > 0 ? translate("discovery.skillsAdded", { count: inputs.addedCount }) : null],
    ["operation", inputs.operationText],
  ];
  const found = candidates.find(([, text]) => text !== null && text !== "");
  if (!found) return null;
  const [kind, text] = found;
  const firstFour = [inputs.pageError && pageErrorShown, storageText, inputs.cancelError, inputs.unavailableText];
  const failed = entry?.state === "failed";
  return {
    kind,
    text: text!,
    isError: firstFour.some(Boolean) || failed,
    dismissable: kind === "operation" && failed,
  };
}
