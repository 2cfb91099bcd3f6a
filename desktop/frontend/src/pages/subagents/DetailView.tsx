// One subagent's details: its prompt, its member Skills and its installation in every agent.
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { AgentMark, ArrowLeft, FileText, iconDefaults } from "../../components";
import { hasText, translate } from "../../i18n/store";
import { messages } from "../../i18n/messages";
import { SubagentCommandRunner } from "./commandRunner";
import { CardMenu, SubagentIcon, focusClickedButton } from "./LibraryView";
import { MemberText, memberTexts } from "./MemberText";
import { agentName, type SubagentInstallationView, type SubagentView, type SubagentsSnapshot } from "./model";
import type { SubagentRequestTracker } from "./requestTracker";

/** Texts shown as one paragraph of sentences: each ends with a full stop (the Chinese one in Chinese). */
export function joinSentences(parts: readonly string[]): string {
  const shown = parts.map((part) => part.trim()).filter((part) => part !== "");
  return shown
    .map((part) => {
      const chinese = /[\u3400-\u9fff]/.test(part);
      if (/[.!?。！？]$/.test(part)) return part;
      return part + (chinese ? "。" : ".");
    })
    .join(shown.some((part) => /[\u3400-\u9fff]/.test(part)) ? "" : " ");
}
import { useObservable } from "./useObservable";

/** Diagnostics after which installing cannot work until the user changes something natively. */
const blockingDiagnostics = new Set(["subagent_native_name_invalid", "subagent_native_name_reserved", "subagent_native_setup_required"]);

interface Props {
  view: SubagentView;
  snapshot: SubagentsSnapshot;
  tracker: SubagentRequestTracker;
  unavailable: boolean;
  hidden: boolean;
  onBack: () => void;
  onEdit: () => void;
  onDelete: () => void;
  reload: () => Promise<unknown>;
}

export function DetailView({ view, snapshot, tracker, unavailable, hidden, onBack, onEdit, onDelete, reload }: Props) {
  const { t } = useTranslation();
  const back = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    back.current?.focus({ preventScroll: true });
  }, []);
  const { subagent } = view;
  const installedIn = view.agentIds.map((id) => agentName(snapshot, id)).join(", ");
  const texts = memberTexts(t);
  return (
    <section className="subagent-detail" hidden={hidden} onClickCapture={focusClickedButton}>
      <button ref={back} type="button" className="subagent-back" onClick={onBack}>
        <ArrowLeft {...iconDefaults} size={16} />
        {t("subagents.back")}
      </button>
      <header className="subagent-detail-header">
        <SubagentIcon />
        <div className="subagent-detail-text">
          <h2>{subagent.name}</h2>
          <p className="subagent-description">{subagent.description}</p>
          <p className="subagent-detail-meta">
            <span>{t("subagents.count", { count: view.members.length })}</span>
            <span>{view.agentIds.length > 0 ? t("subagents.usedBy", { names: installedIn }) : t("subagents.unused")}</span>
          </p>
        </div>
        <div className="subagent-detail-actions">
          <button type="button" className="button primary" onClick={onEdit}>
            {t("subagents.edit")}
          </button>
          <CardMenu name={subagent.name} onDelete={onDelete} />
        </div>
      </header>
      <div className="subagent-detail-block">
        <h3>{t("subagents.rolePrompt")}</h3>
        {subagent.rolePrompt === "" ? (
          <p className="subagent-muted">{t("subagents.promptEmpty")}</p>
        ) : (
          <pre className="subagent-role-prompt">{subagent.rolePrompt}</pre>
        )}
      </div>
      <InstallationsSection key={`${subagent.id}\u0000${subagent.revision}`} view={view} snapshot={snapshot} tracker={tracker} unavailable={unavailable} reload={reload} />
      <div className="subagent-detail-block">
        <h3>{t("subagents.members")}</h3>
        {view.members.length === 0 ? (
          <p className="subagent-muted">{t("subagents.noSelectedSkills")}</p>
        ) : (
          <ul className="subagent-members">
            {view.members.map((member) => (
              <li key={member.nameKey}>
                <FileText {...iconDefaults} size={18} />
                <MemberText member={member} texts={texts} />
              </li>
            ))}
          </ul>
        )}
      </div>
    </section>
  );
}

function InstallationsSection({
  view,
  snapshot,
  tracker,
  unavailable,
  reload,
}: Pick<Props, "view" | "snapshot" | "tracker" | "unavailable" | "reload">) {
  const { t } = useTranslation();
  // One runner per subagent revision: a new revision forgets the last failure and the kept request.
  const [runner] = useState(() => new SubagentCommandRunner(tracker));
  const { busy, error } = useObservable(runner);
  const run = async (kind: "install" | "uninstall", agentId: string) => {
    await runner.save({ kind, agentId, subagentId: view.subagent.id }, [agentId]);
    await reload().catch(() => undefined);
  };
  return (
    <section className="subagent-installations" aria-labelledby={`subagent-installations-${view.subagent.id}`}>
      <h3 id={`subagent-installations-${view.subagent.id}`}>{t("subagents.installations")}</h3>
      <p className="subagent-muted">{t("subagents.dependencyHelp")}</p>
      {view.installations.length === 0 && <p className="subagent-muted">{t("subagents.noAgents")}</p>}
      <div className="subagent-installation-list">
        {view.installations.map((installation) => (
          <InstallationCard
            key={installation.agentId}
            view={view}
            installation={installation}
            snapshot={snapshot}
            disabled={busy || unavailable}
            onRun={(kind) => void run(kind, installation.agentId)}
          />
        ))}
      </div>
      {error && (
        <p className="app-error" role="alert">
          {messages.subagents(error)}
        </p>
      )}
    </section>
  );
}

function InstallationCard({
  view,
  installation,
  snapshot,
  disabled,
  onRun,
}: {
  view: SubagentView;
  installation: SubagentInstallationView;
  snapshot: SubagentsSnapshot;
  disabled: boolean;
  onRun: (kind: "install" | "uninstall") => void;
}) {
  const { t } = useTranslation();
  const agentView = snapshot.agents.find((entry) => entry.agent.id === installation.agentId);
  const issues = installation.dependencyIssues;
  const installBlocked =
    !agentView ||
    !agentView.capability.supported ||
    issues.length > 0 ||
    Boolean(view.reasonCode) ||
    installation.diagnostics.some((code) => blockingDiagnostics.has(code));
  const issueNames = issues.map((issue) => view.members.find((member) => member.nameKey === issue.nameKey)?.name ?? issue.nameKey);
  const skillsLink = `#skills?${new URLSearchParams([
    ["agent", installation.agentId],
    ["fromSubagent", view.subagent.id],
    ...issueNames.map((name) => ["skill", name]),
  ]).toString()}`;
  const mechanism = agentView?.capability.mechanism;
  const reload = agentView?.capability.reload;
  const optional = (key: string, fallback: string) => (hasText(key) ? translate(key) : fallback);
  return (
    <article className="content-surface subagent-installation" data-agent-id={installation.agentId}>
      <div className="subagent-installation-top">
        <div className="subagent-installation-heading">
          <AgentMark agentId={installation.agentId} icon={agentView?.agent.icon ?? installation.agentId} />
          <div>
            <strong>{agentName(snapshot, installation.agentId)}</strong>
            <p className="subagent-muted">
              {t(`subagents.configuration.${installation.configurationState}`, { defaultValue: installation.configurationState })}
            </p>
          </div>
        </div>
        <div className="subagent-installation-actions">
          <button type="button" className="button primary" disabled={disabled || installBlocked} onClick={() => onRun("install")}>
            {t(installation.installed ? "subagents.updateInstallation" : "subagents.install")}
          </button>
          {installation.installed && (
            <button type="button" className="button secondary" disabled={disabled} onClick={() => onRun("uninstall")}>
              {t("subagents.uninstall")}
            </button>
          )}
        </div>
      </div>
      {issues.length > 0 && (
        <p className="subagent-dependency-notice" role="status">
          {t("subagents.dependenciesMissing", { names: issueNames.join(", ") })}{" "}
          <a href={skillsLink}>{t("subagents.openSkills")}</a>
        </p>
      )}
      {agentView && (
        <p className="subagent-mechanism">
          {joinSentences([optional(`subagents.mechanism.${mechanism}`, translate("subagents.unsupported")), optional(`subagents.reload.${reload}`, "")])}
        </p>
      )}
      {installation.diagnostics.map((code) => (
        <p key={code} className="subagent-diagnostic">
          {messages.subagentDiagnostics(code)}
        </p>
      ))}
    </article>
  );
}
