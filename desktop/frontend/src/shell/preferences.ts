// The one chain on which preferences reach the window: theme, then language, then the native
// language sync, step after step in the order the preferences were accepted. Preferences are
// accepted by growing revision only; a step that is no longer the latest of a live run does nothing.
import { effectiveLanguage, effectiveTheme } from "./language";
import type { Language } from "../i18n/store";

export interface Preferences {
  revision: number;
  theme: string;
  language: string;
  analyticsConsent?: string;
  [key: string]: unknown;
}

export interface ApplyEnvironment {
  systemPrefersDark(): boolean;
  systemLanguages(): readonly string[];
  setTheme(theme: "light" | "dark"): void;
  textLanguage(): string;
  changeTextLanguage(language: Language): Promise<unknown>;
  setDocumentLanguage(language: Language): void;
  syncDesktopLanguage(language: Language, revision: number): Promise<unknown>;
}

export interface ApplyRun {
  /** Takes preferences unless older than the last accepted; resolves when their apply step ends. */
  accept(preferences: Preferences): Promise<void>;
  /** Applies the last accepted preferences again (system theme or language changed, focus). */
  reapply(): Promise<void>;
  /** Resolves once every step queued so far has run (failed steps included). */
  settled(): Promise<void>;
  current(): Preferences | undefined;
  end(): void;
}

let chain: Promise<unknown> = Promise.resolve();

/** Steps of every run share one chain, so an old run's last step finishes before a new run's first. */
function enqueue(step: () => Promise<void>): Promise<void> {
  const result = chain.then(step);
  chain = result.catch(() => undefined);
  return result;
}

export function startApplyRun(environment: ApplyEnvironment): ApplyRun {
  let alive = true;
  let lastRevision = -1;
  let sequence = 0;
  let accepted: Preferences | undefined;
  let tail: Promise<unknown> = Promise.resolve();

  const apply = (preferences: Preferences): Promise<void> => {
    const mine = ++sequence;
    const isCurrent = () => alive && mine === sequence;
    const step = enqueue(async () => {
      if (!isCurrent()) return;
      environment.setTheme(effectiveTheme(preferences.theme, environment.systemPrefersDark()));
      const language = effectiveLanguage(preferences.language, environment.systemLanguages());
      if (environment.textLanguage() !== language) await environment.changeTextLanguage(language);
      if (!isCurrent()) return;
      environment.setDocumentLanguage(language);
      await environment.syncDesktopLanguage(language, preferences.revision);
    });
    tail = step.catch(() => undefined);
    return step;
  };

  return {
    accept(preferences) {
      if (!alive || preferences.revision < lastRevision) return tail.then(() => undefined);
      lastRevision = preferences.revision;
      accepted = preferences;
      return apply(preferences);
    },
    reapply() {
      return accepted && alive ? apply(accepted) : Promise.resolve();
    },
    settled: () => tail.then(() => undefined),
    current: () => accepted,
    end() {
      alive = false;
    },
  };
}
