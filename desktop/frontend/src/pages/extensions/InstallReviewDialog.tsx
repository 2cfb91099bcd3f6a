// The review of a package before it is installed: what its manifest claims, its hash, the paths it
// may read, and the permissions to grant (none ticked at first).
import { useTranslation } from "react-i18next";
import { colon } from "../../i18n/store";
import { ModalDialog } from "../../components";
import { manifestPurpose, permissionOrder, type InstallPreview } from "./model";

interface Props {
  install: { path: string; preview: InstallPreview } | null;
  grants: string[];
  busy: boolean;
  onTick: (permission: string, ticked: boolean) => void;
  onCancel: () => void;
  onInstall: () => void;
}

export function InstallReviewDialog({ install, grants, busy, onTick, onCancel, onInstall }: Props) {
  const { t } = useTranslation();
  const manifest = install?.preview.manifest;
  const line = (key: string, value: string | null | undefined) => (
    <p className="extension-review-line">{`${t(key)}: ${value ?? "—"}`}</p>
  );
  const requested = manifest
    ? [
        ...permissionOrder.filter((permission) => manifest.permissions.includes(permission)),
        ...manifest.permissions.filter((permission) => !(permissionOrder as readonly string[]).includes(permission)),
      ]
    : [];
  const roots = manifest ? [...manifest.file_source_roots, ...manifest.history_file_roots, ...manifest.history_sqlite_roots] : [];
  return (
    <ModalDialog open={install !== null} onClose={onCancel} className="extension-install-dialog" labelledBy="extension-install-title">
      {install && manifest && (
        <>
          <div className="extension-install-body">
            <h2 id="extension-install-title">{t("extensions.installReview")}</h2>
            <p>
              <strong>{manifest.name}</strong>
              {` · v${manifest.version}`}
            </p>
            <p>{manifestPurpose(manifest)}</p>
            {line("extensions.publisher", manifest.publisher)}
            <p className="extension-review-line">{t("extensions.notVerified")}</p>
            {line("extensions.extensionId", manifest.id)}
            {line("extensions.capability", manifest.capabilities[0])}
            {manifest.provider_id ? (
              line("extensions.providerId", manifest.provider_id)
            ) : (
              <>
                {line("extensions.agentId", manifest.agent_id)}
                {line("extensions.cliProgram", manifest.cli_program)}
                {line("extensions.skillRoot", manifest.skill_root)}
              </>
            )}
            {line("extensions.packageHash", install.preview.packageHash)}
            <h3>{t("extensions.permissions")}</h3>
            <p className="extension-review-line">{`${t("extensions.readRoots")}${colon()}${roots.join(", ")}`}</p>
            <div className="extension-permissions">
              {requested.map((permission) => (
                <label key={permission} className="extension-permission">
                  <input
                    type="checkbox"
                    checked={grants.includes(permission)}
                    disabled={busy}
                    onChange={(event) => onTick(permission, event.target.checked)}
                  />
                  <span>{t(`extensions.permissionsLabel.${permission}`, { defaultValue: permission })}</span>
                </label>
              ))}
            </div>
            <p className="extension-note">{t("extensions.installAfterRestart")}</p>
          </div>
          <footer className="dialog-actions extension-install-actions">
            <button type="button" className="button secondary" onClick={onCancel}>
              {t("extensions.cancel")}
            </button>
            <button type="button" className="button primary" disabled={busy} onClick={onInstall}>
              {t("extensions.installConfirm")}
            </button>
          </footer>
        </>
      )}
    </ModalDialog>
  );
}
