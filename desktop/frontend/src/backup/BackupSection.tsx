// The Settings page's backup section: export the library into a new folder, or import one after
// reviewing what it changes and choosing how to protect the current local state.
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { backupApi } from "../bridge/api";
import { ContentSurface, ModalDialog } from "../components";
import { BackupErrorBlock, BackupFolderPicker, BackupReview, ProtectionChoice, chooseDirectory, type ChooseDirectory } from "./BackupParts";
import { SourceRescanNotice, type SourceRescan } from "./ImportFollowUps";
import {
  folderComplete,
  normaliseFailure,
  protectionChoice,
  type BackupFolder,
  type BackupPreview,
  type Failure,
  type Mappings,
  type ProtectionKind,
} from "./model";
import "./backup.css";

export type BackupApi = Pick<typeof backupApi, "export" | "preview" | "import">;

export const exportedNoticeMillis = 6_000;

export function BackupSection({ api = backupApi, choose = chooseDirectory }: { api?: BackupApi; choose?: ChooseDirectory }) {
  const { t } = useTranslation();
  const [dialog, setDialog] = useState<"export" | "import" | null>(null);
  const [exported, setExported] = useState(false);
  const exportButton = useRef<HTMLButtonElement>(null);
  const importButton = useRef<HTMLButtonElement>(null);

  useEffect(() => {
    if (!exported) return;
    const timer = setTimeout(() => setExported(false), exportedNoticeMillis);
    return () => clearTimeout(timer);
  }, [exported]);

  const open = (which: "export" | "import") => {
    setExported(false);
    setDialog(which);
  };

  return (
    <section className="settings-section" aria-labelledby="backup-section-title">
      <h2 id="backup-section-title">{t("backup.title")}</h2>
      <ContentSurface className="backup-section">
        <p>{t("backup.scope")}</p>
        <div className="backup-actions">
          <button ref={exportButton} type="button" className="button secondary" onClick={() => open("export")}>
            {t("backup.export")}
          </button>
          <button ref={importButton} type="button" className="button secondary" onClick={() => open("import")}>
            {t("backup.import")}
          </button>
        </div>
        {exported && <p role="status">{t("backup.exported")}</p>}
      </ContentSurface>
      {dialog === "export" && (
        <ExportDialog
          api={api}
          choose={choose}
          returnFocus={exportButton.current}
          onClose={() => setDialog(null)}
          onExported={() => {
            setDialog(null);
            setExported(true);
          }}
        />
      )}
      {dialog === "import" && (
        <ImportDialog api={api} choose={choose} returnFocus={importButton.current} onClose={() => setDialog(null)} />
      )}
    </section>
  );
}

function ExportDialog({
  api,
  choose,
  returnFocus,
  onClose,
  onExported,
}: {
  api: BackupApi;
  choose: ChooseDirectory;
  returnFocus: HTMLElement | null;
  onClose: () => void;
  onExported: () => void;
}) {
  const { t } = useTranslation();
  const [folder, setFolder] = useState<BackupFolder>({ parent: "", name: "Orvane-backup" });
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<Failure | null>(null);
  const alive = useRef(true);
  useEffect(
    () => () => {
      alive.current = false;
    },
    [],
  );

  const save = async () => {
    if (saving || !folderComplete(folder)) return;
    setSaving(true);
    setError(null);
    try {
      await api.export(folder);
      if (alive.current) onExported();
    } catch (failure) {
      if (alive.current) setError(normaliseFailure(failure));
    } finally {
      if (alive.current) setSaving(false);
    }
  };

  return (
    <ModalDialog
      open
      onClose={() => !saving && onClose()}
      returnFocus={returnFocus}
      labelledBy="backup-export-title"
      describedBy="backup-export-help"
      className="backup-dialog"
    >
      <h2 id="backup-export-title">{t("backup.export")}</h2>
      <p id="backup-export-help">{t("backup.scope")}</p>
      <BackupFolderPicker folder={folder} onChange={setFolder} disabled={saving} onError={(f) => setError(normaliseFailure(f))} choose={choose} />
      {error && <BackupErrorBlock failure={error} />}
      {saving && <p role="status">{t("backup.exporting")}</p>}
      <div className="dialog-actions">
        <button type="button" className="button secondary" disabled={saving} onClick={onClose}>
          {t("backup.cancel")}
        </button>
        <button type="button" className="button primary" disabled={saving || !folderComplete(folder)} onClick={() => void save()}>
          {t("backup.export")}
        </button>
      </div>
    </ModalDialog>
  );
}

interface ImportResult {
  cleanupPending?: boolean;
  deviceProblems?: { agentId: string; objectKey: string }[];
  protection?: { type: string; destination?: string } | null;
  sourceProblems?: unknown[];
  presentationProblem?: string | null;
  sourceRescan?: SourceRescan | null;
}

export function importNeedsAttention(result: ImportResult): boolean {
  return (
    result.cleanupPending === true ||
    (result.deviceProblems?.length ?? 0) > 0 ||
    (result.sourceProblems?.length ?? 0) > 0 ||
    (result.sourceRescan?.required?.length ?? 0) > 0 ||
    (result.presentationProblem !== undefined && result.presentationProblem !== null)
  );
}

function ImportDialog({
  api,
  choose,
  returnFocus,
  onClose,
}: {
  api: BackupApi;
  choose: ChooseDirectory;
  returnFocus: HTMLElement | null;
  onClose: () => void;
}) {
  const { t } = useTranslation();
  const [source, setSource] = useState<string | null>(null);
  const [mappings, setMappings] = useState<Mappings>({});
  const [preview, setPreview] = useState<BackupPreview | null>(null);
  const [current, setCurrent] = useState(false);
  const [previewing, setPreviewing] = useState(false);
  const [importing, setImporting] = useState(false);
  const [choosingBackup, setChoosingBackup] = useState(false);
  const [error, setError] = useState<Failure | null>(null);
  const [result, setResult] = useState<ImportResult | null>(null);
  const [protection, setProtection] = useState<ProtectionKind | null>(null);
  const [folder, setFolder] = useState<BackupFolder>({ parent: "", name: "Orvane-before-import" });
  const sequence = useRef(0);
  const alive = useRef(true);
  const writing = useRef(false);
  useEffect(
    () => () => {
      alive.current = false;
    },
    [],
  );

  const runPreview = async (from: string | null, withMappings: Mappings) => {
    if (!from || writing.current) return;
    const mine = ++sequence.current;
    setPreviewing(true);
    setCurrent(false);
    setError(null);
    try {
      const answer = (await api.preview(from, withMappings)) as BackupPreview;
      if (!alive.current || mine !== sequence.current) return;
      setPreview(answer);
      setCurrent(true);
    } catch (failure) {
      if (alive.current && mine === sequence.current) setError(normaliseFailure(failure));
    } finally {
      if (alive.current && mine === sequence.current) setPreviewing(false);
    }
  };

  const chooseBackup = async () => {
    if (writing.current) return;
    setChoosingBackup(true);
    try {
      const chosen = await choose(t("backup.chooseBackup"));
      if (!alive.current || !chosen) return;
      setSource(chosen);
      setMappings({});
      setPreview(null);
      setResult(null);
      void runPreview(chosen, {});
    } catch (failure) {
      if (alive.current) setError(normaliseFailure(failure));
    } finally {
      if (alive.current) setChoosingBackup(false);
    }
  };

  const map = (sourceKey: string, path: string) => {
    if (writing.current) return;
    sequence.current += 1;
    setPreviewing(false);
    setMappings((previous) => ({ ...previous, [sourceKey]: path }));
    setCurrent(false);
  };

  const ready =
    current && preview !== null && !importing && protection !== null && (protection !== "localBackup" || folderComplete(folder));

  const runImport = async () => {
    if (writing.current || !ready || !source || !preview) return;
    writing.current = true;
    setImporting(true);
    setError(null);
    try {
      const answer = (await api.import({
        source,
        mappings,
        confirmation: preview.confirmation,
        protection: protectionChoice(protection!, folder),
      })) as ImportResult;
      if (alive.current) setResult(answer ?? {});
    } catch (failure) {
      if (!alive.current) return;
      const normal = normaliseFailure(failure);
      setError(normal);
      if (normal.code === "confirmation_required" || normal.code === "snapshot_import_stale") setCurrent(false);
    } finally {
      writing.current = false;
      if (alive.current) setImporting(false);
    }
  };

  const showError = (failure: unknown) => setError(normaliseFailure(failure));

  return (
    <ModalDialog
      open
      onClose={() => !writing.current && onClose()}
      returnFocus={returnFocus}
      labelledBy="backup-import-title"
      describedBy="backup-import-help"
      className="backup-dialog"
    >
      <h2 id="backup-import-title">{t("backup.import")}</h2>
      <p id="backup-import-help">{t("backup.importHelp")}</p>
      {result ? (
        <>
          <ImportResultView result={result} />
          <div className="dialog-actions">
            <button type="button" className="button primary" onClick={onClose}>
              {t("backup.done")}
            </button>
          </div>
        </>
      ) : (
        <>
          <div className="backup-source">
            <div className="backup-location">
              <span>{source ?? t("backup.sourceMissing")}</span>
              <button
                type="button"
                className="button secondary"
                data-modal-initial=""
                disabled={previewing || importing || choosingBackup}
                onClick={() => void chooseBackup()}
              >
                {t("backup.chooseBackup")}
              </button>
            </div>
            {previewing && <p role="status">{t("backup.previewing")}</p>}
            {preview && <BackupReview preview={preview} mappings={mappings} disabled={importing} onMap={map} onError={showError} choose={choose} />}
            {source && !current && !previewing && (
              <div className="backup-preview-required">
                <p>{t("backup.previewRequired")}</p>
                <button type="button" className="button secondary" disabled={importing} onClick={() => void runPreview(source, mappings)}>
                  {t("backup.refreshPreview")}
                </button>
              </div>
            )}
          </div>
          {preview && (
            <ProtectionChoice
              name="backup-protection"
              kinds={["localBackup", "directOverwrite"]}
              labels={{ localBackup: "backup.localBackup", directOverwrite: "backup.directOverwrite" }}
              value={protection}
              onChange={setProtection}
              disabled={importing}
            >
              <BackupFolderPicker folder={folder} onChange={setFolder} disabled={importing} onError={showError} choose={choose} />
            </ProtectionChoice>
          )}
          {error && <BackupErrorBlock failure={error} />}
          {importing && <p role="status">{t("backup.importing")}</p>}
          <div className="dialog-actions">
            <button type="button" className="button secondary" disabled={importing} onClick={onClose}>
              {t("backup.cancel")}
            </button>
            <button type="button" className="button primary" disabled={!ready} onClick={() => void runImport()}>
              {t("backup.confirmImport")}
            </button>
          </div>
        </>
      )}
    </ModalDialog>
  );
}

function ImportResultView({ result }: { result: ImportResult }) {
  const { t } = useTranslation();
  const protection = result.protection;
  return (
    <div className="backup-feedback" role="status">
      <p>{t(importNeedsAttention(result) ? "backup.importNeedsAttention" : "backup.imported")}</p>
      {protection?.type === "localBackup" && (
        <p>
          {t("backup.backupPreserved")} <code>{protection.destination}</code>
        </p>
      )}
      {protection?.type === "cloudVersion" && <p>{t("backup.cloudBackupPreserved")}</p>}
      {(result.deviceProblems ?? []).map((problem) => (
        <p key={`${problem.agentId}:${problem.objectKey}`}>
          {t("backup.devicePending", { name: problem.objectKey, agent: problem.agentId })}
        </p>
      ))}
      {(result.sourceProblems?.length ?? 0) > 0 && <p>{t("backup.sourcesPending", { count: result.sourceProblems!.length })}</p>}
      <SourceRescanNotice rescan={result.sourceRescan} />
      {result.cleanupPending && <p>{t("backup.cleanupPending")}</p>}
      {result.presentationProblem && <p>{t("backup.presentationPending")}</p>}
    </div>
  );
}
