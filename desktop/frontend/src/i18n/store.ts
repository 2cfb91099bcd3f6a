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

// Long lists ask for the same texts row after row and the store's lookup is slow next to building
// the row, so a text is kept until the language or the texts change (or the kept ones grow many).
const kept = new Map<string, string>();
const keptExists = new Map<string, boolean>();
const templates = new Map<string, string | null>();
const keptLimit = 4096;
function forgetKept() {
  kept.clear();
  keptExists.clear();
  templates.clear();
}
texts.on("languageChanged", forgetKept);

/** Merges a bundle into both trees, level by level; a text with the same key is replaced. */
export function addBundle(bundle: Bundle): void {
  forgetKept();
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

/** The lookup's key: the text's key and its placeholder values, when all are plain values. */
function keptKey(key: string, values: Record<string, unknown> | undefined): string | null {
  if (values === undefined) return key;
  let out = key;
  for (const name in values) {
    const value = values[name];
    if (typeof value !== "string" && typeof value !== "number" && typeof value !== "boolean") return null;
    out += `\u0000${name}\u0001${typeof value}\u0001${String(value)}`;
  }
  return out;
}

// Values that steer the store's lookup (plural forms, context, defaults) rather than fill a text.
const lookupOptions = new Set([
  "count", "context", "defaultValue", "lng", "lngs", "ns", "ordinal", "returnObjects", "returnDetails",
  "joinArrays", "postProcess", "interpolation", "replace", "fallbackLng", "keySeparator", "nsSeparator",
]);
const placeholder = /\{\{([^{}]*)\}\}/g;
const plainName = /^\s*([A-Za-z_$][\w$]*)\s*$/;

/**
 * The text of a key with plain `{{name}}` placeholders only, in the shown language or else in the
 * fallback one; null where the store must do the work (nesting, formats, a missing text).
 */
function templateOf(key: string): string | null {
  let template = templates.get(key);
  if (template !== undefined) return template;
  template = null;
  if (!key.includes(":")) {
    const own = texts.getResource(texts.language, "translation", key) ?? texts.getResource(fallbackLanguage, "translation", key);
    if (typeof own === "string" && !own.includes("$t(") && [...own.matchAll(placeholder)].every((found) => plainName.test(found[1]!))) {
      template = own;
    }
  }
  if (templates.size >= keptLimit) templates.clear();
  templates.set(key, template);
  return template;
}

/** The text filled in without the store's lookup, or null when the values need the store. */
function filled(key: string, values: Record<string, unknown>): string | null {
  for (const name in values) {
    if (lookupOptions.has(name)) return null;
    const value = values[name];
    if (typeof value !== "string" && typeof value !== "number") return null;
  }
  const template = templateOf(key);
  if (template === null) return null;
  let missing = false;
  const text = template.replace(placeholder, (_whole, inner: string) => {
    const name = plainName.exec(inner)![1]!;
    if (!Object.hasOwn(values, name)) {
      missing = true;
      return "";
    }
    return String(values[name]);
  });
  return missing ? null : text;
}

export function translate(key: string, values?: Record<string, unknown>): string {
  // Texts filled with a row's own name differ row by row: filling them here spares the store.
  const quick = values === undefined ? null : filled(key, values);
  if (quick !== null) return quick;
  const at = keptKey(key, values);
  if (at !== null) {
    const held = kept.get(at);
    if (held !== undefined) return held;
  }
  const text = texts.t(key, values as never) as unknown as string;
  if (at !== null) {
    if (kept.size >= keptLimit) kept.clear();
    kept.set(at, text);
  }
  return text;
}

/** True when the key has a text in the current language or in zh-CN. */
export function hasText(key: string): boolean {
  let held = keptExists.get(key);
  if (held === undefined) {
    held = texts.exists(key);
    if (keptExists.size >= keptLimit) keptExists.clear();
    keptExists.set(key, held);
  }
  return held;
}
