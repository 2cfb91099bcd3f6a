// Adding a local skill folder: its path, typed or chosen in the system's folder chooser, added by
// the local-directory provider. A refused folder keeps the dialog open with the reason.
import { useId, useState } from "react";
import { useTranslation } from "react-i18next";
import { Folder, ModalDialog, iconDefaults } from "../../components";
import { DialogHeader } from "./DialogHeader";
import { localFolderRefusal } from "./localFolder";
import "./localFolder.css";

interface Props {
  /** Adds the folder: null when it was added, else the refusal. */
  onSubmit: (path: string) => Promise<unknown | null>;
  /** The folder the user chose, or null when the chooser was dismissed. */
  onChoose: (title: string) => Promise<string | null>;
  onClose: () => void;
}

export function LocalFolderDialog({ onSubmit, onChoose, onClose }: Props) {
  const { t } = useTranslation();
  const titleId = useId();
  const fieldId = `local-folder-${useId().replace(/[^a-zA-Z0-9_-]/g, "")}`;
  const [path, setPath] = useState("");
  const [busy, setBusy] = useState(false);
  const [refusal, setRefusal] = useState<string | null>(null);
  const trimmed = path.trim();

  const choose = async () => {
    setBusy(true);
    try {
      const chosen = await onChoose(t("localFolder.chooseTitle"));
      if (chosen) {
        setPath(chosen);
        setRefusal(null);
      }
    } catch (failure) {
      setRefusal(localFolderRefusal(failure, trimmed));
    } finally {
      setBusy(false);
    }
  };

  const submit = async () => {
    if (busy || trimmed === "") return;
    setBusy(true);
    setRefusal(null);
    const failure = await onSubmit(trimmed);
    setBusy(false);
    if (failure === null) onClose();
    else setRefusal(localFolderRefusal(failure, trimmed));
  };

  const close = () => {
    if (!busy) onClose();
  };

  return (
    <ModalDialog open onClose={close} labelledBy={titleId} className="add-source-dialog local-folder-dialog">
      <DialogHeader titleId={titleId} title={t("localFolder.title")} help={t("localFolder.help")} closeLabel={t("localFolder.cancel")} busy={busy} onClose={close} />
      <form
        className="add-source-form"
        onSubmit={(event) => {
          event.preventDefault();
          void submit();
        }}
      >
        <div className="form-field">
          <label htmlFor={fieldId}>{t("localFolder.path")}</label>
          <div className="local-folder-path">
            <input
              id={fieldId}
              type="text"
              required
              data-modal-initial=""
              value={path}
              disabled={busy}
              spellCheck={false}
              aria-invalid={refusal !== null}
              aria-describedby={refusal !== null ? `${fieldId}-refusal` : undefined}
              onChange={(event) => {
                setPath(event.target.value);
                setRefusal(null);
              }}
            />
            <button type="button" className="button secondary local-folder-choose" disabled={busy} onClick={() => void choose()}>
              <Folder {...iconDefaults} size={16} />
              <span>{t("localFolder.choose")}</span>
            </button>
          </div>
        </div>
        {busy && trimmed !== "" && (
          <p role="status" className="add-source-status">
            {t("localFolder.adding")}
          </p>
        )}
        {refusal !== null && (
          <p role="alert" id={`${fieldId}-refusal`} className="add-source-error local-folder-refusal">
            {refusal}
          </p>
        )}
        <footer className="dialog-actions">
          <button type="button" className="button secondary" disabled={busy} onClick={close}>
            {t("localFolder.cancel")}
          </button>
          <button type="submit" className="button primary local-folder-submit" disabled={busy || trimmed === ""}>
            {t("localFolder.submit")}
          </button>
        </footer>
      </form>
    </ModalDialog>
  );
}
