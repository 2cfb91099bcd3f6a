// The repository's read-only address dialog and its description dialog (generate with an agent,
// edit, confirm and save).
import { useEffect, useId, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { ModalDialog, X, iconDefaults } from "../../components";
import { errorCode } from "../../bridge/failure";
import { messages } from "../../i18n/messages";
import { usePageApis } from "../../shell/pageApis";
import type { DisplaySource } from "./displayList";
import type { Provider } from "./providers";
import {
  canConfirmDescription,
  generationError,
  isSettled,
  planDescriptionSave,
  readDescriptionOperation,
  readOverlay,
  type DescriptionOperation,
  type DescriptionOverlay,
} from "./repositoryDescription";
import { useAgentChoice } from "./agentChoice";
import { DialogHeader } from "./DialogHeader";

export interface RepositoryDialogRequest {
  source: DisplaySource;
  kind: "generate" | "edit" | "address";
}

interface Props {
  request: RepositoryDialogRequest;
  provider: Provider | undefined;
  overlay: unknown;
  onReload: () => Promise<unknown>;
  onClose: () => void;
}

export function RepositoryDialogs({ request, overlay, onReload, onClose }: Props) {
  if (request.kind === "address") return <AddressDialog source={request.source} onClose={onClose} />;
  return <DescriptionDialog request={request} initialOverlay={readOverlay(overlay)} onReload={onReload} onClose={onClose} />;
}

function AddressDialog({ source, onClose }: { source: DisplaySource; onClose: () => void }) {
  const { t } = useTranslation();
  const titleId = useId();
  return (
    <ModalDialog open onClose={onClose} labelledBy={titleId} className="repository-address-dialog">
      <header className="dialog-header">
        <h2 id={titleId}>{t("discovery.viewRepositoryAddress")}</h2>
        <button type="button" className="button secondary icon-button" aria-label={t("discovery.close")} onClick={onClose}>
          <X {...iconDefaults} size={16} />
        </button>
      </header>
      <input className="repository-address" readOnly aria-labelledby={titleId} value={source.rawLocator} />
      <footer className="dialog-actions">
        <button type="button" className="button secondary" onClick={onClose}>
          {t("discovery.close")}
        </button>
      </footer>
    </ModalDialog>
  );
}

const pollInterval = 1000;

function DescriptionDialog({
  request,
  initialOverlay,
  onReload,
  onClose,
}: {
  request: RepositoryDialogRequest;
  initialOverlay: DescriptionOverlay | null;
  onReload: () => Promise<unknown>;
  onClose: () => void;
}) {
  const { t } = useTranslation();
  const discovery = usePageApis().discovery;
  const titleId = useId();
  const sourceId = request.source.members[0]!.id;
  const agents = useAgentChoice();
  const [overlay, setOverlay] = useState(initialOverlay);
  const [text, setText] = useState(initialOverlay?.draftText ?? initialOverlay?.confirmedText ?? "");
  const [dirty, setDirty] = useState(false);
  const [generating, setGenerating] = useState(false);
  const [cancelling, setCancelling] = useState(false);
  const [saving, setSaving] = useState(false);
  const [operationId, setOperationId] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const open = useRef(true);
  const polling = useRef(false);
  useEffect(
    () => () => {
      open.current = false;
    },
    [],
  );

  const settle = async (operation: DescriptionOperation) => {
    const code = generationError(operation);
    if (code === null) {
      try {
        const snapshot = await discovery.getSnapshot();
        const found = readOverlay(snapshot.sourceDescriptions.find((entry) => readOverlay(entry)?.itemId === sourceId));
        if (!open.current) return;
        if (found?.draftText === undefined) setError("unknown");
        else {
          setOverlay(found);
          setText(found.draftText);
          setDirty(false);
          void onReload();
        }
      } catch (failure) {
        if (open.current) setError(errorCode(failure));
      }
    } else if (open.current) setError(code);
    if (!open.current) return;
    setGenerating(false);
    setCancelling(false);
    setOperationId(null);
  };

  const poll = async (id: string) => {
    if (polling.current || !open.current) return;
    polling.current = true;
    try {
      const operation = readDescriptionOperation(await discovery.getSourceDescriptionOperation(id));
      if (operation && isSettled(operation) && open.current) await settle(operation);
    } catch (failure) {
      if (open.current) setError(errorCode(failure));
    } finally {
      polling.current = false;
    }
  };

  // Follow a running generation: at once, then every second, and on each event naming it.
  useEffect(() => {
    if (!operationId) return;
    void poll(operationId);
    const timer = window.setInterval(() => void poll(operationId), pollInterval);
    const release = discovery.onTranslationInvalidated((payload) => {
      if (typeof payload === "object" && payload !== null && (payload as { operationId?: unknown }).operationId === operationId) {
        void poll(operationId);
      }
    });
    release.catch(() => undefined);
    return () => {
      window.clearInterval(timer);
      void release.then((r) => r()).catch(() => undefined);
    };
  }, [operationId]);

  const generate = async () => {
    if (!agents.selected || generating) return;
    setError(null);
    setGenerating(true);
    const id = crypto.randomUUID();
    try {
      const operation = readDescriptionOperation(
        await discovery.startSourceDescription(id, sourceId, agents.language, agents.selected),
      );
      if (!open.current) return;
      if (operation && isSettled(operation)) await settle(operation);
      else setOperationId(id);
    } catch (failure) {
      if (!open.current) return;
      setError(errorCode(failure));
      setGenerating(false);
    }
  };

  const cancelGeneration = async () => {
    if (!operationId) return;
    setCancelling(true);
    try {
      await discovery.cancelSourceDescription(operationId);
    } catch (failure) {
      if (!open.current) return;
      setError(errorCode(failure));
      setCancelling(false);
    }
  };

  const confirm = async () => {
    const plan = planDescriptionSave(overlay, text, dirty, agents.language);
    if ("error" in plan) {
      setError(plan.error);
      return;
    }
    setSaving(true);
    setError(null);
    try {
      let current = overlay;
      if (plan.saveDraft) {
        current = readOverlay(
          await discovery.saveSourceDescriptionDraft(sourceId, text, agents.language, overlay?.revision ?? null),
        );
      }
      await discovery.confirmSourceDescription(sourceId, current?.revision ?? null);
      await onReload();
      if (open.current) onClose();
    } catch (failure) {
      if (open.current) setError(errorCode(failure));
    } finally {
      if (open.current) setSaving(false);
    }
  };

  const close = () => {
    if (!saving) onClose();
  };
  const working = generating || saving;
  const selectedAgent = agents.list.find((agent) => agent.agentId === agents.selected);
  const generateDisabled = !selectedAgent?.available || saving || request.source.status === "failed";

  return (
    <ModalDialog open onClose={close} labelledBy={titleId} className="repository-description-dialog">
      <DialogHeader
        titleId={titleId}
        title={t("discovery.repositoryDescription.title")}
        help={request.source.displayName}
        closeLabel={t("discovery.close")}
        busy={saving}
        onClose={close}
      />
      <p className="muted">{t("discovery.repositoryDescription.help")}</p>
      <div className="repository-generation-controls">
        <label>
          <span>{t("discovery.repositoryDescription.agent")}</span>
          <select value={agents.selected ?? ""} disabled={working} onChange={(event) => agents.select(event.target.value || null)}>
            {!agents.list.some((agent) => agent.available) && <option value="">{t("discovery.repositoryDescription.noAgent")}</option>}
            {agents.list.map((agent) => (
              <option key={agent.agentId} value={agent.agentId} disabled={!agent.available}>
                {agent.displayName}
              </option>
            ))}
          </select>
        </label>
        <label>
          <span>{t("discovery.repositoryDescription.language")}</span>
          <select value={agents.language} disabled={working} onChange={(event) => agents.setLanguage(event.target.value)}>
            <option value="zh-CN">中文</option>
            <option value="en">English</option>
          </select>
        </label>
        {generating ? (
          <button type="button" className="button secondary" disabled={!operationId || cancelling} onClick={() => void cancelGeneration()}>
            {cancelling ? t("discovery.cancelling") : t("discovery.repositoryDescription.cancelGeneration")}
          </button>
        ) : (
          <button type="button" className="button secondary" disabled={generateDisabled} onClick={() => void generate()}>
            {t("discovery.repositoryDescription.generate")}
          </button>
        )}
      </div>
      <label className="form-field">
        <span>{t("discovery.repositoryDescription.text")}</span>
        <textarea
          rows={5}
          value={text}
          disabled={working}
          {...(request.kind === "edit" ? { "data-modal-initial": "" } : {})}
          onChange={(event) => {
            setText(event.target.value);
            setDirty(true);
            setError(null);
          }}
        />
      </label>
      {generating && <p role="status">{t("discovery.repositoryDescription.generating")}</p>}
      {overlay?.stale && !dirty && <p role="status">{t("discovery.repositoryDescription.stale")}</p>}
      {error && (
        <p role="alert" className="form-field-error">
          {messages.repositoryDescription(error)}
        </p>
      )}
      <footer className="dialog-actions">
        <button type="button" className="button secondary" disabled={saving} onClick={close}>
          {t("discovery.cancel")}
        </button>
        <button
          type="button"
          className="button primary"
          disabled={!canConfirmDescription(overlay, text, dirty, working)}
          onClick={() => void confirm()}
        >
          {t("discovery.repositoryDescription.confirm")}
        </button>
      </footer>
    </ModalDialog>
  );
}
