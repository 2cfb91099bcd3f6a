// Resolving the conflicts a synchronisation reported, decision by decision: every decision is
// sent with all earlier ones, and the merged state is applied after its effects were acknowledged.
import { useEffect, useRef, useState } from "react";
import { colon } from "../../i18n/store";
import { useTranslation } from "react-i18next";
import { useMembership } from "../../account/MembershipProvider";
import { ownerKeyOf } from "../../account/derived";
import type { ReviewReceipt } from "../../account/types";
import { BackupErrorBlock, BackupReview, type ChooseDirectory } from "../../backup/BackupParts";
import { normaliseFailure, type BackupPreview, type Failure, type Mappings } from "../../backup/model";
import { ModalDialog } from "../../components";
import {
  editorText,
  editsAsJson,
  isContentPath,
  parseEdited,
  relatedStart,
  sameConflict,
  type ConflictChoice,
  type ConflictLocation,
  type ConflictPreview,
  type ConflictValue,
  type ConflictView,
  type RelatedLocation,
  type Resolution,
} from "./conflictModel";

export function ConflictDialog({ onClose, choose }: { onClose: () => void; choose?: ChooseDirectory }) {
  const { t } = useTranslation();
  const { model, state, api } = useMembership();
  const [resolutions, setResolutions] = useState<Resolution[]>([]);
  const [mappings, setMappings] = useState<Mappings>({});
  const [preview, setPreview] = useState<ConflictPreview | null>(null);
  const [loading, setLoading] = useState(false);
  const [submitting, setSubmitting] = useState(false);
  const [error, setError] = useState<Failure | null>(null);
  const [acknowledged, setAcknowledged] = useState<string | null>(null);
  const sequence = useRef(0);
  const writing = useRef(false);
  const alive = useRef(true);

  const runPreview = async (nextResolutions: Resolution[], nextMappings: Mappings) => {
    if (writing.current) return;
    const mine = ++sequence.current;
    setLoading(true);
    setPreview(null);
    setError(null);
    setResolutions(nextResolutions);
    setMappings(nextMappings);
    try {
      const answer = (await api.previewConflicts(nextResolutions, nextMappings)) as ConflictPreview;
      if (alive.current && mine === sequence.current) setPreview(answer);
    } catch (failure) {
      if (alive.current && mine === sequence.current) setError(normaliseFailure(failure));
    } finally {
      if (alive.current && mine === sequence.current) setLoading(false);
    }
  };

  useEffect(() => {
    alive.current = true;
    void runPreview([], {});
    return () => {
      alive.current = false;
    };
  }, []);

  const decide = (conflict: ConflictLocation, choice: ConflictChoice) =>
    void runPreview([...resolutions, { conflict, choice }], mappings);

  const confirmation = preview?.confirmation;
  const canApply = confirmation !== undefined && acknowledged === confirmation && !loading && !writing.current;

  const apply = async () => {
    if (!canApply) return;
    writing.current = true;
    setSubmitting(true);
    setError(null);
    try {
      const result = (await api.resolveConflicts({ confirmation, resolutions, mappings })) as ReviewReceipt;
      writing.current = false;
      model.restored(result, ownerKeyOf(state.view), "conflictsResolved");
      onClose();
    } catch (failure) {
      writing.current = false;
      if (!alive.current) return;
      setPreview(null);
      setError(normaliseFailure(failure));
    } finally {
      if (alive.current) setSubmitting(false);
    }
  };

  const busy = loading || submitting;
  const impact = preview?.impact ?? null;

  return (
    <ModalDialog
      open
      onClose={() => !writing.current && onClose()}
      labelledBy="sync-conflicts-title"
      describedBy="sync-conflicts-help"
      className="backup-dialog sync-conflicts-dialog"
    >
      <h2 id="sync-conflicts-title">{t("account.conflicts.title")}</h2>
      <p id="sync-conflicts-help">{t("account.conflicts.help")}</p>
      {loading && <p role="status">{t("account.conflicts.loading")}</p>}
      {resolutions.length > 0 && (
        <section className="sync-conflict-decisions">
          <h3>{t("account.conflicts.decisions")}</h3>
          <ol>
            {resolutions.map((resolution, index) => {
              const final = preview?.decisions?.find((decision) => sameConflict(decision.conflict, resolution.conflict));
              return (
                <li key={index}>
                  <details className="sync-conflict-decision">
                    <summary>
                      {resolution.conflict.path} {resolution.conflict.pointer} · {t(`account.conflicts.choiceTypes.${resolution.choice.type}`)}
                    </summary>
                    <pre>{JSON.stringify(resolution.choice, null, 2)}</pre>
                  </details>
                  {final && (
                    <div className="sync-conflict-final">
                      <span>{t("account.conflicts.finalValue")}</span>
                      <ValueView value={final.value} />
                      {(final.related ?? []).map((related) => (
                        <div key={`${related.location.path}${related.location.pointer}`}>
                          <code>
                            {related.location.path} {related.location.pointer}
                          </code>
                          <ValueView value={related.value} />
                        </div>
                      ))}
                    </div>
                  )}
                  <button type="button" className="button secondary compact" disabled={busy} onClick={() => void runPreview(resolutions.slice(0, index), mappings)}>
                    {t("account.conflicts.undoFollowing")}
                  </button>
                </li>
              );
            })}
          </ol>
        </section>
      )}
      {(preview?.conflicts ?? []).map((conflict) => (
        <ConflictCard
          key={`${conflict.conflict.path}|${conflict.conflict.pointer}|${conflict.conflict.kind}`}
          view={conflict}
          disabled={busy}
          onDecide={(choice) => decide(conflict.conflict, choice)}
        />
      ))}
      {impact && (
        <section className="sync-conflict-impact">
          <p role="status">{t("account.conflicts.ready")}</p>
          <BackupReview
            preview={impact as BackupPreview}
            mappings={mappings}
            disabled={busy}
            onMap={(key, path) => void runPreview(resolutions, { ...mappings, [key]: path })}
            onError={(failure) => setError(normaliseFailure(failure))}
            choose={choose}
          />
          <label className="cloud-review-acknowledge">
            <input
              type="checkbox"
              checked={confirmation !== undefined && acknowledged === confirmation}
              disabled={busy || confirmation === undefined}
              onChange={(event) => setAcknowledged(event.target.checked ? (confirmation ?? null) : null)}
            />
            <span>{t("account.conflicts.acknowledge")}</span>
          </label>
        </section>
      )}
      {error && <BackupErrorBlock failure={error} />}
      {submitting && <p role="status">{t("account.conflicts.applying")}</p>}
      <div className="dialog-actions">
        <button type="button" className="button secondary" disabled={busy} onClick={() => void runPreview([], {})}>
          {t("account.conflicts.restart")}
        </button>
        <button type="button" className="button secondary" disabled={busy} onClick={() => void runPreview(resolutions, mappings)}>
          {t("account.conflicts.refresh")}
        </button>
        <button type="button" className="button secondary" disabled={submitting} onClick={onClose}>
          {t("backup.cancel")}
        </button>
        <button type="button" className="button primary" disabled={!canApply || submitting} onClick={() => void apply()}>
          {t("account.conflicts.apply")}
        </button>
      </div>
    </ModalDialog>
  );
}

function ValueView({ value }: { value: ConflictValue }) {
  const { t } = useTranslation();
  switch (value.type) {
    case "missing":
      return <p className="sync-conflict-value">{t("account.conflicts.missing")}</p>;
    case "json":
      return <pre className="sync-conflict-value">{JSON.stringify(value.value, null, 2)}</pre>;
    case "object":
      return value.files.length === 0 ? (
        <p className="sync-conflict-value">{t("account.conflicts.missing")}</p>
      ) : (
        <ul className="sync-conflict-value">
          {value.files.map((file) => (
            <li key={file.path}>
              <code>{file.path}</code>
              <pre>{JSON.stringify(file.value, null, 2)}</pre>
            </li>
          ))}
        </ul>
      );
    case "text":
    case "binary": {
      const info = `${t("account.conflicts.fileInfo", { bytes: value.bytes })} · ${t(
        value.executable ? "account.conflicts.executable" : "account.conflicts.notExecutable",
      )}`;
      return value.type === "text" ? (
        <div className="sync-conflict-value">
          <p>{info}</p>
          <pre>{value.content}</pre>
          <details>
            <summary>{t("account.conflicts.fingerprint")}</summary>
            <code>SHA-256: {value.sha256}</code>
          </details>
        </div>
      ) : (
        <div className="sync-conflict-value">
          <p>{info}</p>
          <code>SHA-256: {value.sha256}</code>
          <p>{t("account.conflicts.binary")}</p>
        </div>
      );
    }
  }
}

function ValueColumns({ base, local, remote }: { base: ConflictValue; local: ConflictValue; remote: ConflictValue }) {
  const { t } = useTranslation();
  return (
    <div className="sync-conflict-values">
      {(
        [
          ["account.conflicts.base", base],
          ["account.conflicts.local", local],
          ["account.conflicts.remote", remote],
        ] as const
      ).map(([label, value]) => (
        <div key={label}>
          <h4>{t(label)}</h4>
          <ValueView value={value} />
        </div>
      ))}
    </div>
  );
}

function ConflictCard({ view, disabled, onDecide }: { view: ConflictView; disabled: boolean; onDecide: (choice: ConflictChoice) => void }) {
  const { t } = useTranslation();
  const { conflict } = view;
  const json = editsAsJson(conflict, conflict.kind);
  return (
    <fieldset className="sync-conflict-card" disabled={disabled}>
      <legend>
        {conflict.path || t("account.conflicts.wholeState")} {conflict.pointer}
      </legend>
      <p>{t(`account.conflicts.kinds.${conflict.kind}`)}</p>
      <ValueColumns base={view.base} local={view.local} remote={view.remote} />
      {(view.related ?? []).map((related) => (
        <RelatedBlock key={`${related.location.path}|${related.location.pointer}`} related={related} kind={conflict.kind} onDecide={onDecide} />
      ))}
      <div className="sync-conflict-choices">
        {(["base", "local", "remote"] as const).map((side) => (
          <button key={side} type="button" className="button secondary" onClick={() => onDecide({ type: side })}>
            {t(`account.conflicts.choose.${side}`)}
          </button>
        ))}
      </div>
      {json ? (
        <ValueEditor
          mode="json"
          start={view.local.type === "missing" ? view.remote : view.local}
          onJson={(value) => onDecide({ type: "json", value })}
          onRemove={() => onDecide({ type: "delete" })}
        />
      ) : (
        view.local.type === "text" && (
          <ValueEditor
            mode="text"
            start={view.local}
            executableBox={isContentPath(conflict.path)}
            onText={(value, executable) =>
              onDecide({ type: "text", value, executable: isContentPath(conflict.path) ? executable : false })
            }
          />
        )
      )}
    </fieldset>
  );
}

function RelatedBlock({ related, kind, onDecide }: { related: RelatedLocation; kind?: string; onDecide: (choice: ConflictChoice) => void }) {
  const { t } = useTranslation();
  const location = related.location;
  const fields = (change: { type: "set"; value: unknown } | { type: "remove" }) =>
    onDecide({ type: "fields", edits: [{ location, change }] });
  return (
    <div className="sync-conflict-related">
      <h4>
        {t("account.conflicts.related")}{colon()}{location.path} {location.pointer}
      </h4>
      <ValueColumns base={related.base} local={related.local} remote={related.remote} />
      {editsAsJson(location, kind) && (
        <ValueEditor
          mode="json"
          start={relatedStart(related)}
          onJson={(value) => fields({ type: "set", value })}
          onRemove={() => fields({ type: "remove" })}
        />
      )}
    </div>
  );
}

function ValueEditor({
  mode,
  start,
  executableBox = false,
  onJson,
  onRemove,
  onText,
}: {
  mode: "json" | "text";
  start: ConflictValue;
  executableBox?: boolean;
  onJson?: (value: unknown) => void;
  onRemove?: () => void;
  onText?: (value: string, executable: boolean) => void;
}) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  const [text, setText] = useState(() => editorText(start));
  const [executable, setExecutable] = useState(start.type === "text" ? start.executable : false);
  const [invalid, setInvalid] = useState(false);
  if (!open) {
    return (
      <button
        type="button"
        className="button secondary compact"
        onClick={() => {
          setText(editorText(start));
          setExecutable(start.type === "text" ? start.executable : false);
          setInvalid(false);
          setOpen(true);
        }}
      >
        {t("account.conflicts.edit")}
      </button>
    );
  }
  const use = () => {
    if (mode === "text") {
      onText?.(text, executable);
      return;
    }
    const parsed = parseEdited(text);
    if (!parsed) {
      setInvalid(true);
      return;
    }
    setInvalid(false);
    onJson?.(parsed.value);
  };
  return (
    <div className="sync-conflict-editor">
      <label>
        <span>{t(mode === "json" ? "account.conflicts.editJson" : "account.conflicts.editText")}</span>
        <textarea value={text} onChange={(event) => setText(event.target.value)} rows={6} />
      </label>
      {mode === "text" && executableBox && (
        <label>
          <input type="checkbox" checked={executable} onChange={(event) => setExecutable(event.target.checked)} />
          <span>{t("account.conflicts.executable")}</span>
        </label>
      )}
      {invalid && <p role="alert">{t("account.conflicts.invalidJson")}</p>}
      <div className="sync-conflict-editor-actions">
        <button type="button" className="button primary compact" onClick={use}>
          {t("account.conflicts.useEdit")}
        </button>
        {mode === "json" && (
          <button type="button" className="button secondary compact" onClick={onRemove}>
            {t("account.conflicts.removeField")}
          </button>
        )}
        <button type="button" className="button secondary compact" onClick={() => setOpen(false)}>
          {t("backup.cancel")}
        </button>
      </div>
    </div>
  );
}
