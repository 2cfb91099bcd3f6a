// The Git start-up gate: follows the back end's gate session, offers the actions it allows, and
// shows the product once the gate is satisfied or skipped. Answers are matched to the shown state
// by revision and epoch, never by arrival order.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { gitStartupApi } from "../bridge/api";
import { failureCodes } from "../bridge/failure";
import { messages } from "../i18n/messages";
import {
  ArrowRight,
  ArrowUpRight,
  Check,
  CircleAlert,
  Clipboard,
  Info,
  Link,
  RefreshCw,
  iconDefaults,
} from "../components/icons";
import { ProductMark, StatusMark } from "../components";
import type { GateProps } from "../shell/registry";
import { deriveGate, installerName, type GitStartupSnapshot } from "./model";

type CopyState = "copied" | "failed" | null;

export const copyFeedbackMilliseconds = 2000;

export function GitGate({ recoveryRequest, onRecoveryComplete, children }: GateProps) {
  const { t } = useTranslation();
  const [snapshot, setSnapshot] = useState<GitStartupSnapshot | null>(null);
  const [entered, setEntered] = useState(false);
  const [requestError, setRequestError] = useState<string | null>(null);
  const [runningSince, setRunningSince] = useState<number | null>(null);
  const [copyState, setCopyState] = useState<CopyState>(null);
  const [openError, setOpenError] = useState<string | null>(null);

  const lastRevision = useRef(-1);
  const epoch = useRef(0);
  const fetchNumber = useRef(0);
  const running = useRef<{ since: number } | null>(null);
  const feedbackEpoch = useRef(0);
  const copyNumber = useRef(0);
  const openNumber = useRef(0);
  const copyTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const feedbackFor = useRef<{ reference?: unknown; operation?: string }>({});
  const recovery = useRef({ request: recoveryRequest, done: false });
  recovery.current.request = recoveryRequest;
  const completeRef = useRef(onRecoveryComplete);
  completeRef.current = onRecoveryComplete;
  const heading = useRef<HTMLHeadingElement>(null);

  const resetFeedback = useCallback(() => {
    feedbackEpoch.current += 1;
    clearTimeout(copyTimer.current);
    setCopyState(null);
    setOpenError(null);
  }, []);

  const accept = useCallback((next: GitStartupSnapshot) => {
    if (next.revision < lastRevision.current) return;
    setRequestError(null);
    if (next.revision === lastRevision.current) return;
    lastRevision.current = next.revision;
    // A new recommendation or operation ends the old one's feedback here, with the snapshot: an
    // effect after the render could run after a click on the new one and swallow its feedback.
    const shown = { reference: next.recommendation?.reference, operation: next.operation };
    if (shown.reference !== feedbackFor.current.reference || shown.operation !== feedbackFor.current.operation) {
      feedbackFor.current = shown;
      resetFeedback();
    }
    setSnapshot(next);
    if (next.gate === "pending") return;
    setEntered(true);
    if (recovery.current.request > 0 && !recovery.current.done) {
      recovery.current.done = true;
      completeRef.current(next.gate === "satisfied");
    }
  }, []);

  const refetch = useCallback(
    (myEpoch: number) => {
      const number = ++fetchNumber.current;
      const noted = lastRevision.current;
      gitStartupApi.snapshot().then(
        (answer) => {
          const next = answer as GitStartupSnapshot;
          if (epoch.current !== myEpoch) return;
          if (next.revision > lastRevision.current || number === fetchNumber.current) accept(next);
        },
        (failure) => {
          if (epoch.current !== myEpoch) return;
          if (number === fetchNumber.current && lastRevision.current === noted) {
            setRequestError(failureCodes.gitGate(failure));
          }
        },
      );
    },
    [accept],
  );

  // Following the session; restarted whenever the recovery request changes.
  useEffect(() => {
    const myEpoch = ++epoch.current;
    recovery.current = { request: recoveryRequest, done: false };
    const current = () => epoch.current === myEpoch;
    resetFeedback();
    const onFocus = () => refetch(myEpoch);
    const onVisibility = () => {
      if (document.visibilityState === "visible") refetch(myEpoch);
    };
    window.addEventListener("focus", onFocus);
    document.addEventListener("visibilitychange", onVisibility);
    const subscription = gitStartupApi.subscribe((payload) => {
      const revision = (payload as { revision?: unknown } | null)?.revision;
      if (current() && typeof revision === "number" && revision > lastRevision.current) refetch(myEpoch);
    });
    subscription
      .then(() => {
        if (!current()) return undefined;
        return (recoveryRequest > 0 ? gitStartupApi.open() : gitStartupApi.initialize()).then((answer) => {
          if (current()) accept(answer as GitStartupSnapshot);
        });
      })
      .catch((failure) => {
        if (current()) setRequestError(failureCodes.gitGate(failure));
      });
    return () => {
      epoch.current += 1;
      window.removeEventListener("focus", onFocus);
      document.removeEventListener("visibilitychange", onVisibility);
      void subscription.then((release) => release()).catch(() => undefined);
      resetFeedback();
    };
  }, [recoveryRequest, accept, refetch, resetFeedback]);

  useEffect(() => () => clearTimeout(copyTimer.current), []);

  const view = deriveGate({ snapshot, requestError, runningSince });

  const run = async (command: () => Promise<unknown>) => {
    if (running.current && lastRevision.current <= running.current.since) return;
    const myEpoch = epoch.current;
    const action = { since: lastRevision.current };
    running.current = action;
    setRunningSince(action.since);
    setRequestError(null);
    resetFeedback();
    try {
      const answer = await command();
      if (epoch.current === myEpoch && running.current === action) accept(answer as GitStartupSnapshot);
    } catch (failure) {
      try {
        const fresh = await gitStartupApi.snapshot();
        if (epoch.current === myEpoch) accept(fresh as GitStartupSnapshot);
      } catch {
        // the action's own failure is what the user sees
      }
      if (epoch.current === myEpoch) setRequestError(failureCodes.gitGate(failure));
    } finally {
      if (running.current === action) {
        running.current = null;
        setRunningSince(null);
      }
    }
  };

  const install = () => {
    const recommendation = snapshot?.recommendation;
    if (!snapshot?.allowedActions.install || !recommendation) return;
    void run(() => gitStartupApi.installRecommended(recommendation.reference));
  };
  const recheck = () => {
    if (view.allowed.recheck) void run(() => gitStartupApi.recheck());
  };
  const skip = () => {
    if (view.allowed.skip) void run(() => gitStartupApi.skip());
  };

  const copy = () => {
    const command = view.installer?.command;
    if (!command) return;
    const number = ++copyNumber.current;
    const feedback = feedbackEpoch.current;
    const stillMine = () => number === copyNumber.current && feedback === feedbackEpoch.current;
    const fail = () => {
      if (stillMine()) setCopyState("failed");
    };
    const clipboard = navigator.clipboard;
    if (!clipboard?.writeText) {
      fail();
      return;
    }
    clipboard.writeText(command).then(() => {
      if (!stillMine()) return;
      setCopyState("copied");
      clearTimeout(copyTimer.current);
      copyTimer.current = setTimeout(() => setCopyState(null), copyFeedbackMilliseconds);
    }, fail);
  };

  const openOfficial = () => {
    setOpenError(null);
    const number = ++openNumber.current;
    const feedback = feedbackEpoch.current;
    gitStartupApi.openInstallationPage().catch(() => {
      if (number === openNumber.current && feedback === feedbackEpoch.current) setOpenError("open_failed");
    });
  };

  const recovering = recoveryRequest > 0 && !recovery.current.done;
  const showGate = !entered || recovering;

  useLayoutEffect(() => {
    if (recoveryRequest > 0 && showGate && !view.checking) heading.current?.focus({ preventScroll: true });
  }, [recoveryRequest, showGate, view.checking]);

  const installing = view.busy === "install";
  const checkingAgain = view.busy === "recheck";
  const installer = view.installer;
  const offersInstall = view.offersInstall;

  const recheckButton = (primary: boolean) => (
    <button
      type="button"
      className={`button git-guide-button ${primary ? "primary" : "secondary"}`}
      disabled={!view.effective.recheck}
      onClick={recheck}
    >
      {!(primary && !checkingAgain) && <RefreshCw {...iconDefaults} size={16} />}
      {t(checkingAgain ? "gitPrerequisite.rechecking" : "gitPrerequisite.recheck")}
    </button>
  );

  const officialButton = (primary: boolean) => (
    <button
      type="button"
      className={primary ? "button git-guide-button primary" : "git-guide-link"}
      disabled={!view.allowed.official}
      onClick={openOfficial}
    >
      {!primary && <Link {...iconDefaults} size={16} />}
      {t("gitPrerequisite.official")}
      <ArrowUpRight {...iconDefaults} size={16} />
    </button>
  );

  const installLabel =
    view.busy === "terminate"
      ? t("gitPrerequisite.terminating")
      : installing
        ? t("gitPrerequisite.installing")
        : view.installationError
          ? t("gitPrerequisite.retry")
          : view.installLabelKey
            ? t(view.installLabelKey)
            : "";

  const primaryAction = view.awaitingUser
    ? recheckButton(true)
    : offersInstall
      ? (
          <button
            type="button"
            className="button git-guide-button primary"
            disabled={!view.effective.install}
            onClick={install}
          >
            {installing && <span className="git-button-spinner" aria-hidden="true" />}
            {installLabel}
          </button>
        )
      : officialButton(true);

  const gateScreen = (
    <main className="git-prerequisite">
      <section className="git-prerequisite-card" aria-labelledby="git-setup-title">
        <ProductMark className="git-prerequisite-mark" />
        <div className="git-prerequisite-copy">
          <h1 id="git-setup-title" ref={heading} tabIndex={-1}>
            {t("gitPrerequisite.title")}
          </h1>
          <p className="git-prerequisite-description">{t("gitPrerequisite.description")}</p>
          <p className="git-prerequisite-description">{t("gitPrerequisite.choice")}</p>
        </div>
        <div className="git-install-method">
          {installer && (
            <>
              <h2>{t("gitPrerequisite.methodTitle", { name: installerName(installer) })}</h2>
              <p className="git-helper-detected">
                <StatusMark tone="info" />
                {installer.id === "xcode-command-line-tools"
                  ? t("gitPrerequisite.systemAvailable")
                  : t("gitPrerequisite.helperDetected", { name: installer.name })}
              </p>
              <div className="git-command-row">
                <code>{installer.command}</code>
                <button
                  type="button"
                  className="git-copy-command"
                  aria-label={t("gitPrerequisite.copy")}
                  disabled={!view.allowed.copy}
                  onClick={copy}
                >
                  {copyState === "copied" ? (
                    <Check {...iconDefaults} size={16} />
                  ) : (
                    <Clipboard {...iconDefaults} size={16} />
                  )}
                </button>
                {copyState === "copied" && (
                  <span className="git-copy-feedback" role="status">
                    {t("gitPrerequisite.copied")}
                  </span>
                )}
                {copyState === "failed" && (
                  <span className="git-copy-feedback is-error" role="alert">
                    {t("gitPrerequisite.copyFailed")}
                  </span>
                )}
              </div>
            </>
          )}
          {installing ? (
            <p id="git-install-progress" className="git-install-progress" role="status">
              {t("gitPrerequisite.autoRecheck")}
              <span className="visually-hidden">{t("gitPrerequisite.skipDisabled")}</span>
            </p>
          ) : view.shownError ? (
            <div className="git-guide-feedback is-error" role="alert">
              <CircleAlert {...iconDefaults} size={18} />
              <div>
                {/* A check that found no Git did complete: its message says what it found. */}
                {view.shownError !== "git_unavailable" && (
                  <strong>
                    {t(view.installationError ? "gitPrerequisite.incompleteTitle" : "gitPrerequisite.checkFailedTitle")}
                  </strong>
                )}
                <p>{messages.gitGate(view.shownError)}</p>
              </div>
            </div>
          ) : view.awaitingUser ? (
            <div className="git-guide-feedback" role="status">
              <Info {...iconDefaults} size={18} />
              <div>
                <strong>{t("gitPrerequisite.awaitingTitle")}</strong>
                <p>{t("gitPrerequisite.awaitingUser")}</p>
              </div>
            </div>
          ) : null}
        </div>
        <div className="git-prerequisite-actions">
          {primaryAction}
          {!view.awaitingUser && recheckButton(false)}
        </div>
        {installer && offersInstall && <div className="git-prerequisite-links">{officialButton(false)}</div>}
        {openError && (
          <p className="git-prerequisite-error" role="alert">
            {messages.gitGate(openError)}
          </p>
        )}
        <div className="git-prerequisite-skip">
          <button
            type="button"
            className="git-guide-link git-guide-skip"
            disabled={!view.effective.skip}
            onClick={skip}
            title={installing ? t("gitPrerequisite.skipDisabled") : undefined}
            aria-describedby={installing ? "git-install-progress" : undefined}
          >
            {t("gitPrerequisite.skip")}
            <ArrowRight {...iconDefaults} size={16} />
          </button>
        </div>
        <p className="git-prerequisite-footnote">{t("gitPrerequisite.skipFootnote")}</p>
      </section>
    </main>
  );

  return (
    <>
      {showGate &&
        (view.checking ? (
          <div className="startup-state" role="status" aria-label={t("gitPrerequisite.checking")}>
            <span className="startup-spinner" aria-hidden="true" />
            <span>{t("gitPrerequisite.checking")}…</span>
          </div>
        ) : (
          gateScreen
        ))}
      {entered && (
        <div className="startup-product" hidden={showGate} inert={showGate}>
          {children}
        </div>
      )}
    </>
  );
}
