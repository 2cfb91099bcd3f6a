// The retained versions of the account, page by page, with an inline preview of the row chosen.
import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { useMembership } from "../../account/MembershipProvider";
import { BackupErrorBlock } from "../../backup/BackupParts";
import { normaliseFailure, type Failure } from "../../backup/model";
import { currentLanguage } from "../../i18n/store";
import { appendPage, shortRevision, type HistoryPage, type HistorySelection } from "./historyModel";
import { microsToDate } from "./ReviewDialog";

export function HistoryList({
  restoresDisabled,
  reloadToken,
  onReview,
}: {
  restoresDisabled: boolean;
  /** Changes when the list must clear its selection and load its first page again. */
  reloadToken: number;
  onReview: (selection: HistorySelection) => void;
}) {
  const { t } = useTranslation();
  const { state, api } = useMembership();
  const session = state.view?.session;
  const accountId = session?.accountId;
  const deviceId = session?.deviceId;
  const [pages, setPages] = useState<HistoryPage[]>([]);
  const [loaded, setLoaded] = useState(false);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<Failure | null>(null);
  const [selected, setSelected] = useState<HistorySelection | null>(null);
  const inFlight = useRef(false);
  const alive = useRef(true);
  const pagesRef = useRef(pages);
  pagesRef.current = pages;

  const load = useCallback(
    async (first: boolean) => {
      if (inFlight.current) return;
      const last = pagesRef.current[pagesRef.current.length - 1];
      const cursor = first ? "" : last?.nextCursor;
      if (!first && !cursor) return;
      inFlight.current = true;
      setLoading(true);
      setError(null);
      if (first) setSelected(null);
      try {
        const page = (await api.history(cursor ?? "")) as HistoryPage;
        if (!alive.current) return;
        const next = appendPage(pagesRef.current, page, accountId, first);
        if ("code" in next) setError({ code: next.code });
        else {
          setPages(next.pages);
          setLoaded(true);
        }
      } catch (failure) {
        if (alive.current) setError(normaliseFailure(failure));
      } finally {
        inFlight.current = false;
        if (alive.current) setLoading(false);
      }
    },
    [api, accountId],
  );

  useEffect(() => {
    alive.current = true;
    void load(true);
    return () => {
      alive.current = false;
    };
  }, [load, reloadToken]);

  const language = currentLanguage();
  const versions = pages.flatMap((page) => page.versions.map((version) => ({ version, generation: page.generation })));
  const rowsDisabled = loading || error !== null;
  const formatTime = (micros: number) =>
    new Intl.DateTimeFormat(language, { dateStyle: "medium", timeStyle: "short" }).format(microsToDate(micros));
  const lastPage = pages[pages.length - 1];

  return (
    <div className="sync-history">
      <ul className="sync-history-list">
        {versions.map(({ version, generation }) => {
          const expanded = selected?.version.revision === version.revision;
          return (
            <li key={version.revision} className="history-version-row">
              <div className="history-version-line">
                <span>{formatTime(version.acceptedAtUnixMicros)}</span>
                <code>{shortRevision(version.revision)}</code>
                {version.current && <span className="history-version-current">{t("account.history.current")}</span>}
                <button
                  type="button"
                  className="button secondary compact"
                  disabled={rowsDisabled}
                  aria-expanded={expanded}
                  onClick={() =>
                    setSelected(
                      expanded ? null : { accountId: accountId ?? "", deviceId: deviceId ?? "", generation, version },
                    )
                  }
                >
                  {t(expanded ? "membershipUi.collapse" : "membershipUi.view")}
                </button>
              </div>
              {expanded && selected && (
                <div className="history-inline-preview">
                  <p>{t("membershipUi.target", { time: formatTime(version.acceptedAtUnixMicros) })}</p>
                  <p>{t("membershipUi.impact")}</p>
                  <p>{t("membershipUi.newVersion")}</p>
                  <p className="form-field-help">{t("membershipUi.nextHelp")}</p>
                  <div className="history-inline-actions">
                    <button type="button" className="button secondary compact" onClick={() => setSelected(null)}>
                      {t("backup.cancel")}
                    </button>
                    <button
                      type="button"
                      className="button primary compact"
                      disabled={restoresDisabled || rowsDisabled}
                      onClick={() => onReview(selected)}
                    >
                      {t("membershipUi.next")}
                    </button>
                  </div>
                </div>
              )}
            </li>
          );
        })}
      </ul>
      {loading && <p role="status">{t("account.history.loading")}</p>}
      {loaded && !loading && error === null && versions.length === 0 && <p>{t("account.history.empty")}</p>}
      {error && <BackupErrorBlock failure={error} />}
      <div className="history-actions">
        {lastPage?.nextCursor && (
          <button type="button" className="button secondary" disabled={loading} onClick={() => void load(false)}>
            {t("account.history.more")}
          </button>
        )}
        <button type="button" className="button secondary" disabled={loading} onClick={() => void load(true)}>
          {t("account.history.refresh")}
        </button>
      </div>
    </div>
  );
}
