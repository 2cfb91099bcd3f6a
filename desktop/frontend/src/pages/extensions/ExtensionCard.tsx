// One extension in the list: its card (a button that opens or closes the details) and the
// details that follow it directly.
import { forwardRef, useLayoutEffect, useRef } from "react";
import { colon } from "../../i18n/store";
import { useTranslation } from "react-i18next";
import { StatusMark } from "../../components";
import {
  capabilityOf,
  grantsChanged,
  isSourceProvider,
  permissionOrder,
  recordPurpose,
  relationshipCount,
  type ExtensionRecord,
  type ExtensionSnapshot,
} from "./model";

function useStates(snapshot: ExtensionSnapshot, record: ExtensionRecord) {
  const { t } = useTranslation();
  const current = t(snapshot.activeIds.includes(record.id) ? "extensions.enabled" : "extensions.disabled");
  const next = t(record.removed ? "extensions.removed" : record.enabled ? "extensions.enabled" : "extensions.disabled");
  return { current, next, pending: snapshot.pendingIds.includes(record.id) };
}

function States({ snapshot, record }: { snapshot: ExtensionSnapshot; record: ExtensionRecord }) {
  const { t } = useTranslation();
  const { current, next, pending } = useStates(snapshot, record);
  return (
    <>
      <span className="extension-status">{`${t("extensions.current")}${colon()}${current}`}</span>
      <span className="extension-status">{`${t("extensions.next")}${colon()}${next}`}</span>
      {pending && (
        <span className="extension-status is-pending">
          <StatusMark tone="warning" />
          {t("extensions.restart")}
        </span>
      )}
    </>
  );
}

interface CardProps {
  open: boolean;
  record: ExtensionRecord;
  snapshot: ExtensionSnapshot;
  onToggle: () => void;
  onPurposeCut: (cut: boolean) => void;
}

export const ExtensionCard = forwardRef<HTMLButtonElement, CardProps>(function ExtensionCard(
  { open, record, snapshot, onToggle, onPurposeCut },
  ref,
) {
  const { t } = useTranslation();
  const purpose = recordPurpose(record);
  const purposeLine = useRef<HTMLSpanElement>(null);
  const report = useRef(onPurposeCut);
  report.current = onPurposeCut;

  // The details repeat the purpose only while the card's line is cut off; measured on every resize.
  useLayoutEffect(() => {
    const line = purposeLine.current;
    if (!line) return undefined;
    const measure = () => report.current(line.scrollWidth > line.clientWidth);
    measure();
    if (typeof ResizeObserver === "undefined") return undefined;
    const observer = new ResizeObserver(measure);
    observer.observe(line);
    return () => observer.disconnect();
  }, [purpose]);

  return (
    <button
      ref={ref}
      type="button"
      id={`extension-card-${record.id}`}
      className={["content-surface extension-card", open ? "is-selected" : undefined].filter(Boolean).join(" ")}
      aria-expanded={open}
      aria-controls={open ? `extension-details-${record.id}` : undefined}
      onClick={onToggle}
    >
      <span className="extension-card-main">
        <strong className="extension-name">{record.name}</strong>
        <span ref={purposeLine} className="extension-purpose">
          {purpose}
        </span>
      </span>
      <span className="extension-card-side">
        <span className="extension-publisher">
          {`v${record.version} · ${record.publisher} · ${t(record.bundled ? "extensions.bundled" : "extensions.local")}`}
        </span>
        <span className="extension-statuses">
          <States snapshot={snapshot} record={record} />
        </span>
      </span>
    </button>
  );
});

export interface DetailProps {
  open: boolean;
  record: ExtensionRecord;
  snapshot: ExtensionSnapshot;
  busy: boolean;
  detailGrants: string[];
  onClose: () => void;
  onTick: (permission: string, ticked: boolean) => void;
  onSavePermissions: () => void;
  onEnable: () => void;
  onRestore: () => void;
  onAsk: (action: "disable" | "remove", trigger: HTMLElement) => void;
}

export function ExtensionDetails({
  record,
  snapshot,
  busy,
  detailGrants,
  showPurpose,
  onClose,
  onTick,
  onSavePermissions,
  onEnable,
  onRestore,
  onAsk,
}: DetailProps & { showPurpose: boolean }) {
  const { t } = useTranslation();
  const requested = permissionOrder.filter((permission) => record.requestedPermissions.includes(permission));
  const extraRequested = record.requestedPermissions.filter((permission) => !(permissionOrder as readonly string[]).includes(permission));
  const changed = grantsChanged(detailGrants, record.permissions);
  const source = isSourceProvider(record);
  const hash = (value: string) => <code className="extension-hash">{value === "" ? "—" : value}</code>;
  const groupTitle = (key: string) => <h3 className="extension-group-title">{t(key)}</h3>;

  return (
    <section
      id={`extension-details-${record.id}`}
      className="content-surface extension-details"
      aria-label={t("extensions.details")}
    >
      <header className="extension-details-header">
        <h2>{t("extensions.details")}</h2>
        <button type="button" className="button secondary" onClick={onClose}>
          {t("extensions.closeDetails")}
        </button>
      </header>
      {showPurpose && <p className="extension-details-purpose">{recordPurpose(record)}</p>}
      <div className="extension-group">
        {groupTitle("extensions.status")}
        <div className="extension-group-content extension-statuses">
          <States snapshot={snapshot} record={record} />
        </div>
      </div>
      {requested.length + extraRequested.length > 0 && (
        <div className="extension-group">
          {groupTitle("extensions.permissions")}
          <div className="extension-group-content">
            <div className="extension-permissions">
              {[...requested, ...extraRequested].map((permission) => (
                <label key={permission} className="extension-permission">
                  <input
                    type="checkbox"
                    checked={detailGrants.includes(permission)}
                    disabled={busy}
                    onChange={(event) => onTick(permission, event.target.checked)}
                  />
                  <span>{t(`extensions.permissionsLabel.${permission}`, { defaultValue: permission })}</span>
                </label>
              ))}
            </div>
            <div className="extension-permission-actions">
              <button type="button" className="button secondary" disabled={busy || !changed} onClick={onSavePermissions}>
                {t("extensions.savePermissions")}
              </button>
              {!changed && <span className="extension-note">{t("extensions.permissionsUnchanged")}</span>}
            </div>
          </div>
        </div>
      )}
      <div className="extension-group">
        {groupTitle("extensions.actions")}
        <div className="extension-group-content extension-actions">
          {record.removed && record.bundled ? (
            <button type="button" className="button secondary" disabled={busy} onClick={onRestore}>
              {t("extensions.restore")}
            </button>
          ) : (
            <>
              {record.enabled ? (
                <button
                  type="button"
                  className="button secondary"
                  disabled={busy || record.removed}
                  onClick={(event) => onAsk("disable", event.currentTarget)}
                >
                  {t("extensions.disable")}
                </button>
              ) : (
                <button type="button" className="button secondary" disabled={busy || record.removed} onClick={onEnable}>
                  {t("extensions.enable")}
                </button>
              )}
              <button
                type="button"
                className="button danger"
                disabled={busy || record.removed}
                onClick={(event) => onAsk("remove", event.currentTarget)}
              >
                {t("extensions.remove")}
              </button>
            </>
          )}
        </div>
      </div>
      <details className="extension-technical">
        <summary>{t("extensions.technicalInfo")}</summary>
        <dl>
          <dt>{t("extensions.extensionId")}</dt>
          <dd>{record.id}</dd>
          <dt>{t("extensions.capability")}</dt>
          <dd>{capabilityOf(record)}</dd>
          <dt>{t(source ? "extensions.providerId" : "extensions.agentId")}</dt>
          <dd>{(source ? record.providerId : record.agentId) ?? "—"}</dd>
          <dt>{t("extensions.version")}</dt>
          <dd>{record.version}</dd>
          <dt>{t("extensions.publisher")}</dt>
          <dd>{`${record.publisher} · ${t(record.bundled ? "extensions.verified" : "extensions.notVerified")}`}</dd>
          <dt>{t("extensions.source")}</dt>
          <dd>{t(record.bundled ? "extensions.bundled" : "extensions.local")}</dd>
          <dt>{t("extensions.packageHash")}</dt>
          <dd>{hash(record.packageHash)}</dd>
          <dt>{t("extensions.wasmHash")}</dt>
          <dd>{hash(record.wasmHash)}</dd>
          <dt>{t("extensions.diagnostic")}</dt>
          <dd>{record.diagnostic ?? "—"}</dd>
          <dt>{t("extensions.relationships")}</dt>
          <dd>{relationshipCount(snapshot, record)}</dd>
        </dl>
      </details>
    </section>
  );
}
