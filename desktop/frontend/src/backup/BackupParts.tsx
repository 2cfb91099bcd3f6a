// The pieces the backup and cloud dialogs share: folder picker, review of a preview, error block
// and protection choice.
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { backupApi } from "../bridge/api";
import { messages, withDetail } from "../i18n/messages";
import { ContentRecoveryList } from "./ContentRecoveryList";
import { DeviceProblemList } from "./ImportFollowUps";
import { locatorText, type BackupFolder, type BackupPreview, type Failure, type Mappings, type ProtectionKind } from "./model";

export type ChooseDirectory = (title: string) => Promise<string | null>;

export const chooseDirectory: ChooseDirectory = (title) => backupApi.chooseDirectory(title);

export function BackupFolderPicker({
  folder,
  onChange,
  disabled,
  onError,
  choose = chooseDirectory,
}: {
  folder: BackupFolder;
  onChange: (folder: BackupFolder) => void;
  disabled: boolean;
  onError: (failure: unknown) => void;
  choose?: ChooseDirectory;
}) {
  const { t } = useTranslation();
  const [choosing, setChoosing] = useState(false);
  const pick = async () => {
    setChoosing(true);
    try {
      const parent = await choose(t("backup.chooseLocation"));
      if (parent) onChange({ ...folder, parent });
    } catch (failure) {
      onError(failure);
    } finally {
      setChoosing(false);
    }
  };
  return (
    <div className="backup-folder">
      <div className="backup-location">
        <span>{folder.parent || t("backup.locationMissing")}</span>
        <button type="button" className="button secondary" disabled={choosing || disabled} onClick={() => void pick()}>
          {t("backup.chooseLocation")}
        </button>
      </div>
      <label className="backup-field">
        <span>{t("backup.folderName")}</span>
        <input
          type="text"
          value={folder.name}
          disabled={disabled}
          onChange={(event) => onChange({ ...folder, name: event.target.value })}
        />
      </label>
      <p className="form-field-help">{t("backup.folderHelp")}</p>
    </div>
  );
}

export function BackupReview({
  preview,
  mappings,
  disabled,
  onMap,
  onError,
  choose = chooseDirectory,
}: {
  preview: BackupPreview;
  mappings: Mappings;
  disabled: boolean;
  onMap: (sourceKey: string, folder: string) => void;
  onError: (failure: unknown) => void;
  choose?: ChooseDirectory;
}) {
  const { t } = useTranslation();
  const changes = preview.changes ?? [];
  const sources = preview.sources ?? [];
  const mapSource = async (sourceKey: string, name: string) => {
    try {
      const folder = await choose(t("backup.mapSource", { name }));
      if (folder) onMap(sourceKey, folder);
    } catch (failure) {
      onError(failure);
    }
  };
  return (
    <section className="backup-review">
      <DeviceProblemList problems={preview.deviceProblems} />
      <h3>{t("backup.changes")}</h3>
      <p>{t("backup.files", { count: preview.targetFiles ?? 0 })}</p>
      {changes.length === 0 ? (
        <p>{t("backup.noChanges")}</p>
      ) : (
        <ul className="backup-changes">
          {changes.map((change) => (
            <li key={`${change.kind}:${change.key}:${change.action}`}>
              {t(`backup.actions.${change.action}`)} · {t(`backup.kinds.${change.kind}`)}{" "}
              {change.afterName ?? change.beforeName ?? ""}
            </li>
          ))}
        </ul>
      )}
      {sources.length > 0 && (
        <>
          <h3>{t("backup.sources")}</h3>
          <ul className="backup-sources">
            {sources.map((source) => (
              <li key={source.sourceKey}>
                <strong>{source.name}</strong>
                <span className="backup-source-location">
                  {mappings[source.sourceKey] ?? source.suggestedLocation ?? locatorText(source.locator)}
                </span>
                {source.problemCode && <span className="backup-source-pending">{t("backup.sourcePending")}</span>}
                {source.suggestedLocation === undefined &&
                  (source.locator.type === "homeRelative" || source.locator.type === "originalAbsolute") && (
                  <button
                    type="button"
                    className="button secondary compact"
                    disabled={disabled}
                    onClick={() => void mapSource(source.sourceKey, source.name)}
                  >
                    {t("backup.chooseSourceLocation")}
                  </button>
                )}
              </li>
            ))}
          </ul>
        </>
      )}
    </section>
  );
}

export function BackupErrorBlock({ failure, message }: { failure: Failure; message?: string }) {
  const { t } = useTranslation();
  const protection = failure.protection;
  return (
    <div className="backup-feedback is-error" role="alert">
      <p>{message ?? withDetail(messages.backup(failure.code), failure)}</p>
      {failure.code === "snapshot_content_not_saved" && <ContentRecoveryList />}
      {protection?.type === "localBackup" && (
        <p>
          {t("backup.backupPreserved")} <code>{protection.destination}</code>
        </p>
      )}
      {protection?.type === "cloudVersion" && <p>{t("backup.cloudBackupPreserved")}</p>}
    </div>
  );
}

export function ProtectionChoice({
  name,
  kinds,
  labels,
  value,
  onChange,
  disabled,
  children,
}: {
  name: string;
  kinds: readonly ProtectionKind[];
  labels: Record<string, string>;
  value: ProtectionKind | null;
  onChange: (kind: ProtectionKind) => void;
  disabled: boolean;
  children?: React.ReactNode;
}) {
  const { t } = useTranslation();
  return (
    <fieldset className="backup-protection" disabled={disabled}>
      <legend>{t("backup.protection")}</legend>
      {kinds.map((kind) => (
        <label key={kind} className="backup-protection-option">
          <input type="radio" name={name} value={kind} checked={value === kind} onChange={() => onChange(kind)} />
          <span>{t(labels[kind]!)}</span>
        </label>
      ))}
      {value === "localBackup" && children}
    </fieldset>
  );
}
