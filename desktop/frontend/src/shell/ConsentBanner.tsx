// Asks once whether usage analytics may be shared. Nothing is sent before the user allows it.
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { settingsApi } from "../bridge/api";
import type { AnalyticsClient, Consent } from "../analytics";

export function ConsentBanner({
  consent,
  analytics,
  onSaved,
}: {
  consent: Consent;
  analytics: AnalyticsClient;
  /** The snapshot that a saved choice returns, for the shell to accept. */
  onSaved?: (snapshot: unknown) => void;
}) {
  const { t } = useTranslation();
  const [shown, setShown] = useState<Consent>(consent);
  const [saving, setSaving] = useState(false);
  const [failed, setFailed] = useState(false);
  const savingNow = useRef(false);

  useEffect(() => {
    analytics.applyConsent(consent);
    setShown(consent);
  }, [consent, analytics]);

  useEffect(() => {
    if (shown === "undecided") analytics.prompt("initial");
  }, [shown, analytics]);

  if (shown !== "undecided") return null;

  const choose = async (choice: "granted" | "denied") => {
    if (savingNow.current) return;
    savingNow.current = true;
    setSaving(true);
    setFailed(false);
    try {
      analytics.chooseConsent(choice, "initial");
      const snapshot = (await settingsApi.change({ setting: "analyticsConsent", value: choice })) as {
        preferences?: { analyticsConsent?: Consent };
      };
      const saved = snapshot?.preferences?.analyticsConsent ?? "undecided";
      analytics.applyConsent(saved);
      setShown(saved);
      onSaved?.(snapshot);
    } catch {
      setFailed(true);
    } finally {
      savingNow.current = false;
      setSaving(false);
    }
  };

  return (
    <aside className="analytics-consent" aria-labelledby="analytics-consent-title">
      <div>
        <strong id="analytics-consent-title">{t("analyticsConsent.title")}</strong>
        <p>{t("analyticsConsent.description")}</p>
        {failed && (
          <p className="analytics-consent-error" role="alert">
            {t("analyticsConsent.saveFailed")}
          </p>
        )}
      </div>
      <div className="analytics-consent-actions">
        <button type="button" className="button secondary" disabled={saving} onClick={() => void choose("denied")}>
          {t("analyticsConsent.decline")}
        </button>
        <button type="button" className="button primary" disabled={saving} onClick={() => void choose("granted")}>
          {t("analyticsConsent.accept")}
        </button>
      </div>
    </aside>
  );
}
