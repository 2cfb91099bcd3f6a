// The Git start-up gate: follows the back end's gate session, offers the actions it allows, and
// shows the product once the gate is satisfied or skipped. Answers are matched to the shown state
// by revision and epoch, never by arrival order.
import { useLayoutEffect, useRef } from "react";
import { useTranslation } from "react-i18next";
import { gitStartupApi } from "../bridge/api";
import type { GateProps } from "../shell/registry";
import { GateScreen } from "./GateScreen";
import { deriveGate } from "./model";
import { useGateFeedback } from "./useGateFeedback";
import { useGateSession } from "./useGateSession";

export { copyFeedbackMilliseconds } from "./useGateFeedback";

export function GitGate({ recoveryRequest, onRecoveryComplete, children }: GateProps) {
  const { t } = useTranslation();
  const feedback = useGateFeedback();
  const session = useGateSession({
    recoveryRequest,
    onRecoveryComplete,
    resetFeedback: feedback.resetFeedback,
    noteShown: feedback.noteShown,
  });
  const { snapshot, entered, requestError, runningSince, run } = session;
  const heading = useRef<HTMLHeadingElement>(null);
  const view = deriveGate({ snapshot, requestError, runningSince });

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

  const showGate = !entered || session.recovering;
  useLayoutEffect(() => {
    if (recoveryRequest > 0 && showGate && !view.checking) heading.current?.focus({ preventScroll: true });
  }, [recoveryRequest, showGate, view.checking]);

  return (
    <>
      {showGate &&
        (view.checking ? (
          <div className="startup-state" role="status" aria-label={t("gitPrerequisite.checking")}>
            <span className="startup-spinner" aria-hidden="true" />
            <span>{t("gitPrerequisite.checking")}…</span>
          </div>
        ) : (
          <GateScreen
            view={view}
            copyState={feedback.copyState}
            openError={feedback.openError}
            heading={heading}
            onInstall={install}
            onRecheck={recheck}
            onSkip={skip}
            onCopy={() => feedback.copy(view.installer?.command)}
            onOpenOfficial={feedback.openOfficial}
          />
        ))}
      {entered && (
        <div className="startup-product" hidden={showGate} inert={showGate}>
          {children}
        </div>
      )}
    </>
  );
}
