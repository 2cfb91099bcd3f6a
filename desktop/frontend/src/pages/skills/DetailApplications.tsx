// The detail view's agent rows: each agent's switch through the page's runner, its entry, and an
// occupied location settled in the conflict popover or, without a content relation, in a block.
import { useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { FolderSearch, RefreshCw, StatusMark, iconDefaults } from "../../components";
import { errorCode } from "../../bridge/failure";
import { messages } from "../../i18n/messages";
import { AgentConflictPopover } from "./AgentConflictPopover";
import { settleFocus, type BusyKind, type DetailCommands, type SkillDetail } from "./detailModel";
import { combinationKey } from "./requestStore";
import { applicationNote, combinationError, type MatrixContext } from "./SkillMatrix";
import type { RunnerRow } from "./combinationRunner";
import { agentName, type AgentApplicationDetail } from "./skillsModel";

interface Props {
  detail: SkillDetail;
  commands: DetailCommands;
  context: MatrixContext;
  busy: BusyKind | null;
  reloadDetail: () => Promise<void>;
  onChanged: () => Promise<unknown>;
  showHeaderError: (message: string) => void;
}

export function DetailApplications({ detail, commands, context, busy, reloadDetail, onChanged, showHeaderError }: Props) {
  const { t } = useTranslation();
  const section = useRef<HTMLElement>(null);
  const heading = useRef<HTMLHeadingElement>(null);
  const [switching, setSwitching] = useState<ReadonlySet<string>>(new Set());
  const switchingNow = useRef(new Set<string>());
  const [rechecking, setRechecking] = useState<string | null>(null);
  const [recheckFailed, setRecheckFailed] = useState<string | null>(null);
  const row: RunnerRow = context.runner.pin({ id: detail.id, name: detail.name, applications: detail.applications });

  const agentBusy = (agentId: string) => switching.has(agentId) || context.runner.isBusy(detail.id, agentId);

  const toggle = async (entry: AgentApplicationDetail, command: "enable" | "disable", pressed: HTMLElement) => {
    const agentId = entry.agent.id;
    if (switchingNow.current.has(agentId) || context.runner.isBusy(detail.id, agentId)) return;
    switchingNow.current.add(agentId);
    setSwitching(new Set(switchingNow.current));
    try {
      await context.runner.switchAgent(row, entry, command);
      await reloadDetail();
    } catch (failure) {
      showHeaderError(messages.skills(errorCode(failure)));
    } finally {
      switchingNow.current.delete(agentId);
      setSwitching(new Set(switchingNow.current));
      settleFocus(section.current, pressed, () => heading.current);
    }
  };

  /** Reads both states again (their answers are not used), then the page and the detail. */
  const recheckCore = async () => {
    await Promise.all([commands.getSnapshot(), commands.detail(detail.id)]);
    await onChanged();
    await reloadDetail();
  };
  const recheck = async (agentId: string) => {
    setRechecking(agentId);
    setRecheckFailed(null);
    try {
      await recheckCore();
    } catch {
      setRecheckFailed(agentId);
    } finally {
      setRechecking(null);
    }
  };

  return (
    <section ref={section} className="skill-detail-section" aria-labelledby="skill-applications-heading">
      <h2 ref={heading} id="skill-applications-heading" tabIndex={-1}>
        {t("skills.applications")}
      </h2>
      <ul className="skill-application-rows">
        {row.applications.map((entry) => {
          const { agent, application } = entry;
          const shownName = agentName(agent);
          const checked = application.state === "enabled";
          const command = checked ? "disable" : "enable";
          const isBusy = agentBusy(agent.id);
          const occupied = application.reasonCode === "target_occupied" && application.actions.includes("reveal");
          const withPopover = occupied && Boolean(application.contentRelation);
          const note = applicationNote(context, detail.id, entry, isBusy, t);
          const pending = context.storeState.requests.has(combinationKey(detail.id, agent.id));
          const error = pending ? undefined : combinationError(context, detail.id, agent.id);
          const controlsBusy = busy !== null || rechecking !== null;
          return (
            <li key={agent.id} className="skill-application-row" data-agent-id={agent.id}>
              <div className="skill-application-main">
                <strong>{shownName}</strong>
                {!occupied && (
                  <span className="skill-application-path" title={application.entryPath ?? undefined}>
                    {application.entryPath ?? t("skills.entryUnavailable")}
                  </span>
                )}
                <ApplicationSwitch
                  label={t("skills.toggleName", { action: t(`skills.${command}`), name: detail.name, agent: shownName })}
                  checked={checked}
                  disabled={
                    busy !== null ||
                    isBusy ||
                    !application.actions.includes(command) ||
                    agent.availability?.state === "unavailable"
                  }
                  onPress={(element) => void toggle(entry, command, element)}
                  popover={
                    withPopover
                      ? (switchRef) => (
                          <AgentConflictPopover
                            application={application}
                            centerId={detail.id}
                            skillName={detail.name}
                            agentId={agent.id}
                            agentName={shownName}
                            commands={commands}
                            reload={recheckCore}
                            reloadFailureText={(failure) => messages.skills(errorCode(failure))}
                            switchRef={switchRef}
                            busy={isBusy}
                            onReveal={() => void context.runner.reveal(row, agent.id)}
                          />
                        )
                      : undefined
                  }
                />
              </div>
              {note && <p className="skill-cell-note">{note}</p>}
              {error && (
                <p className="skill-cell-error" role="alert">
                  {error}
                </p>
              )}
              {occupied && !withPopover && (
                <div className="skill-location-conflict">
                  <p className="skill-location-status" role="status">
                    <StatusMark tone="warning" />
                    {t("skills.locationOccupied")}
                  </p>
                  <p>{t("skills.locationOccupiedHelp")}</p>
                  {application.entryPath && <p className="skill-application-path">{application.entryPath}</p>}
                  <div className="skill-location-actions">
                    <button
                      type="button"
                      className="button secondary"
                      aria-label={t("skills.revealAgentName", { name: detail.name, agent: shownName })}
                      disabled={controlsBusy}
                      onClick={() => void context.runner.reveal(row, agent.id)}
                    >
                      <FolderSearch {...iconDefaults} size={16} />
                      {t("skills.revealConflict")}
                    </button>
                    <button type="button" className="button secondary" disabled={controlsBusy} onClick={() => void recheck(agent.id)}>
                      <RefreshCw {...iconDefaults} size={16} />
                      {t("skills.recheckApplication")}
                    </button>
                  </div>
                </div>
              )}
              {recheckFailed === agent.id && (
                <p className="skill-cell-error" role="alert">
                  {t("skills.recheckApplicationFailed")}
                </p>
              )}
            </li>
          );
        })}
      </ul>
    </section>
  );
}

function ApplicationSwitch({
  label,
  checked,
  disabled,
  onPress,
  popover,
}: {
  label: string;
  checked: boolean;
  disabled: boolean;
  onPress: (element: HTMLElement) => void;
  popover?: (switchRef: React.RefObject<HTMLButtonElement | null>) => React.ReactNode;
}) {
  const switchRef = useRef<HTMLButtonElement>(null);
  return (
    <span className="skill-cell-controls">
      <button
        ref={switchRef}
        type="button"
        role="switch"
        className="toggle-switch"
        aria-checked={checked}
        aria-label={label}
        disabled={disabled}
        onClick={(event) => onPress(event.currentTarget)}
      />
      {popover?.(switchRef)}
    </span>
  );
}
