// The skill's source: its state, a check followed for at most a minute (and cancelled on request),
// and the update, plain or saving the library's local changes first.
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { ConfirmationCard, RefreshCw, StatusMark, iconDefaults } from "../../components";
import { errorCode } from "../../bridge/failure";
import type { SourceConflictPreview } from "../../bridge/records.generated";
import { messages } from "../../i18n/messages";
import {
  settleFocus,
  type BusyKind,
  type ContentSourceSnapshot,
  type DetailCommands,
  type DetailRun,
  type SkillDetail,
  type SourceCheckPolling,
} from "./detailModel";

interface Props {
  detail: SkillDetail;
  commands: DetailCommands;
  busy: BusyKind | null;
  setBusy: (kind: BusyKind | null) => void;
  run: DetailRun;
  reloadDetail: () => Promise<void>;
  onChanged: () => Promise<unknown>;
  clearHeaderError: () => void;
  polling: SourceCheckPolling;
}

type ConflictState = { source: string; preview?: SourceConflictPreview; failed?: boolean };

const sourceKey = (source: ContentSourceSnapshot) => JSON.stringify(source);
const wait = (ms: number) => new Promise((done) => setTimeout(done, ms));
const failure = (code?: string) => Object.assign(new Error(code ?? "unknown"), code ? { code } : {});

export function DetailSource({ detail, commands, busy, setBusy, run, reloadDetail, onChanged, clearHeaderError, polling }: Props) {
  const { t } = useTranslation();
  const section = useRef<HTMLElement>(null);
  const heading = useRef<HTMLHeadingElement>(null);
  const checkButton = useRef<HTMLButtonElement>(null);
  const updateButton = useRef<HTMLButtonElement>(null);
  const { source } = detail;
  const conflictCase = source.reasonCode === "source_sync_conflict";
  const versionsUnavailable = detail.versions.state === "unavailable";
  const [error, setError] = useState<string | null>(null);
  const [checking, setChecking] = useState(false);
  const checkingNow = useRef(false);
  const operationId = useRef<string | null>(null);
  const [conflict, setConflict] = useState<ConflictState | null>(null);
  const [confirming, setConfirming] = useState<"plain" | "conflict" | null>(null);
  const started = useRef<HTMLElement | null>(null);
  const mounted = useRef(true);
  useEffect(
    () => () => {
      mounted.current = false;
    },
    [],
  );

  // Each load of a source with local changes asks what saving them first would affect.
  const key = sourceKey(source);
  useEffect(() => {
    if (!conflictCase) return;
    let current = true;
    commands.previewSourceConflict(detail.id).then(
      (preview) => current && setConflict({ source: key, preview }),
      () => current && setConflict({ source: key, failed: true }),
    );
    return () => {
      current = false;
    };
  }, [commands, detail, conflictCase, key]);
  const shownConflict = conflict?.source === key ? conflict : null;

  const check = async () => {
    setError(null);
    clearHeaderError();
    if (checkingNow.current) return;
    checkingNow.current = true;
    started.current = checkButton.current;
    setChecking(true);
    setBusy("check");
    let code: string | null = null;
    try {
      const result = (await commands.checkSource(detail.id)) as { operationId?: string };
      if (typeof result?.operationId !== "string") throw failure();
      operationId.current = result.operationId;
      for (let read = 1; ; read += 1) {
        const operation = await commands.getSourceOperation(result.operationId);
        if (operation?.state === "failed") throw failure(operation.diagnostics?.[0]?.code ?? "unknown");
        if (operation?.state !== "running") break;
        if (read >= polling.maxReads) throw failure();
        await wait(polling.intervalMs);
        if (!mounted.current) return;
      }
    } catch (caught) {
      code = errorCode(caught);
    } finally {
      operationId.current = null;
      checkingNow.current = false;
    }
    await reloadDetail();
    await onChanged().catch(() => undefined);
    if (!mounted.current) return;
    setChecking(false);
    setBusy(null);
    if (code !== null) setError(messages.sourceCheck(code));
    settleFocus(section.current, started.current, () => checkButton.current ?? heading.current);
  };

  const cancelCheck = async () => {
    const id = operationId.current;
    if (!id) return;
    try {
      await commands.cancelSourceCheck(id);
    } catch (caught) {
      setError(messages.sourceCheck(errorCode(caught)));
    }
  };

  const confirmUpdate = async () => {
    const kind = confirming;
    setConfirming(null);
    const confirmation = kind === "conflict" ? shownConflict?.preview?.saveCenterThenSyncConfirmation : source.confirmation;
    setError(null);
    const result = await run("sync", () => commands.syncSource(detail.id, confirmation), setError);
    if (result.ok) {
      const value = result.value as { centerSaved?: boolean; sourceSynced?: boolean } | null;
      if (value?.centerSaved === true && value.sourceSynced === false) setError(t("skills.sourceConflictPartialCompletion"));
    }
    settleFocus(section.current, started.current === updateButton.current ? updateButton.current : null, () =>
      checkButton.current ?? heading.current,
    );
  };

  const openConfirmation = (kind: "plain" | "conflict", element: HTMLElement) => {
    started.current = element;
    setConfirming(kind);
  };

  const stateLine = conflictCase ? t("skills.localChangesSavedBeforeUpdate") : t(`skills.sourceStates.${source.state}`);
  const shownError =
    error ?? (source.state === "failed" && !conflictCase ? messages.sourceCheck(source.reasonCode ?? "unknown") : null);
  const preview = shownConflict?.preview;
  const entries = preview?.affectedCenters.reduce((sum, center) => sum + (center.managedEntryPaths?.length ?? 0), 0) ?? 0;

  return (
    <section ref={section} className="skill-detail-section" aria-labelledby="skill-source-heading">
      <h2 ref={heading} id="skill-source-heading" className="skill-source-heading" tabIndex={-1}>
        {t("skills.source")}
      </h2>
      <p>{source.sourceName || t("skills.noSource")}</p>
      {/* Without a source the state would only repeat the line above. */}
      {source.state !== "no_source" && <p className="skill-source-state">{stateLine}</p>}
      {shownConflict?.failed && <p>{t("skills.sourceUpdatePreviewFailed")}</p>}
      {shownError && (
        <p className="skill-source-error" role="alert">
          <StatusMark tone="danger" />
          {shownError}
        </p>
      )}
      {!conflictCase && source.state === "update_available" && versionsUnavailable && <p>{t("skills.sourceConflictGitRequired")}</p>}
      {checking && <p role="status">{t("skills.checkingSource")}</p>}
      {preview && (
        <p>
          {t("skills.sourceConflictImpact", { centers: preview.affectedCenters.length, entries })}
          {!preview.gitAvailable && <> {t("skills.sourceConflictGitRequired")}</>}
        </p>
      )}
      <div className="skill-source-actions">
        {source.state !== "no_source" && (
          <button ref={checkButton} type="button" className="button secondary" disabled={busy !== null} onClick={() => void check()}>
            <RefreshCw {...iconDefaults} size={16} />
            {t("skills.checkSource")}
          </button>
        )}
        {checking && (
          <button type="button" className="button secondary" onClick={() => void cancelCheck()}>
            {t("skills.cancelCheck")}
          </button>
        )}
        {source.state === "update_available" && source.confirmation && (
          <button
            ref={updateButton}
            type="button"
            className="button primary"
            disabled={busy !== null || versionsUnavailable}
            onClick={(event) => openConfirmation("plain", event.currentTarget)}
          >
            {t("skills.syncSource")}
          </button>
        )}
        {preview && (
          <button
            type="button"
            className="button primary"
            disabled={busy !== null || !preview.gitAvailable}
            onClick={(event) => openConfirmation("conflict", event.currentTarget)}
          >
            {t("skills.syncSource")}
          </button>
        )}
      </div>
      <ConfirmationCard
        open={confirming !== null}
        title={t(confirming === "conflict" ? "skills.confirmConflictResolution" : "skills.confirmSync")}
        message={t(confirming === "conflict" ? "skills.saveCenterThenUseSourceConfirmMessage" : "skills.syncConfirmMessage", {
          name: detail.name,
        })}
        cancelLabel={t("skills.cancel")}
        confirmLabel={t(confirming === "conflict" ? "skills.confirmConflictResolution" : "skills.confirmSync")}
        onCancel={() => setConfirming(null)}
        onConfirm={() => void confirmUpdate()}
        returnFocus={started.current}
      />
    </section>
  );
}
