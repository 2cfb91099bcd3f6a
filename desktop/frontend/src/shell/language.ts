// Which of the two languages the preferences mean, and which theme the document shows.
import type { Language } from "../i18n/store";

export type LanguagePreference = "system" | Language;
export type ThemePreference = "system" | "light" | "dark";

/** For `system`: the first English or Chinese entry of the system's list decides; else zh-CN. */
export function effectiveLanguage(preference: string, systemLanguages: readonly string[]): Language {
  if (preference === "zh-CN" || preference === "en") return preference;
  for (const tag of systemLanguages) {
    const lower = tag.toLowerCase();
    if (lower === "en" || lower.startsWith("en-")) return "en";
    if (lower === "zh" || lower.startsWith("zh-")) return "zh-CN";
  }
  return "zh-CN";
}

export function effectiveTheme(preference: string, systemPrefersDark: boolean): "light" | "dark" {
  if (preference === "light" || preference === "dark") return preference;
  return systemPrefersDark ? "dark" : "light";
}
