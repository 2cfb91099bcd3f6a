// The batch bar's translation part: language, agent, "Translate descriptions", "Confirm all" and
// the results of the last batch translation and confirmation.
import { useId } from "react";
import { useTranslation } from "react-i18next";
import { useAgentChoice } from "./agentChoice";
import type { DisplayItem } from "./displayList";
import { useDiscoverPage } from "./pageModel";

export function TranslationBatchControls({ selectedItems, disabled }: { selectedItems: DisplayItem[]; disabled: boolean }) {
  const { t } = useTranslation();
  const page = useDiscoverPage();
  const agents = useAgentChoice();
  const hintId = useId();
  const translation = page.translation;
  const state = page.translationState;
  const ids = selectedItems.map((item) => item.id);
  const blocking = selectedItems.find(
    (item) => item.contentReadIssue?.code === "unsafe_content" || item.contentReadIssue?.code === "candidate_missing",
  );
  const blockingHint = blocking
    ? t(blocking.contentReadIssue!.code === "unsafe_content" ? "discovery.translation.selectedUnsafe" : "discovery.translation.selectedMissing")
    : null;
  const confirmable = ids.filter(translation.isConfirmable).length;
  const confirmWhy = state.batchRunning
    ? t("discovery.translation.confirmDisabledTranslating")
    : state.confirmRunning
      ? t("discovery.translation.confirmDisabledRunning")
      : confirmable > 0
        ? t("discovery.translation.confirmAllHelp")
        : t("discovery.translation.confirmDisabledEmpty");
  const available = agents.list.filter((agent) => agent.available);
  const batch = state.batchResult;
  const confirm = state.confirmResult;
  return (
    <div className="batch-translation">
      {batch && (
        <span role={batch.failed > 0 ? "alert" : "status"}>
          {t("discovery.translation.batchResult", { completed: batch.completed, failed: batch.failed })}
        </span>
      )}
      {confirm && (
        <span role={confirm.failed > 0 ? "alert" : "status"}>
          {state.confirmRunning
            ? t("discovery.translation.confirmProgress", { processed: confirm.processed, total: confirm.total })
            : t("discovery.translation.confirmResult", { confirmed: confirm.confirmed, skipped: confirm.skipped, failed: confirm.failed })}
        </span>
      )}
      <label>
        <span>{t("discovery.translation.language")}</span>
        <select value={agents.language} onChange={(event) => agents.setLanguage(event.target.value)}>
          <option value="zh-CN">简体中文</option>
          <option value="en">English</option>
        </select>
      </label>
      <label>
        <span>{t("discovery.translation.agent")}</span>
        <select value={agents.selected ?? ""} onChange={(event) => agents.select(event.target.value || null)}>
          {available.map((agent) => (
            <option key={agent.agentId} value={agent.agentId}>
              {agent.displayName}
            </option>
          ))}
        </select>
      </label>
      <button
        type="button"
        className="button secondary"
        disabled={disabled || !agents.selected || blocking !== undefined}
        onClick={() => {
          translation.openEditor(null);
          void translation.translate(ids, agents.language, agents.selected);
        }}
      >
        {t("discovery.translation.translateDescriptions")}
      </button>
      {blockingHint && <span className="batch-unavailable">{blockingHint}</span>}
      <button
        type="button"
        className="button secondary"
        title={confirmWhy}
        aria-describedby={hintId}
        disabled={state.batchRunning || state.confirmRunning || confirmable === 0}
        onClick={() => void translation.confirmAll(ids)}
      >
        {t("discovery.translation.confirmAll", { count: confirmable })}
      </button>
      <span id={hintId} className="visually-hidden">
        {confirmWhy}
      </span>
      {confirmable === 0 && !state.batchRunning && !state.confirmRunning && (
        <span className="muted">{t("discovery.translation.confirmDisabledEmptyHint")}</span>
      )}
    </div>
  );
}
