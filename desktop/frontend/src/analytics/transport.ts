// The analytics client's link to the back end. The page loads no outside script and sets no
// cookie: each event it may send goes, with the common parameters, to the `record_usage_event`
// command, which the desktop sends natively. Failures (the command may not exist yet) are dropped.
import { shellApi } from "../bridge/api";
import { currentLanguage } from "../i18n/store";
import { version } from "../../tools/app-context-data.mjs";

export type Consent = "undecided" | "granted" | "denied";

export interface UsageEvent {
  name: string;
  params?: Record<string, string>;
}

export interface AnalyticsTransport {
  setConsent(value: Consent): void;
  /** An ordinary event: sent only while the transport's consent is granted. */
  send(event: UsageEvent): void;
  /** A consent event: the client hands one over only after the user granted consent. */
  sendConsent(event: UsageEvent): void;
}

export type Sender = (name: string, params: Record<string, string>) => Promise<unknown>;

/** The four parameters every event carries after its own. */
export function commonParameters(): Record<string, string> {
  return {
    app_version: version,
    analytics_schema_version: "1",
    locale: currentLanguage(),
    surface: "desktop",
  };
}

export function createNativeTransport(
  sender: Sender = shellApi.recordUsageEvent as Sender,
  common: () => Record<string, string> = commonParameters,
): AnalyticsTransport {
  let consent: Consent = "undecided";
  const emit = (event: UsageEvent) => {
    try {
      void sender(event.name, { ...event.params, ...common() }).catch(() => undefined);
    } catch {
      // analytics never fails a user action
    }
  };
  return {
    setConsent(value) {
      consent = value;
    },
    send(event) {
      if (consent === "granted") emit(event);
    },
    sendConsent: emit,
  };
}

export const inertTransport: AnalyticsTransport = {
  setConsent() {},
  send() {},
  sendConsent() {},
};
