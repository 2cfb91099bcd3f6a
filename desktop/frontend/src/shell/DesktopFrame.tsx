// The desktop frame: boots the back end with the first settings, applies theme and language,
// reports the interface ready or failed, and shows start-up errors and the quitting bar.
import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { settingsApi, shellApi } from "../bridge/api";
import { failureCodes, failureDetail, failurePlace } from "../bridge/failure";
import type { Release } from "../bridge/shell";
import { changeLanguage, texts } from "../i18n/store";
import { messages } from "../i18n/messages";
import type { AnalyticsClient, Consent } from "../analytics";
import { ConsentBanner } from "./ConsentBanner";
import { startApplyRun, type ApplyEnvironment, type ApplyRun, type Preferences } from "./preferences";
import { navigateTo } from "./routes";

/** Local-data problems and quitting: retrying cannot help, so no Retry is offered before start. */
const noRetryCodes = new Set([
  "state_failed",
  "state_missing",
  "data_directory_unrecognized",
  "unsupported_state",
  "state_incomplete",
  "busy",
  "runtime_closing",
]);

const darkQuery = "(prefers-color-scheme: dark)";

export const windowEnvironment: ApplyEnvironment = {
  systemPrefersDark: () => window.matchMedia?.(darkQuery).matches ?? false,
  systemLanguages: () => navigator.languages ?? [navigator.language],
  setTheme: (theme) => document.documentElement.setAttribute("data-theme", theme),
  textLanguage: () => texts.language,
  changeTextLanguage: (language) => changeLanguage(language),
  setDocumentLanguage: (language) => document.documentElement.setAttribute("lang", language),
  syncDesktopLanguage: (language, revision) => shellApi.syncLanguage(language, revision),
};

const preferencesOf = (snapshot: unknown): Preferences | undefined => {
  const preferences = (snapshot as { preferences?: Preferences } | null)?.preferences;
  return preferences && typeof preferences.revision === "number" ? preferences : undefined;
};

export function DesktopFrame({
  analytics,
  environment = windowEnvironment,
  children,
}: {
  analytics: AnalyticsClient;
  environment?: ApplyEnvironment;
  children: ReactNode;
}) {
  const { t } = useTranslation();
  const [ready, setReady] = useState(false);
  const [error, setError] = useState<string | null>(null);
  // Where a start-up failure of the data directory happened and the storage's reason.
  const [startFailure, setStartFailure] = useState<{ place: string | null; detail: string | null } | null>(null);
  const [closing, setClosing] = useState(false);
  const [preferences, setPreferences] = useState<Preferences | undefined>(undefined);
  const [retries, setRetries] = useState(0);
  const [readyCount, setReadyCount] = useState(0);
  const [feedbackFailed, setFeedbackFailed] = useState(false);
  const run = useRef<ApplyRun | null>(null);

  const accept = useCallback((snapshot: unknown): Promise<void> => {
    const current = run.current;
    const next = preferencesOf(snapshot);
    if (!current || !next) return Promise.resolve();
    const step = current.accept(next);
    setPreferences(current.current());
    return step;
  }, []);

  useEffect(() => {
    let alive = true;
    const applyRun = startApplyRun(environment);
    run.current = applyRun;
    const releases: Release[] = [];
    const keep = (subscription: Promise<Release>) =>
      subscription.then(
        (release) => (alive ? releases.push(release) : void release().catch(() => undefined)),
        () => {
          if (alive) setError("settings_system_unavailable");
        },
      );
    keep(shellApi.onSettingsOpen(() => navigateTo("settings")));
    keep(shellApi.onRuntimeError((code) => alive && setError(typeof code === "string" ? code : "unknown")));
    keep(shellApi.onClosing(() => alive && setClosing(true)));
    keep(
      settingsApi.subscribe(() => {
        settingsApi.snapshot().then(
          (snapshot) => {
            if (alive) accept(snapshot).catch(() => alive && setError("settings_system_unavailable"));
          },
          (failure) => alive && setError(failureCodes.startup(failure)),
        );
      }),
    );

    const reapply = () => {
      applyRun.reapply().catch(() => alive && setError("settings_system_unavailable"));
    };
    const media = window.matchMedia?.(darkQuery);
    media?.addEventListener?.("change", reapply);
    window.addEventListener("languagechange", reapply);
    window.addEventListener("focus", reapply);

    settingsApi.initialize().then(
      async (snapshot) => {
        if (!alive) return;
        try {
          await accept(snapshot);
          await applyRun.settled();
        } catch (failure) {
          if (!alive) return;
          setError(failureCodes.startup(failure));
          shellApi.interfaceFailed().catch(() => alive && setError("settings_system_unavailable"));
          return;
        }
        if (!alive) return;
        setReady(true);
        setError(null);
        setReadyCount((count) => count + 1);
      },
      (failure) => {
        if (!alive) return;
        setError(failureCodes.startup(failure));
        setStartFailure({ place: failurePlace(failure), detail: failureDetail(failure) });
        shellApi.interfaceFailed().catch(() => alive && setError("settings_system_unavailable"));
      },
    );

    return () => {
      alive = false;
      applyRun.end();
      media?.removeEventListener?.("change", reapply);
      window.removeEventListener("languagechange", reapply);
      window.removeEventListener("focus", reapply);
      for (const release of releases) void release().catch(() => undefined);
    };
  }, [retries, environment, accept]);

  useEffect(() => {
    if (readyCount === 0) return;
    shellApi.interfaceReady().catch(() => setError("settings_system_unavailable"));
  }, [readyCount]);

  const openFeedback = () => {
    setFeedbackFailed(false);
    settingsApi.open("feedback").catch(() => setFeedbackFailed(true));
  };

  const showRetry = error !== null && (ready || !noRetryCodes.has(error));
  const consent = preferences?.analyticsConsent as Consent | undefined;

  return (
    <>
      {closing && (
        <div className="desktop-closing" role="status">
          {t("settings.closing")}
        </div>
      )}
      {error !== null && (
        <div className="app-error desktop-error" role="alert">
          {/* A damaged database is the one located "state_failed": it says what to do next. */}
          <p>{messages.frame(error === "state_failed" && startFailure?.place && !ready ? "state_damaged" : error)}</p>
          {!ready && (
            <>
              {startFailure?.place && (
                <p className="desktop-error-place">{t("settings.errorPlace", { place: startFailure.place })}</p>
              )}
              {startFailure?.detail && <p className="desktop-error-detail">{startFailure.detail}</p>}
              <p>{t("settings.startupRecovery")}</p>
              <p className="desktop-error-code">{t("settings.errorCode", { code: error })}</p>
              <button type="button" className="button secondary" disabled={closing} onClick={openFeedback}>
                {t("settings.feedback")}
              </button>
              <button type="button" className="button secondary" onClick={() => void shellApi.quit().catch(() => undefined)}>
                {t("settings.quit")}
              </button>
              {feedbackFailed && <p>{t("settings.errors.maintenance_open_failed")}</p>}
            </>
          )}
          {showRetry && (
            <button type="button" className="button primary" disabled={closing} onClick={() => setRetries((count) => count + 1)}>
              {t("settings.retry")}
            </button>
          )}
        </div>
      )}
      {ready ? (
        <>
          <div className="desktop-content" inert={closing}>
            {children}
          </div>
          {consent && <ConsentBanner consent={consent} analytics={analytics} onSaved={(snapshot) => void accept(snapshot).catch(() => undefined)} />}
        </>
      ) : (
        error === null && (
          <p className="desktop-loading" role="status">
            {t("settings.loading")}
          </p>
        )
      )}
    </>
  );
}
