import { useRef, useState } from "react";
import { useTranslation } from "react-i18next";

export interface ComparisonSide {
  description: string | null;
  body: string | null;
  bodyTruncated: boolean;
}

export interface ComparisonRecord {
  totalChanges: number;
  changes: { path: string; change: "added" | "removed" | "modified" }[];
  library: ComparisonSide;
  incoming: ComparisonSide;
}

type View =
  | { kind: "idle" }
  | { kind: "loading" }
  | { kind: "failed"; reason: string | null }
  | { kind: "loaded"; record: ComparisonRecord };

/**
 * A disclosure that reads both versions each time it opens; answers of older loads are dropped.
 * `describeFailure` gives the words for a failure that reading again will not mend (what is at
 * fault and where), shown under the general failure.
 */
export function ContentComparison({
  load,
  describeFailure,
}: {
  load: () => Promise<ComparisonRecord>;
  describeFailure?: (failure: unknown) => string | null;
}) {
  const { t } = useTranslation();
  const [view, setView] = useState<View>({ kind: "idle" });
  const loadNumber = useRef(0);

  const start = () => {
    const number = ++loadNumber.current;
    setView({ kind: "loading" });
    load().then(
      (record) => {
        if (number === loadNumber.current) setView({ kind: "loaded", record });
      },
      (failure: unknown) => {
        if (number === loadNumber.current) setView({ kind: "failed", reason: describeFailure?.(failure) ?? null });
      },
    );
  };

  const onToggle = (open: boolean) => {
    if (open) start();
    else {
      loadNumber.current++;
      setView({ kind: "idle" });
    }
  };

  return (
    <details className="content-comparison" onToggle={(event) => onToggle(event.currentTarget.open)}>
      <summary>{t("contentComparison.view")}</summary>
      {view.kind === "loading" && <p role="status">{t("contentComparison.loading")}</p>}
      {view.kind === "failed" && (
        <div role="alert" className="content-comparison-error">
          <span>{t("contentComparison.failed")}</span>
          {view.reason && <p className="content-comparison-reason">{view.reason}</p>}
          <button type="button" className="button secondary" onClick={start}>
            {t("contentComparison.retry")}
          </button>
        </div>
      )}
      {view.kind === "loaded" && <ComparisonResult record={view.record} />}
    </details>
  );
}

function ComparisonResult({ record }: { record: ComparisonRecord }) {
  const { t } = useTranslation();
  return (
    <div className="content-comparison-result">
      <p className="content-comparison-note">{t("contentComparison.note")}</p>
      <h4>{t("contentComparison.changes", { count: record.totalChanges })}</h4>
      {record.totalChanges === 0 && <p>{t("contentComparison.same")}</p>}
      {record.changes.length > 0 && (
        <ul className="content-comparison-changes">
          {record.changes.map((entry) => (
            <li key={`${entry.change}:${entry.path}`}>
              {t(`contentComparison.${entry.change}`)} <code>{entry.path}</code>
              {entry.change !== "modified" && (
                <span className="content-comparison-side-note">{t(`contentComparison.${entry.change}Side`)}</span>
              )}
            </li>
          ))}
        </ul>
      )}
      {record.totalChanges > record.changes.length && (
        <p className="content-comparison-limited">{t("contentComparison.limited", { count: record.changes.length })}</p>
      )}
      <ComparisonSideView title={t("contentComparison.library")} side={record.library} />
      <ComparisonSideView title={t("contentComparison.incoming")} side={record.incoming} />
    </div>
  );
}

function ComparisonSideView({ title, side }: { title: string; side: ComparisonSide }) {
  const { t } = useTranslation();
  return (
    <section className="content-comparison-side">
      <h5>{title}</h5>
      <p>{side.description ?? t("contentComparison.noDescription")}</p>
      {side.body === null ? (
        <p>{t("contentComparison.bodyUnavailable")}</p>
      ) : (
        <pre className="content-comparison-body">{side.body}</pre>
      )}
      {side.bodyTruncated && <p>{t("contentComparison.truncated")}</p>}
    </section>
  );
}
