// Agent folders saved when the library took their place: restore one into its agent (after a
// preview), or save it to a new folder, retried to the same folder after a failure.
import { useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { errorCode } from "../../bridge/failure";
import { messages } from "../../i18n/messages";
import { localTime, type AgentOriginalContent, type BusyKind, type DetailCommands, type DetailRun, type SkillDetail } from "./detailModel";
import { newRequestId } from "./requestStore";
import type { MatrixContext } from "./SkillMatrix";

interface Props {
  detail: SkillDetail;
  commands: DetailCommands;
  context: MatrixContext;
  busy: BusyKind | null;
  run: DetailRun;
}

interface RestoreSelection {
  original: AgentOriginalContent;
  confirmation: string;
  requestId: string;
}

interface ExportRequest {
  centerId: string;
  originalId: string;
  destination: string;
  requestId: string;
}

export function DetailOriginals({ detail, commands, context, busy, run }: Props) {
  const { t, i18n } = useTranslation();
  const heading = useRef<HTMLHeadingElement>(null);
  const [selection, setSelection] = useState<RestoreSelection | null>(null);
  const [previewing, setPreviewing] = useState<string | null>(null);
  const previewNumber = useRef(0);
  const inFlight = useRef(false);
  const [restoredAgent, setRestoredAgent] = useState<string | null>(null);
  const [exportedPath, setExportedPath] = useState<string | null>(null);
  const [sectionError, setSectionError] = useState<string | null>(null);
  const [exports, setExports] = useState<ReadonlyMap<string, ExportRequest>>(new Map());
  const [exportErrors, setExportErrors] = useState<ReadonlyMap<string, string>>(new Map());

  const originals = detail.originalContents ?? [];
  const applicationOf = (agentId: string) => detail.applications.find((entry) => entry.agent.id === agentId);
  const enabled = (agentId: string) => applicationOf(agentId)?.application.state === "enabled";
  const restoredShown = restoredAgent !== null && !enabled(restoredAgent);
  if (originals.length === 0 && !restoredShown && exportedPath === null && selection === null) return null;

  const preview = async (original: AgentOriginalContent) => {
    if (previewing !== null || inFlight.current) return;
    const number = ++previewNumber.current;
    setSelection(null);
    setRestoredAgent(null);
    setExportedPath(null);
    setSectionError(null);
    setPreviewing(original.id);
    try {
      const found = (await commands.previewAgentOriginalRestore(detail.id, original.agentId, original.id)) as {
        original?: AgentOriginalContent;
        confirmation: string;
      };
      if (number !== previewNumber.current) return;
      setSelection({ original: found.original ?? original, confirmation: found.confirmation, requestId: newRequestId() });
    } catch (failure) {
      if (number === previewNumber.current) setSectionError(messages.skills(errorCode(failure)));
    } finally {
      if (number === previewNumber.current) setPreviewing(null);
    }
  };

  const confirmRestore = async () => {
    if (!selection || inFlight.current) return;
    inFlight.current = true;
    const focusBefore = document.activeElement;
    const { original } = selection;
    const result = await run(
      "restore-original",
      () =>
        commands.restoreAgentOriginal({
          centerId: detail.id,
          agentId: original.agentId,
          originalId: original.id,
          confirmation: selection.confirmation,
          requestId: selection.requestId,
        }),
      setSectionError,
    );
    inFlight.current = false;
    if (!result.ok) return;
    setSelection(null);
    setRestoredAgent(original.agentId);
    requestAnimationFrame(() => {
      const now = document.activeElement;
      if (now === focusBefore || now === document.body || now === null) heading.current?.focus({ preventScroll: true });
    });
  };

  const saveElsewhere = async (original: AgentOriginalContent) => {
    if (busy === `export-original-${original.id}`) return;
    let request = exports.get(original.id);
    if (!request) {
      const destination = await commands.chooseOriginalDestination(`${detail.name}-original`, t("skills.exportOriginalTitle"));
      if (!destination) return;
      request = { centerId: original.centerId, originalId: original.id, destination, requestId: newRequestId() };
      const made = request;
      setExports((held) => new Map(held).set(original.id, made));
    }
    const sent = request;
    setExportErrors((held) => withoutKey(held, original.id));
    const result = await run(
      `export-original-${original.id}`,
      () => commands.exportAgentOriginal(sent),
      (message) => setExportErrors((held) => new Map(held).set(original.id, message)),
    );
    if (!result.ok) return;
    setExports((held) => withoutKey(held, original.id));
    setExportedPath(sent.destination);
    setRestoredAgent(null);
  };

  const cancelExport = (originalId: string) => {
    setExports((held) => withoutKey(held, originalId));
    setExportErrors((held) => withoutKey(held, originalId));
  };

  return (
    <section className="skill-detail-section" aria-labelledby="skill-originals-heading">
      <h2 ref={heading} id="skill-originals-heading" tabIndex={-1}>
        {t("skills.agentOriginals")}
      </h2>
      {restoredShown && <p role="status">{t("skills.originalRestored")}</p>}
      {exportedPath !== null && <p role="status">{t("skills.originalExported", { path: exportedPath })}</p>}
      {previewing !== null && <p role="status">{t("agentConflict.loading")}</p>}
      {sectionError && (
        <p className="skill-cell-error" role="alert">
          {sectionError}
        </p>
      )}
      <ul className="skill-original-list">
        {originals.map((original) => {
          const entry = applicationOf(original.agentId);
          const agentEnabled = enabled(original.agentId);
          const agentBusy = context.runner.isBusy(detail.id, original.agentId);
          const selected = selection?.original.id === original.id;
          const exportError = exportErrors.get(original.id);
          return (
            <li key={original.id} className="skill-original" data-original-id={original.id}>
              <strong>{entry ? entry.agent.displayName : t("skills.originalAgentUnavailable")}</strong>
              <span className="skill-application-path">{original.entryPath}</span>
              <span>{localTime(original.createdAt, i18n.language)}</span>
              {!agentEnabled && <p>{t("skills.originalRestoreUnavailable")}</p>}
              <div className="skill-original-actions">
                <button
                  type="button"
                  className="button secondary"
                  disabled={busy !== null || previewing !== null || agentBusy || !agentEnabled}
                  onClick={() => void preview(original)}
                >
                  {t(selected ? "skills.recheckApplication" : "skills.restoreOriginal")}
                </button>
                <button
                  type="button"
                  className="button secondary"
                  aria-describedby={`original-export-help-${original.id}`}
                  disabled={busy !== null || previewing !== null || agentBusy}
                  onClick={() => void saveElsewhere(original)}
                >
                  {t("skills.exportOriginal")}
                </button>
              </div>
              <p id={`original-export-help-${original.id}`} className="skill-help">
                {t("skills.exportOriginalHelp")}
              </p>
              {selected && (
                <div className="skill-inline-confirmation">
                  <p>{t("skills.restoreOriginalEffect")}</p>
                  <button type="button" className="button secondary" onClick={() => setSelection(null)}>
                    {t("skills.cancel")}
                  </button>
                  <button type="button" className="button danger" disabled={busy !== null} onClick={() => void confirmRestore()}>
                    {t("skills.confirmRestoreOriginal")}
                  </button>
                </div>
              )}
              {exportError && (
                <div className="skill-cell-error" role="alert">
                  <span>{exportError}</span>
                  <button type="button" className="button secondary" onClick={() => cancelExport(original.id)}>
                    {t("skills.cancel")}
                  </button>
                </div>
              )}
            </li>
          );
        })}
      </ul>
    </section>
  );
}

function withoutKey<T>(map: ReadonlyMap<string, T>, key: string): ReadonlyMap<string, T> {
  if (!map.has(key)) return map;
  const next = new Map(map);
  next.delete(key);
  return next;
}
