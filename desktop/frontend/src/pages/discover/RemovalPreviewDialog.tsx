// Lists the library Skills a decision would take out of the library, with what uses them, before
// the user confirms.
import { useId } from "react";
import { useTranslation } from "react-i18next";
import { FileText, ModalDialog, iconDefaults } from "../../components";
import { agentDisplayName } from "../../i18n/agents";
import type { DecisionPreview } from "./decisionFlow";

const agentNames = (ids: readonly string[]) => ids.map((id) => agentDisplayName(id)).join(", ");

interface Props {
  preview: DecisionPreview;
  busy: boolean;
  confirmAllowed: boolean;
  message: string | null;
  sourceName: (sourceId: string) => string | undefined;
  returnFocus: HTMLElement | null;
  onCancel: () => void;
  onConfirm: () => void;
}

export function RemovalPreviewDialog({ preview, busy, confirmAllowed, message, sourceName, returnFocus, onCancel, onConfirm }: Props) {
  const { t } = useTranslation();
  const titleId = useId();
  const referencedBySubagent = preview.removals.some((removal) => removal.references.subagents.length > 0);
  return (
    <ModalDialog
      open
      role="alertdialog"
      className="removal-preview"
      labelledBy={titleId}
      returnFocus={returnFocus}
      onClose={() => {
        if (!busy) onCancel();
      }}
    >
      <h2 id={titleId}>{t("discovery.leaveManagementTitle")}</h2>
      <p>{t("discovery.leaveManagementMessage", { count: preview.removals.length })}</p>
      <div className="removal-preview-list" role="region" aria-labelledby={titleId} tabIndex={0}>
        <ul>
          {preview.removals.map((removal) => (
            <li key={`${removal.itemId}:${removal.centerId}`} className="removal-preview-item">
              <FileText {...iconDefaults} size={18} />
              <div>
                <strong>{removal.name}</strong>
                <span className="removal-source">{sourceName(removal.sourceId) ?? removal.sourceLocation}</span>
                <code>{removal.relativePath}</code>
                {removal.references.directAgentIds.length > 0 && (
                  <p>{t("discovery.removeDirectReferences", { agents: agentNames(removal.references.directAgentIds) })}</p>
                )}
                {removal.references.subagents.map((subagent) => (
                  <p key={subagent.subagentId}>
                    {t("discovery.removeSubagentReference", {
                      name: subagent.name,
                      agents: subagent.agentIds.length > 0 ? agentNames(subagent.agentIds) : t("discovery.subagentUnused"),
                    })}
                  </p>
                ))}
              </div>
              <span className="removal-kind">{t("discovery.skill")}</span>
              <span className="removal-target">
                {t("discovery.targetDecision", {
                  decision: t(removal.decision === "ignored" ? "discovery.ignore" : "discovery.pending"),
                })}
              </span>
            </li>
          ))}
        </ul>
      </div>
      <p>{t("discovery.sourcesUnchanged")}</p>
      <p className="muted">{t("discovery.removalRelations")}</p>
      {message && (
        <p role="alert" className="removal-preview-message">
          {message}
        </p>
      )}
      <footer className="dialog-actions">
        <button type="button" className="button secondary" data-modal-initial="" disabled={busy} onClick={onCancel}>
          {t("discovery.cancel")}
        </button>
        <button
          type="button"
          className="button danger"
          disabled={busy || !confirmAllowed || referencedBySubagent}
          onClick={onConfirm}
        >
          {busy ? t("discovery.submitting") : t("discovery.leaveManagementAction")}
        </button>
      </footer>
    </ModalDialog>
  );
}
