// Arms the desktop's leave guard while the product is shown: a quit or window close becomes a
// leave request, which the pages' guards may hold back.
import { useContext, useEffect, useRef, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { shellApi } from "../bridge/api";
import { isShell } from "../bridge/shell";
import { GuardRegistryContext } from "./contributions";

type Connection = "connecting" | "connected" | "failed";

let currentToken = 0;

export function GuardConnection({ children }: { children: ReactNode }) {
  const { t } = useTranslation();
  const guards = useContext(GuardRegistryContext);
  const [connection, setConnection] = useState<Connection>(() => (isShell() ? "connecting" : "connected"));
  const [stepFailed, setStepFailed] = useState(false);
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    if (!isShell()) return undefined;
    const token = ++currentToken;
    const isCurrent = () => token === currentToken;
    const fail = () => {
      if (mounted.current) setStepFailed(true);
    };
    const listening = shellApi.onLeaveRequested((requestId) => {
      if (!isCurrent()) return;
      guards.run(() => {
        shellApi.completeNavigationLeave(requestId).catch(fail);
      });
    });
    listening
      .then(async (release) => {
        if (!isCurrent()) {
          await release();
          return;
        }
        try {
          await shellApi.setNavigationGuard(true);
          if (mounted.current && isCurrent()) setConnection("connected");
        } catch {
          await release().catch(() => undefined);
          if (mounted.current && isCurrent()) setConnection("failed");
        }
      })
      .catch(() => {
        if (mounted.current && isCurrent()) setConnection("failed");
      });
    return () => {
      mounted.current = false;
      void listening.then((release) => release()).catch(() => undefined);
      if (isCurrent()) {
        currentToken += 1;
        shellApi.setNavigationGuard(false).catch(() => undefined);
      }
    };
  }, [guards]);

  if (connection === "connecting") {
    return (
      <p className="guard-connection-status" role="status">
        {t("startup.checking")}
      </p>
    );
  }
  if (connection === "failed") {
    return (
      <p className="app-error" role="alert">
        {t("errors.internal")}
      </p>
    );
  }
  return (
    <>
      {stepFailed && (
        <p className="app-error" role="alert">
          {t("errors.internal")}
        </p>
      )}
      {children}
    </>
  );
}
