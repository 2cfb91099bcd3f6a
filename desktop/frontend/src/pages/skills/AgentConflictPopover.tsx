// The indicator of an occupied agent location and its popover: let the library version replace the
// folder (saved as an agent original first), keep the existing skill through Discover, compare both,
// recheck, or show the location.
import { useCallback, useRef, useState, type RefObject } from "react";
import { useTranslation } from "react-i18next";
import {
  ActionItem,
  ArrowUpRight,
  ContentComparison,
  FolderSearch,
  RefreshCw,
  StatusPopover,
  iconDefaults,
  type ComparisonRecord,
} from "../../components";
import { errorCode, failureDetail } from "../../bridge/failure";
import { messages, withDetail } from "../../i18n/messages";
import { newRequestId } from "./requestStore";
import type { SkillApplicationSnapshot } from "./skillsModel";

export interface AgentConflictPreview {
  centerId: string;
  agentId: string;
  candidateItemId?: string | null;
  relation: "same" | "different";
  useCenterToken?: string | null;
  /** Why the library version cannot replace the folder, in place of the token. */
  useCenterRefusal?: { code: string; message: string } | null;
}

export interface ConflictCommands {
  previewAgentConflict(centerId: string, agentId: string): Promise<unknown>;
  resolveAgentConflict(request: unknown): Promise<unknown>;
  compareContent(centerId: string, agentId: string): Promise<unknown>;
}

interface Props {
  application: SkillApplicationSnapshot;
  centerId: string;
  skillName: string;
  agentId: string;
  agentName: string;
  commands: ConflictCommands;
  /** Reads the state again; rejects when that failed. */
  reload: () => Promise<unknown>;
  /** The text shown when the reload after a resolution failed. */
  reloadFailureText: (failure: unknown) => string;
  switchRef?: RefObject<HTMLElement | null>;
  busy: boolean;
  onReveal: () => void;
}

/** The text of a failed resolution: its code's text, else its own message, else the unknown text. */
function resolutionError(failure: unknown, staleText: string): string {
  const code = errorCode(failure, "");
  if (code === "agent_conflict_stale") return messages.skills(code) || staleText;
  if (code !== "") return messages.skills(code);
  const message = (failure as { message?: unknown } | null)?.message;
  return typeof message === "string" && message !== "" ? message : messages.skills("unknown");
}

/**
 * Why the library version cannot replace the folder: its code's text, with the entry at fault.
 * The back end's message ends with that entry, which lies inside the folder; the folder's path is
 * shown above, so the entry is named from the folder's name on ("greeting/shared").
 */
function refusalText(refusal: { code: string; message: string }, entryPath: string | null | undefined): string {
  const at = entryPath ? refusal.message.lastIndexOf(entryPath) : -1;
  const named = entryPath && at >= 0 ? entryPath.slice(entryPath.lastIndexOf("/") + 1) + refusal.message.slice(at + entryPath.length) : null;
  const detail = named ?? (refusal.message === refusal.code ? "" : refusal.message);
  return withDetail(messages.skills(refusal.code), { detail });
}

/** A comparison refused for what the Agent's folder holds: reading again will not mend it. */
function comparisonRefusal(failure: unknown, entryPath: string | null | undefined): string | null {
  if (errorCode(failure) !== "agent_folder_unsupported") return null;
  // The back end's account of the entry at fault is its detail; its message is the shared one.
  const told = failureDetail(failure) ?? (failure as { message?: unknown }).message;
  return refusalText({ code: "agent_folder_unsupported", message: typeof told === "string" ? told : "" }, entryPath);
}

const relationLabel = (relation: SkillApplicationSnapshot["contentRelation"] | null) =>
  relation === "same" ? "agentConflict.same" : relation === "different" ? "agentConflict.different" : "skills.locationOccupied";

export function AgentConflictPopover({
  application,
  centerId,
  skillName,
  agentId,
  agentName,
  commands,
  reload,
  reloadFailureText,
  switchRef,
  busy,
  onReveal,
}: Props) {
  const { t } = useTranslation();
  const relation = application.contentRelation ?? null;
  const label = t(relationLabel(relation));
  const [preview, setPreview] = useState<AgentConflictPreview | null>(null);
  const [loading, setLoading] = useState(false);
  const [sending, setSending] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [rechecking, setRechecking] = useState(false);
  const [recheckFailed, setRecheckFailed] = useState(false);
  const [completions, setCompletions] = useState(0);
  const opening = useRef(0);
  const requestIds = useRef(new Map<string, string>());
  const sendingNow = useRef(false);
  const panelRef = useRef<HTMLDivElement>(null);

  const open = useCallback(
    (expectRelation: boolean) => {
      if (sendingNow.current) return;
      const number = ++opening.current;
      setPreview(null);
      setError(null);
      requestIds.current = new Map();
      setLoading(true);
      commands.previewAgentConflict(centerId, agentId).then(
        (value) => {
          if (number !== opening.current) return;
          setLoading(false);
          const found = value as AgentConflictPreview;
          if (expectRelation && found?.relation !== relation) {
            setError(messages.skills("agent_conflict_stale"));
            return;
          }
          setPreview(found);
        },
        (failure) => {
          if (number !== opening.current) return;
          setLoading(false);
          setError(messages.skills(errorCode(failure)));
        },
      );
    },
    [commands, centerId, agentId, relation],
  );

  const onOpen = useCallback(() => {
    if (relation !== null) open(true);
  }, [open, relation]);

  const onClose = useCallback(() => {
    opening.current += 1;
    setPreview(null);
    setError(null);
    setLoading(false);
    setRecheckFailed(false);
    requestIds.current = new Map();
  }, []);

  const useCenter = async () => {
    if (!preview || !preview.useCenterToken || sendingNow.current) return;
    const requestId = requestIds.current.get("use_center") ?? newRequestId();
    requestIds.current.set("use_center", requestId);
    const number = opening.current;
    sendingNow.current = true;
    setSending(true);
    setError(null);
    try {
      await commands.resolveAgentConflict({
        centerId,
        agentId,
        candidateItemId: preview.candidateItemId ?? null,
        choice: "use_center",
        previewToken: preview.useCenterToken,
        requestId,
      });
    } catch (failure) {
      sendingNow.current = false;
      setSending(false);
      if (number !== opening.current) return;
      const code = errorCode(failure, "");
      if (code === "agent_conflict_stale" || code === "preview_stale") setPreview(null);
      setError(resolutionError(failure, t("agentConflict.stale")));
      return;
    }
    const focusBefore = document.activeElement;
    try {
      await reload();
    } catch (failure) {
      sendingNow.current = false;
      setSending(false);
      if (number === opening.current) setError(reloadFailureText(failure));
      return;
    }
    sendingNow.current = false;
    setSending(false);
    setPreview(null);
    setCompletions((count) => count + 1);
    requestAnimationFrame(() => {
      const now = document.activeElement;
      const lost = now === null || now === document.body;
      const inside = panelRef.current?.contains(now) ?? false;
      if ((lost || inside) && (now === focusBefore || lost)) switchRef?.current?.focus();
    });
  };

  const recheck = async () => {
    setRechecking(true);
    setRecheckFailed(false);
    try {
      await reload();
    } catch {
      setRecheckFailed(true);
    } finally {
      setRechecking(false);
    }
  };

  const discoverLink =
    preview?.candidateItemId
      ? `#discover?candidate=${encodeURIComponent(preview.candidateItemId)}`
      : `#discover?agent=${encodeURIComponent(agentId)}`;

  // Until the preview or an error is there, its choices are not known yet: shown, but disabled.
  const awaiting = preview === null && error === null;
  const shownUseCenter = awaiting || Boolean(preview?.useCenterToken);
  const shownDiscover = awaiting || preview?.relation === "different";
  const discoverActive = preview?.relation === "different" && !sending;
  const refusal = preview && !preview.useCenterToken && preview.useCenterRefusal ? preview.useCenterRefusal : null;

  return (
    <span className="skill-conflict-indicator">
      <StatusPopover
        label={label}
        tone={relation === "same" ? "info" : "warning"}
        disabled={busy}
        dismissable={!sending}
        closeSignal={completions}
        completionFocusRef={switchRef}
        onOpen={onOpen}
        onClose={onClose}
      >
        <div ref={panelRef} className="agent-conflict-panel">
          <p className="agent-conflict-summary">{label}</p>
          {application.entryPath && <p className="agent-conflict-path">{application.entryPath}</p>}
          {relation !== null && (
            <p role="status" className="agent-conflict-loading">
              {loading ? t("agentConflict.loading") : null}
            </p>
          )}
          {relation !== null && (
            // The choices keep their place from the opening on: disabled while the preview loads,
            // their space kept when the preview leaves one out, so that the preview's answer moves
            // nothing and never puts a choice where the pointer was aiming at something else.
            <div className="agent-conflict-choices" aria-busy={awaiting || undefined}>
              <div className="agent-conflict-slot">
                <div className={shownUseCenter ? undefined : "agent-conflict-reserved"} aria-hidden={!shownUseCenter || undefined}>
                  <ActionItem
                    icon={<RefreshCw {...iconDefaults} size={16} />}
                    label={t("agentConflict.useCenter")}
                    description={t("agentConflict.useCenterEffect")}
                    disabled={sending || !preview?.useCenterToken}
                    onClick={() => void useCenter()}
                  />
                </div>
                {refusal && <p className="agent-conflict-refusal">{refusalText(refusal, application.entryPath)}</p>}
              </div>
              {relation === "different" && (
                <a
                  className={`agent-conflict-discover${shownDiscover ? "" : " agent-conflict-reserved"}`}
                  href={discoverActive ? discoverLink : undefined}
                  tabIndex={discoverActive ? undefined : -1}
                  aria-disabled={(shownDiscover && !discoverActive) || undefined}
                  aria-hidden={!shownDiscover || undefined}
                >
                  {t("agentConflict.keepInDiscovery")}
                  <ArrowUpRight {...iconDefaults} size={14} />
                </a>
              )}
            </div>
          )}
          {relation !== null && (
            <ContentComparison
              key={`${centerId}\u0000${agentId}`}
              load={() => commands.compareContent(centerId, agentId) as Promise<ComparisonRecord>}
              describeFailure={(failure) => comparisonRefusal(failure, application.entryPath)}
            />
          )}
          {sending && <p role="status">{t("agentConflict.submitting")}</p>}
          {error && (
            <div className="agent-conflict-error" role="alert">
              <span>{error}</span>
              <button type="button" className="button secondary" disabled={loading || sending} onClick={() => open(false)}>
                {t("agentConflict.recheck")}
              </button>
            </div>
          )}
          {recheckFailed && <p role="alert">{t("skills.recheckApplicationFailed")}</p>}
          <footer className="agent-conflict-footer">
            {relation === null && (
              <ActionItem
                icon={<RefreshCw {...iconDefaults} size={16} />}
                label={t("skills.recheckApplication")}
                disabled={rechecking || busy}
                onClick={() => void recheck()}
              />
            )}
            <ActionItem
              icon={<FolderSearch {...iconDefaults} size={16} />}
              label={t("skills.revealConflict")}
              accessibleLabel={t("skills.revealAgentName", { name: skillName, agent: agentName })}
              disabled={sending}
              onClick={onReveal}
            />
          </footer>
        </div>
      </StatusPopover>
    </span>
  );
}
