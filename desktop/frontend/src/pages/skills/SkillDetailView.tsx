// One library skill in place of the matrix: its content, its agents, saved originals, source,
// versions and removal. Every change runs one at a time and ends with the detail and the page read again.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { ArrowLeft, StatusMark, iconDefaults } from "../../components";
import { errorCode } from "../../bridge/failure";
import { messages } from "../../i18n/messages";
import { useContributions } from "../../shell/contributions";
import { DetailApplications } from "./DetailApplications";
import { DetailOriginals } from "./DetailOriginals";
import { DetailRemoval } from "./DetailRemoval";
import { DetailSource } from "./DetailSource";
import { DetailVersions } from "./DetailVersions";
import {
  defaultSourceCheckPolling,
  shortHash,
  type BusyKind,
  type DetailCommands,
  type DetailRun,
  type SkillDetail,
  type SourceCheckPolling,
} from "./detailModel";
import { PendingNotices } from "./PendingNotices";
import type { ApplicationRequest } from "./requestStore";
import type { MatrixContext } from "./SkillMatrix";
import type { SkillsSnapshot } from "./skillsModel";

interface Props {
  centerId: string;
  commands: DetailCommands;
  context: MatrixContext;
  snapshot: SkillsSnapshot | undefined;
  pendingRequests: readonly ApplicationRequest[];
  onClose: () => void;
  /** Reads the page's snapshot again. */
  onChanged: () => Promise<unknown>;
  onRemoved: () => void;
  sourceCheckPolling?: SourceCheckPolling;
}

export function SkillDetailView({
  centerId,
  commands,
  context,
  snapshot,
  pendingRequests,
  onClose,
  onChanged,
  onRemoved,
  sourceCheckPolling = defaultSourceCheckPolling,
}: Props) {
  const { t } = useTranslation();
  const { completed } = useContributions();
  const [detail, setDetail] = useState<SkillDetail | null>(null);
  const [loading, setLoading] = useState(false);
  const [failed, setFailed] = useState(false);
  const [headerError, setHeaderError] = useState<string | null>(null);
  const [busy, setBusy] = useState<BusyKind | null>(null);
  const busyNow = useRef<BusyKind | null>(null);
  const loadNumber = useRef(0);
  const mounted = useRef(true);
  const backButton = useRef<HTMLButtonElement>(null);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const load = useCallback(async () => {
    const number = ++loadNumber.current;
    setLoading(true);
    try {
      const value = await commands.detail(centerId);
      if (!mounted.current || number !== loadNumber.current) return;
      setDetail(value);
      setFailed(false);
      setHeaderError(null);
    } catch (failure) {
      if (!mounted.current || number !== loadNumber.current) return;
      setFailed(true);
      setHeaderError(messages.skills(errorCode(failure)));
    } finally {
      if (mounted.current && number === loadNumber.current) setLoading(false);
    }
  }, [commands, centerId]);

  // Opening, every new page snapshot and every finished start-up recovery read the detail again.
  useEffect(() => {
    void load();
  }, [load, snapshot, completed]);

  useLayoutEffect(() => {
    backButton.current?.focus({ preventScroll: true });
  }, []);

  const run: DetailRun = useCallback(
    async (kind, call, showError) => {
      busyNow.current = kind;
      setBusy(kind);
      setHeaderError(null);
      try {
        const value = await call();
        await load();
        await onChanged().catch(() => undefined);
        return { ok: true, value };
      } catch (failure) {
        await load();
        const message = messages.skills(errorCode(failure));
        if (mounted.current) (showError ?? setHeaderError)(message);
        return { ok: false };
      } finally {
        busyNow.current = null;
        if (mounted.current) setBusy(null);
      }
    },
    [load, onChanged],
  );

  const title = detail?.name ?? (failed ? t("skills.detailUnavailable") : t("skills.loading"));
  const health = detail?.contentHealth;

  return (
    <section className="skill-detail" aria-labelledby="skill-detail-title">
      <header className="skill-detail-header">
        <div>
          <p className="skill-detail-eyebrow">{t("skills.detailEyebrow")}</p>
          <h1 id="skill-detail-title" className="skill-detail-title">
            {title}
          </h1>
        </div>
        <button ref={backButton} type="button" className="button secondary" onClick={onClose}>
          <ArrowLeft {...iconDefaults} size={16} />
          {t("skills.backToLibrary")}
        </button>
      </header>
      {headerError && (
        <div className="skill-detail-error" role="alert">
          <StatusMark tone="danger" />
          <span>{headerError}</span>
          {!detail && (
            <button
              type="button"
              className="button secondary"
              disabled={loading}
              onClick={() => void load().then(() => backButton.current?.focus({ preventScroll: true }))}
            >
              {t("skills.retry")}
            </button>
          )}
        </div>
      )}
      {detail && (
        <div className="skill-detail-body" aria-busy={busy !== null || undefined}>
          <section className="skill-detail-section" aria-labelledby="skill-center-heading">
            <h2 id="skill-center-heading">{t("skills.center")}</h2>
            {detail.description ? <p>{detail.description}</p> : <p className="skill-description-hint">{t("skills.hints.noDescription")}</p>}
            <p>
              {t(health === "modified" ? "skills.centerModified" : health === "missing" ? "skills.centerMissing" : "skills.centerReady")}
            </p>
            <p className="skill-artifact">{t("skills.artifact", { hash: shortHash(detail.artifactHash) })}</p>
          </section>
          <DetailApplications
            detail={detail}
            commands={commands}
            context={context}
            busy={busy}
            reloadDetail={load}
            onChanged={onChanged}
            showHeaderError={setHeaderError}
          />
          <PendingNotices context={context} requests={pendingRequests} snapshot={snapshot ?? emptySnapshot} />
          <DetailOriginals detail={detail} commands={commands} context={context} busy={busy} run={run} />
          <DetailSource
            detail={detail}
            commands={commands}
            busy={busy}
            setBusy={(kind) => {
              busyNow.current = kind;
              setBusy(kind);
            }}
            run={run}
            reloadDetail={load}
            onChanged={onChanged}
            clearHeaderError={() => setHeaderError(null)}
            polling={sourceCheckPolling}
          />
          <DetailVersions
            detail={detail}
            busy={busy}
            run={run}
            restore={(versionId) => commands.restoreVersion(detail.id, versionId)}
          />
          <DetailRemoval
            detail={detail}
            commands={commands}
            busy={busy}
            setBusy={(kind) => {
              busyNow.current = kind;
              setBusy(kind);
            }}
            run={run}
            showHeaderError={setHeaderError}
            onRemoved={onRemoved}
          />
        </div>
      )}
    </section>
  );
}

const emptySnapshot: SkillsSnapshot = { agents: [], total: 0, skills: [], builtIns: [], storageIssues: [], leftOutAgents: [] };
