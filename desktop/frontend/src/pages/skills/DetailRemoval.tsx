// Removing the skill from the library: the impact preview first, then the confirmation, which stays
// unavailable while a subagent uses the skill or agent originals are still saved.
import { useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { Trash2, iconDefaults } from "../../components";
import { errorCode } from "../../bridge/failure";
import { messages } from "../../i18n/messages";
import { agentName } from "./skillsModel";
import { settleFocus, type BusyKind, type DetailCommands, type DetailRun, type SkillDetail, type SkillRemovalPreview } from "./detailModel";

interface Props {
  detail: SkillDetail;
  commands: DetailCommands;
  busy: BusyKind | null;
  setBusy: (kind: BusyKind | null) => void;
  run: DetailRun;
  showHeaderError: (message: string) => void;
  onRemoved: () => void;
}

export function DetailRemoval({ detail, commands, busy, setBusy, run, showHeaderError, onRemoved }: Props) {
  const { t } = useTranslation();
  const section = useRef<HTMLElement>(null);
  const previewButton = useRef<HTMLButtonElement>(null);
  const impactLine = useRef<HTMLParagraphElement>(null);
  const confirmButton = useRef<HTMLButtonElement>(null);
  const [preview, setPreview] = useState<SkillRemovalPreview | null>(null);

  const agentLabel = (agentId: string) => {
    const entry = detail.applications.find((application) => application.agent.id === agentId);
    return entry ? agentName(entry.agent) : agentId;
  };
  const displayNameOf = (agentId: string) =>
    detail.applications.find((application) => application.agent.id === agentId)?.agent.displayName ?? agentId;
  const joinedOrNone = (values: string[]) => (values.length > 0 ? values.join(", ") : t("skills.none"));

  const loadPreview = async () => {
    if (busy !== null) return;
    setBusy("preview");
    try {
      const found = await commands.previewRemoval(detail.id);
      setPreview(found);
      requestAnimationFrame(() => impactLine.current?.focus({ preventScroll: true }));
    } catch (failure) {
      showHeaderError(messages.skills(errorCode(failure)));
      settleFocus(section.current, previewButton.current, () => previewButton.current);
    } finally {
      setBusy(null);
    }
  };

  const confirm = async () => {
    if (!preview) return;
    const result = await run("remove", () => commands.remove(detail.id, preview.confirmation));
    if (result.ok) onRemoved();
    else settleFocus(section.current, confirmButton.current, () => impactLine.current ?? previewButton.current);
  };

  const impact = preview?.impact;
  const subagents = impact?.subagents ?? [];
  const originals = preview?.originalContents ?? [];
  const sourceText = () => {
    if (!impact?.sourceId && !impact?.sourceItemId) return t("skills.none");
    const name = detail.source.sourceName?.trim();
    if (impact.sourceId && detail.source.sourceId === impact.sourceId && name) return name;
    return t("skills.sourceNameUnavailable");
  };

  return (
    <section ref={section} className="skill-detail-section" aria-labelledby="skill-removal-heading">
      <h2 id="skill-removal-heading">{t("skills.removeTitle")}</h2>
      <button ref={previewButton} type="button" className="button danger" disabled={busy !== null} onClick={() => void loadPreview()}>
        <Trash2 {...iconDefaults} size={16} />
        {t("skills.previewRemoval")}
      </button>
      {impact && (
        <div className="skill-removal-preview" role="alert">
          <p ref={impactLine} tabIndex={-1}>
            {t("skills.removeCenter", { name: impact.name })}
          </p>
          {originals.length > 0 && <p>{t("skills.errors.agent_original_restore_required")}</p>}
          <p>{t("skills.removeAgents", { agents: joinedOrNone(impact.directAgentIds.map(agentLabel)) })}</p>
          <p>{t("skills.removeVersions", { count: impact.versionCount })}</p>
          <p>{t("skills.removeSource", { source: sourceText() })}</p>
          {subagents.map((subagent) => (
            <p key={subagent.subagentId}>
              {t("skills.removeSubagentReference", {
                name: subagent.name,
                agents: joinedOrNone(subagent.agentIds.map(displayNameOf)),
              })}{" "}
              <a href={`#subagents?edit=${encodeURIComponent(subagent.subagentId)}`}>{t("skills.editSubagent")}</a>
            </p>
          ))}
          <p>{t("skills.removeEntries")}</p>
          {impact.managedEntryPaths.length > 0 ? (
            <ul>
              {impact.managedEntryPaths.map((path) => (
                <li key={path}>{path}</li>
              ))}
            </ul>
          ) : (
            <p>{t("skills.none")}</p>
          )}
          <p>{t("skills.removePreserves")}</p>
          <div className="skill-removal-actions">
            <button
              type="button"
              className="button secondary"
              onClick={() => {
                setPreview(null);
                settleFocus(section.current, null, () => previewButton.current);
              }}
            >
              {t("skills.cancel")}
            </button>
            <button
              ref={confirmButton}
              type="button"
              className="button danger"
              disabled={busy !== null || subagents.length > 0 || originals.length > 0}
              onClick={() => void confirm()}
            >
              {t("skills.confirmRemoval")}
            </button>
          </div>
        </div>
      )}
    </section>
  );
}
