// The one text store: zh-CN is the default and the fallback; both languages hold the same keys.
// Texts are shown as plain text only, so placeholder values go in unescaped.
import i18next, { type i18n as I18n } from "i18next";
import { initReactI18next } from "react-i18next";
import { entryBundles } from "./bundles";

export type Language = "zh-CN" | "en";
export const languages: readonly Language[] = ["zh-CN", "en"];
export const fallbackLanguage: Language = "zh-CN";

export type TextTree = { [key: string]: string | TextTree };
export type Bundle = Record<Language, TextTree>;

/** The first supported language among the system's preferred ones, else zh-CN. */
export function preferredLanguage(preferred: readonly string[]): Language {
  for (const tag of preferred) {
    const lower = tag.toLowerCase();
    if (lower === "en" || lower.startsWith("en-")) return "en";
    if (lower === "zh" || lower === "zh-cn" || lower.startsWith("zh-hans")) return "zh-CN";
  }
  return fallbackLanguage;
}

export const texts: I18n = i18next.createInstance();

/** Merges a bundle into both trees, level by level; a text with the same key is replaced. */
export function addBundle(bundle: Bundle): void {
  for (const language of languages) {
    texts.addResourceBundle(language, "translation", bundle[language], true, true);
  }
}

let ready: Promise<unknown> | null = null;

// The document's language picks the font order (Latin or CJK first) and the punctuation widths.
texts.on("languageChanged", (language) => {
  if (typeof document !== "undefined") document.documentElement.lang = language === "en" ? "en" : "zh-CN";
});

/** Sets the store up once, before anything is shown. */
export function setUpTexts(preferred: readonly string[] = navigator.languages ?? []): Promise<unknown> {
  if (ready) return ready;
  const initial = preferredLanguage(preferred);
  ready = texts
    .use(initReactI18next)
    .init({
      lng: initial,
      fallbackLng: fallbackLanguage,
      supportedLngs: [...languages],
      resources: {},
      interpolation: { escapeValue: false },
      returnNull: false,
      initAsync: false,
    })
    .then(() => {
      for (const bundle of entryBundles) addBundle(bundle);
      return texts.changeLanguage(initial);
    });
  return ready;
}

export function currentLanguage(): Language {
  return texts.language === "en" ? "en" : "zh-CN";
}

/** The colon after a label: full width in Chinese. */
export function colon(): string {
  return currentLanguage() === "zh-CN" ? "：" : ": ";
}

export function changeLanguage(language: Language): Promise<unknown> {
  return texts.changeLanguage(language);
}

export function translate(key: string, values?: Record<string, unknown>): string {
  return texts.t(key, values as never) as unknown as string;
}

/** True when the key has a text in the current language or in zh-CN. */
export function hasText(key: string): boolean {
  return texts.exists(key);
}
