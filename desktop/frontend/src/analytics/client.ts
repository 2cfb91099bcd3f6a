// The usage analytics client. Nothing leaves before the user grants consent: the consent prompt
// is only noted while undecided and reported together with a granted choice; a declined choice
// sends nothing and is kept only as the saved preference.
import type { AnalyticsStateStore } from "./stateStore";
import type { AnalyticsTransport, Consent, UsageEvent } from "./transport";

export interface AnalyticsClient {
  applyConsent(value: Consent): void;
  chooseConsent(choice: "granted" | "denied", context: string): void;
  prompt(context: string): void;
  record(event: UsageEvent): void;
  recordOnce(key: string, event: UsageEvent): void;
  consent(): Consent;
}

const guarded =
  <A extends unknown[]>(body: (...args: A) => void) =>
  (...args: A) => {
    try {
      body(...args);
    } catch {
      // analytics never fails a user action
    }
  };

export function createAnalyticsClient(transport: AnalyticsTransport, store: AnalyticsStateStore): AnalyticsClient {
  let consent: Consent = "undecided";
  let shownPrompts: string[] = [];

  const record = (event: UsageEvent) => {
    if (consent === "granted") transport.send(event);
  };
  const recordOnce = (key: string, event: UsageEvent) => {
    if (consent !== "granted" || store.has(key)) return;
    transport.send(event);
    store.remember(key);
  };

  return {
    consent: () => consent,
    applyConsent: guarded((value: Consent) => {
      consent = value;
      transport.setConsent(value);
      if (value === "granted") recordOnce("milestone:first-open", { name: "desktop_first_observed_open" });
    }),
    chooseConsent: guarded((choice: "granted" | "denied", context: string) => {
      if (choice === "denied") {
        consent = "denied";
        transport.setConsent("denied");
        shownPrompts = [];
        return;
      }
      for (const shown of shownPrompts) {
        const key = `consent-prompt:${shown}`;
        if (store.has(key)) continue;
        transport.sendConsent({ name: "analytics_consent_prompt", params: { context: shown } });
        store.remember(key);
      }
      shownPrompts = [];
      transport.sendConsent({ name: "analytics_consent_choice", params: { choice, context } });
    }),
    prompt: guarded((context: string) => {
      if (consent !== "undecided" || shownPrompts.includes(context) || store.has(`consent-prompt:${context}`)) return;
      shownPrompts.push(context);
    }),
    record: guarded(record),
    recordOnce: guarded(recordOnce),
  };
}
