// Asks before a subagent is deleted. Each opening previews the deletion with a new request, which
// names the agents it will be uninstalled from; confirming sends that request.
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { ModalDialog, TriangleAlert, iconDefaults } from "../../components";
import { messages } from "../../i18n/messages";
import { agentName, newRequest, subagentErrorCode, type SubagentRequest, type SubagentView, type SubagentsSnapshot } from "./model";
import type { SubagentRequestTracker } from "./requestTracker";

interface Props {
  view: SubagentView;
  snapshot: SubagentsSnapshot;
  tracker: Pick<SubagentRequestTracker, "preview" | "command">;
  onClose: () => void;
  onDeleted: () => void;
}

export function DeleteDialog({ view, snapshot, tracker, onClose, onDeleted }: Props) {
  const { t } = useTranslation();
  const [request, setRequest] = useState<SubagentRequest | undefined>(undefined);
  const [previewNames, setPreviewNames] = useState<string[] | undefined>(undefined);
  const [error, setError] = useState<string | undefined>(undefined);
  const [sending, setSending] = useState(false);
  const sendingRef = useRef(false);
  const open = useRef(true);

  useEffect(() => {
    open.current = true;
    const made = newRequest({ kind: "delete", subagentId: view.subagent.id, revision: view.subagent.revision });
    tracker.preview(made).then(
      (preview) => {
        if (!open.current) return;
        setPreviewNames((preview.agents ?? []).map((entry) => entry.agent.displayName));
        setRequest({ ...made, confirmation: preview.confirmation });
      },
      (failure) => {
        if (open.current) setError(subagentErrorCode(failure));
      },
    );
    return () => {
      open.current = false;
    };
    // One preview per opening: the dialog is mounted anew each time it shows.
  }, []);

  const names = previewNames ?? view.agentIds.map((id) => agentName(snapshot, id));
  const confirm = async () => {
    if (!request || sendingRef.current) return;
    sendingRef.current = true;
    setSending(true);
    setError(undefined);
    try {
      const result = await tracker.command(request);
      if (!open.current) return;
      if (result.state === "completed") onDeleted();
      else setError("subagent_state_incomplete");
    } catch (failure) {
      if (open.current) setError(subagentErrorCode(failure));
    } finally {
      sendingRef.current = false;
      if (open.current) setSending(false);
    }
  };
  const close = () => {
    if (!sendingRef.current) onClose();
  };

  return (
    <ModalDialog open onClose={close} role="alertdialog" className="subagent-dialog" labelledBy="subagent-delete-title">
      <div className="subagent-dialog-title">
        <TriangleAlert {...iconDefaults} size={20} />
        <h2 id="subagent-delete-title">{t("subagents.deleteTitle", { name: view.subagent.name })}</h2>
      </div>
      {names.length > 0 && <p>{t("subagents.restoreAgents", { names: names.join(", ") })}</p>}
      <p>{t("subagents.deleteHelp")}</p>
      {error && (
        <p className="app-error" role="alert">
          {messages.subagents(error)}
        </p>
      )}
      <footer className="dialog-actions">
        <button type="button" className="button secondary" disabled={sending} onClick={close}>
          {t("subagents.cancel")}
        </button>
        <button type="button" className="button danger" disabled={!request || sending} onClick={() => void confirm()}>
          {t(names.length > 0 ? "subagents.deleteActive" : "subagents.delete")}
        </button>
      </footer>
    </ModalDialog>
  );
}
