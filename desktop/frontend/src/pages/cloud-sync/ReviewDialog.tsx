// Review of cloud state before it replaces local state: the current cloud state after a stopped
// synchronisation, or a retained version chosen in the history.
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { useMembership } from "../../account/MembershipProvider";
import { ownerKeyOf } from "../../account/derived";
import type { ReviewReceipt } from "../../account/types";
import { BackupErrorBlock, BackupFolderPicker, BackupReview, ProtectionChoice, type ChooseDirectory } from "../../backup/BackupParts";
import {
  folderComplete,
  normaliseFailure,
  protectionChoice,
  type BackupFolder,
  type BackupPreview,
  type Failure,
  type Mappings,
  type ProtectionKind,
} from "../../backup/model";
import { ModalDialog } from "../../components";
import { currentLanguage } from "../../i18n/store";
import { shortRevision, type HistorySelection } from "./historyModel";

interface HistoryPreview extends BackupPreview {
  accountId?: string;
  deviceId?: string;
  generation?: unknown;
  selected?: { revision: string; snapshotDigest: string; acceptedAtUnixMicros: number };
  remote?: { revision?: string };
}

const bindingMismatch = { code: "snapshot_remote_binding_mismatch" };

/** Whether a history preview belongs to the selected version of the selected account and device. */
export function previewMatches(preview: HistoryPreview, selection: HistorySelection): boolean {
  const selected = preview.selected;
  return (
    preview.accountId === selection.accountId &&
    preview.deviceId === selection.deviceId &&
    preview.generation === selection.generation &&
    selected?.revision === selection.version.revision &&
    selected?.snapshotDigest === selection.version.snapshotDigest &&
    selected?.acceptedAtUnixMicros === selection.version.acceptedAtUnixMicros
  );
}

export const microsToDate = (micros: number) => new Date(Math.floor(micros / 1000));

export function ReviewDialog({
  selection,
  onClose,
  choose,
}: {
  selection?: HistorySelection;
  onClose: () => void;
  choose?: ChooseDirectory;
}) {
  const { t } = useTranslation();
  const { model, state, api } = useMembership();
  const history = selection !== undefined;
  const prefix = history ? "account.history" : "account.review";
  const [mappings, setMappings] = useState<Mappings>({});
  const [preview, setPreview] = useState<HistoryPreview | null>(null);
  const [loading, setLoading] = useState(false);
  const [submitting, setSubmitting] = useState(false);
  const [error, setError] = useState<Failure | null>(null);
  const [acknowledged, setAcknowledged] = useState<string | null>(null);
  const [protection, setProtection] = useState<ProtectionKind | null>(null);
  const [folder, setFolder] = useState<BackupFolder>({
    parent: "",
    name: history ? "Before-history-restore" : "Before-cloud-restore",
  });
  const sequence = useRef(0);
  const writing = useRef(false);
  const alive = useRef(true);

  const runPreview = async (withMappings: Mappings) => {
    if (writing.current) return;
    const mine = ++sequence.current;
    setLoading(true);
    setPreview(null);
    setError(null);
    setMappings(withMappings);
    try {
      const answer = (await (history
        ? api.previewHistory(selection.version.revision, withMappings)
        : api.previewSync(withMappings))) as HistoryPreview;
      if (history && !previewMatches(answer, selection)) throw bindingMismatch;
      if (alive.current && mine === sequence.current) setPreview(answer);
    } catch (failure) {
      if (alive.current && mine === sequence.current) setError(normaliseFailure(failure));
    } finally {
      if (alive.current && mine === sequence.current) setLoading(false);
    }
  };

  useEffect(() => {
    alive.current = true;
    void runPreview({});
    return () => {
      alive.current = false;
    };
  }, []);

  const confirmation = preview?.confirmation;
  const ready =
    confirmation !== undefined &&
    acknowledged === confirmation &&
    protection !== null &&
    (protection !== "localBackup" || folderComplete(folder));

  const submit = async () => {
    if (!preview || loading || writing.current || !ready) return;
    writing.current = true;
    setSubmitting(true);
    setError(null);
    const request = { confirmation, mappings, protection: protectionChoice(protection!, folder) };
    try {
      const result = (await (history
        ? api.restoreHistory(selection.version.revision, request)
        : api.restoreSync(request))) as ReviewReceipt;
      writing.current = false;
      model.restored(result, ownerKeyOf(state.view), history ? "historyRestored" : undefined);
      onClose();
    } catch (failure) {
      writing.current = false;
      if (!alive.current) return;
      setError(normaliseFailure(failure));
      if (history) setPreview(null);
    } finally {
      if (alive.current) setSubmitting(false);
    }
  };

  const showError = (failure: unknown) => setError(normaliseFailure(failure));
  const language = currentLanguage();
  const historyMessage = (failure: Failure) => {
    if (!history || failure.code !== "snapshot_publication_pending") return undefined;
    const progress = failure.historyRestore;
    const detail = progress?.accepted
      ? "account.history.acceptedPending"
      : progress?.candidate
        ? "account.history.candidatePending"
        : "account.history.reviewAgain";
    return `${t("account.history.incomplete")} ${t(detail)}`;
  };

  return (
    <ModalDialog
      open
      onClose={() => !writing.current && onClose()}
      labelledBy="cloud-review-title"
      describedBy="cloud-review-help"
      className="backup-dialog cloud-review-dialog"
    >
      <h2 id="cloud-review-title">{t(`${prefix}.title`)}</h2>
      <p id="cloud-review-help">{t(`${prefix}.help`)}</p>
      {loading && <p role="status">{t("account.review.loading")}</p>}
      {preview && (
        <>
          {history && (
            <div className="sync-history-selection">
              <p>
                {t("account.history.selected")} {microsToDate(selection.version.acceptedAtUnixMicros).toLocaleString(language)}{" "}
                <code title={selection.version.revision}>{shortRevision(selection.version.revision)}</code>
              </p>
              <p>
                {t("account.history.cloud")} <code title={preview.remote?.revision}>{shortRevision(preview.remote?.revision ?? "")}</code>
              </p>
            </div>
          )}
          <BackupReview
            preview={preview}
            mappings={mappings}
            disabled={submitting || loading}
            onMap={(key, path) => void runPreview({ ...mappings, [key]: path })}
            onError={showError}
            choose={choose}
          />
        </>
      )}
      {preview && (
        <ProtectionChoice
          name="cloud-restore-protection"
          kinds={["cloudVersion", "localBackup", "directOverwrite"]}
          labels={{
            cloudVersion: "account.review.cloudProtection",
            localBackup: "backup.localBackup",
            directOverwrite: "backup.directOverwrite",
          }}
          value={protection}
          onChange={setProtection}
          disabled={submitting || loading}
        >
          <BackupFolderPicker folder={folder} onChange={setFolder} disabled={submitting || loading} onError={showError} choose={choose} />
        </ProtectionChoice>
      )}
      {preview && (
        <label className="cloud-review-acknowledge">
          <input
            type="checkbox"
            checked={confirmation !== undefined && acknowledged === confirmation}
            disabled={submitting || loading || confirmation === undefined}
            onChange={(event) => setAcknowledged(event.target.checked ? (confirmation ?? null) : null)}
          />
          <span>{t(`${prefix}.acknowledge`)}</span>
        </label>
      )}
      {error && <BackupErrorBlock failure={error} message={historyMessage(error)} />}
      {submitting && <p role="status">{t(`${prefix}.restoring`)}</p>}
      <div className="dialog-actions">
        <button
          type="button"
          className="button secondary"
          disabled={submitting || loading}
          onClick={() => {
            setAcknowledged(null);
            void runPreview(mappings);
          }}
        >
          {t("account.review.refresh")}
        </button>
        <button type="button" className="button secondary" disabled={submitting} onClick={onClose}>
          {t(history ? "account.history.back" : "backup.cancel")}
        </button>
        <button type="button" className="button primary" disabled={!ready || submitting || loading} onClick={() => void submit()}>
          {t(`${prefix}.restore`)}
        </button>
      </div>
    </ModalDialog>
  );
}
