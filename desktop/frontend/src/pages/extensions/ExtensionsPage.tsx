// The Extensions page: every installed extension with its state now and after the next start, its
// details (permissions, actions, technical information), and installing a package after a review.
// Nothing reloads it but "Refresh" and its own changes; every change answers the new registry state.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { ConfirmationCard, LoadingSkeleton, PageHeader, PageSearchField, useWindowRows, type RowMeasure } from "../../components";
import { extensionsApi } from "../../bridge/api";
import { failureCodes, extensionRefusal } from "../../bridge/failure";
import { addBundle } from "../../i18n/store";
import { messages } from "../../i18n/messages";
import { ExtensionCard, ExtensionDetails, type DetailProps } from "./ExtensionCard";
import { extensionsTexts } from "./extensions.texts";
import { InstallReviewDialog } from "./InstallReviewDialog";
import { filterRecords, isSourceProvider, type ExtensionSnapshot, type InstallPreview, type StatusFilter } from "./model";
import "./extensions.css";

addBundle(extensionsTexts);

interface Confirmation {
  id: string;
  action: "disable" | "remove";
  trigger: HTMLElement | null;
}

export default function ExtensionsPage() {
  const commands = extensionsApi;
  const { t, i18n } = useTranslation();
  const [snapshot, setSnapshot] = useState<ExtensionSnapshot | null>(null);
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [search, setSearch] = useState("");
  const [filter, setFilter] = useState<StatusFilter>("all");
  const [error, setError] = useState<string | null>(null);
  // For a refused package: the check that failed and the member or manifest key at fault.
  const [refusal, setRefusal] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [confirmation, setConfirmation] = useState<Confirmation | null>(null);
  const [install, setInstall] = useState<{ path: string; preview: InstallPreview } | null>(null);
  const [installGrants, setInstallGrants] = useState<string[]>([]);
  const [detailGrants, setDetailGrants] = useState<string[]>([]);
  const busyNow = useRef(false);
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const load = useCallback(async () => {
    try {
      const next = (await commands.snapshot()) as ExtensionSnapshot;
      if (!mounted.current) return;
      setSnapshot(next);
      setError(null);
      setRefusal(null);
    } catch (failure) {
      if (mounted.current) {
        setError(failureCodes.extensions(failure));
        setRefusal(extensionRefusal(failure));
      }
    }
  }, [commands]);

  useEffect(() => {
    void load();
  }, [load]);

  /** One change at a time: its answer replaces the snapshot, its failure shows under the toolbar. */
  const change = useCallback(async (send: () => Promise<unknown>) => {
    if (busyNow.current) return;
    busyNow.current = true;
    setBusy(true);
    try {
      const next = (await send()) as ExtensionSnapshot;
      if (mounted.current) {
        setSnapshot(next);
        setError(null);
        setRefusal(null);
      }
    } catch (failure) {
      if (mounted.current) {
        setError(failureCodes.extensions(failure));
        setRefusal(extensionRefusal(failure));
      }
    } finally {
      busyNow.current = false;
      if (mounted.current) setBusy(false);
    }
  }, []);

  const selected = snapshot?.records.find((record) => record.id === selectedId);
  // Every new snapshot and every other selection starts the ticks afresh from what is granted.
  useEffect(() => {
    setDetailGrants(selected ? [...selected.permissions] : []);
  }, [selected]);

  const records = useMemo(
    () => (snapshot ? filterRecords(snapshot, filter, search, i18n.language) : []),
    [snapshot, filter, search, i18n.language],
  );
  const revision = snapshot?.revision;
  const list = useRef<HTMLDivElement>(null);
  const rows = useWindowRows(list, { count: records.length, estimateSize: 96, gap: 12, getKey: (index) => records[index].id });

  const chooseAndPreview = async () => {
    setError(null);
    setRefusal(null);
    let path: string | null;
    try {
      path = await commands.choosePackage();
    } catch (failure) {
      setError(failureCodes.extensions(failure));
      setRefusal(extensionRefusal(failure));
      return;
    }
    if (!path || busyNow.current) return;
    const chosen = path;
    busyNow.current = true;
    setBusy(true);
    try {
      const preview = (await commands.previewInstall(chosen)) as InstallPreview;
      if (mounted.current) {
        setInstall({ path: chosen, preview });
        setInstallGrants([]);
      }
    } catch (failure) {
      if (mounted.current) {
        setError(failureCodes.extensions(failure));
        setRefusal(extensionRefusal(failure));
      }
    } finally {
      busyNow.current = false;
      if (mounted.current) setBusy(false);
    }
  };

  const commitInstall = () => {
    if (!install) return;
    const { path, preview } = install;
    const granted = [...installGrants];
    setInstall(null);
    void change(() => commands.commitInstall(path, preview, granted));
  };

  const confirm = () => {
    if (!confirmation) return;
    const { id, action } = confirmation;
    setConfirmation(null);
    void change(() => (action === "remove" ? commands.remove(id, revision) : commands.setEnabled(id, false, revision)));
  };

  const confirmedRecord = confirmation ? snapshot?.records.find((record) => record.id === confirmation.id) : undefined;
  const title = t("extensions.title");

  return (
    <main className="page-canvas extensions-page">
      <PageHeader
        title={title}
        description={t("extensions.subtitle")}
        trailing={
          <button type="button" className="button primary" disabled={busy} onClick={() => void chooseAndPreview()}>
            {t("extensions.install")}
          </button>
        }
      />
      <div className="extensions-toolbar">
        <PageSearchField label={t("extensions.search")} placeholder={t("extensions.search")} value={search} onChange={setSearch} modalFallback />
        <label className="extensions-filter">
          <span>{t("extensions.filter")}</span>
          <select value={filter} onChange={(event) => setFilter(event.target.value as StatusFilter)}>
            <option value="all">{t("extensions.all")}</option>
            <option value="active">{t("extensions.active")}</option>
            <option value="pending">{t("extensions.pending")}</option>
          </select>
        </label>
        <button type="button" className="button secondary" disabled={busy} onClick={() => void load()}>
          {t("extensions.refresh")}
        </button>
      </div>
      {error !== null && (
        <p className="app-error" role="alert">
          {messages.extensions(error)}
          {refusal !== null && <span className="extensions-refusal"> {refusal}</span>}
        </p>
      )}
      {!snapshot && error === null && <LoadingSkeleton label={t("loadingPage", { page: title })} />}
      {snapshot && records.length === 0 && <p className="extensions-empty">{t("extensions.empty")}</p>}
      {snapshot && (
        <div className="extensions-layout" data-has-detail={records.some((record) => record.id === selectedId) ? "true" : "false"}>
          <div className="extensions-list" ref={list} onFocus={rows.onFocus}>
            {rows.map((index, measure) => {
              const record = records[index];
              const open = record.id === selectedId;
              return (
                <ExtensionRecordEntry
                  key={record.id}
                  measure={measure}
                  open={open}
                  snapshot={snapshot}
                  record={record}
                  busy={busy}
                  detailGrants={detailGrants}
                  onToggle={() => setSelectedId(open ? null : record.id)}
                  onClose={() => setSelectedId(null)}
                  onTick={(permission, ticked) =>
                    setDetailGrants((grants) =>
                      ticked ? (grants.includes(permission) ? grants : [...grants, permission]) : grants.filter((entry) => entry !== permission),
                    )
                  }
                  onSavePermissions={() => void change(() => commands.grant(record.id, [...detailGrants], revision))}
                  onEnable={() => void change(() => commands.setEnabled(record.id, true, revision))}
                  onRestore={() => void change(() => commands.restoreBundled(record.id, revision))}
                  onAsk={(action, trigger) => setConfirmation({ id: record.id, action, trigger })}
                />
              );
            })}
          </div>
        </div>
      )}
      <ConfirmationCard
        open={confirmation !== null}
        title={t(confirmation?.action === "remove" ? "extensions.confirmRemove" : "extensions.confirmDisable")}
        message={t(confirmedRecord && isSourceProvider(confirmedRecord) ? "extensions.sourceFreezeWarning" : "extensions.freezeWarning")}
        cancelLabel={t("extensions.cancel")}
        confirmLabel={t("extensions.confirm")}
        returnFocus={confirmation?.trigger}
        onCancel={() => setConfirmation(null)}
        onConfirm={confirm}
      />
      <InstallReviewDialog
        install={install}
        grants={installGrants}
        busy={busy}
        onTick={(permission, ticked) =>
          setInstallGrants((grants) => (ticked ? [...grants.filter((entry) => entry !== permission), permission] : grants.filter((entry) => entry !== permission)))
        }
        onCancel={() => setInstall(null)}
        onInstall={commitInstall}
      />
    </main>
  );
}

function ExtensionRecordEntry({ measure, ...props }: DetailProps & { onToggle: () => void; measure: RowMeasure }) {
  const { open, record, snapshot, onToggle } = props;
  const [purposeCut, setPurposeCut] = useState(false);
  const card = useRef<HTMLButtonElement>(null);
  return (
    <div className="extension-entry" {...measure}>
      <ExtensionCard
        ref={card}
        open={open}
        record={record}
        snapshot={snapshot}
        onToggle={onToggle}
        onPurposeCut={setPurposeCut}
      />
      {open && (
        <ExtensionDetails
          {...props}
          showPurpose={purposeCut}
          onClose={() => {
            card.current?.focus();
            props.onClose();
          }}
        />
      )}
    </div>
  );
}
