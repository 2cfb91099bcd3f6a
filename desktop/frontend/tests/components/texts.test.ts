import { afterEach, describe, expect, it } from "vitest";
import { addBundle, changeLanguage, preferredLanguage, texts, translate, type Bundle, type TextTree } from "../../src/i18n/store";
import { cloudSyncTexts } from "../../src/pages/cloud-sync/cloudSync.texts";
import { discoveryTexts } from "../../src/pages/discover/discovery.texts";
import { extensionsTexts } from "../../src/pages/extensions/extensions.texts";
import { settingsPageTexts } from "../../src/pages/settings/settings.texts";
import { skillsTexts } from "../../src/pages/skills/skills.texts";
import { subagentsTexts } from "../../src/pages/subagents/subagents.texts";
import { messages, withDetail } from "../../src/i18n/messages";

// Codes that later pages bring with their bundles; here a few stand in for them.
addBundle({
  en: {
    backup: { errors: { unknown: "Backup failed.", busy: "Managed state is being changed. Retry shortly." } },
    account: {
      errors: {
        unknown: "Account failed.",
        account_busy: "Another account operation is in progress. Wait for it to finish.",
      },
    },
    sample: { added: "{{count}} skills added", added_one: "{{count}} skill added", raw: "Name: {{name}}" },
  },
  "zh-CN": {
    backup: { errors: { unknown: "备份失败。", busy: "托管状态正在变更，请稍后重试。" } },
    account: { errors: { unknown: "账户失败。", account_busy: "另一个账户操作正在进行，请等待其结束。" } },
    sample: { added: "新增 {{count}} 个技能", added_one: "新增 {{count}} 个技能", raw: "名称：{{name}}", zhOnly: "仅中文" },
  },
});

afterEach(() => changeLanguage("en"));

describe("lookup chains", () => {
  const cases: [string, "en" | "zh-CN", () => string, string][] = [
    ["backup falls through to account", "en", () => messages.backup("account_busy"), "Another account operation is in progress. Wait for it to finish."],
    ["backup's own text first", "en", () => messages.backup("busy"), "Managed state is being changed. Retry shortly."],
    ["backup fallback", "en", () => messages.backup("no_such_code"), "Backup failed."],
    ["account falls through to backup", "en", () => messages.account("busy"), "Managed state is being changed. Retry shortly."],
    ["settings_busy in the desktop frame", "en", () => messages.frame("settings_busy"), "Settings are busy. Try again shortly."],
    ["settings_busy in the window", "en", () => messages.window("settings_busy"), "An unknown error occurred"],
    ["settings page fallback", "en", () => messages.settings("nope"), "Could not complete the operation. Try again."],
    ["zh-CN frame", "zh-CN", () => messages.frame("settings_busy"), "设置正在处理中，请稍后重试。"],
    ["zh-CN window fallback", "zh-CN", () => messages.window("nope"), "发生未知错误"],
  ];
  it.each(cases)("%s", async (_name, language, lookup, expected) => {
    await changeLanguage(language);
    expect(lookup()).toBe(expected);
  });

  it("a full disk reads as one in every place and language, with the back end's detail beside it", async () => {
    const failure = { code: "storage_full", message: "x", detail: "/d/state.sqlite3: No space left on device", retryable: false };
    const places = [messages.window, messages.skills, messages.discovery, messages.backup, messages.subagents, messages.extensions];
    for (const [language, text] of [
      ["en", "The disk is full, so the change could not be saved. Free some space on it, then try again."],
      ["zh-CN", "磁盘已满，无法保存更改。请释放一些空间后重试。"],
    ] as const) {
      await changeLanguage(language);
      for (const place of places) expect(place("storage_full")).toBe(text);
      expect(withDetail(messages.skills("storage_full"), failure)).toContain("/d/state.sqlite3: No space left on device");
    }
  });

  it("a chain whose last step holds the code fills it in", () => {
    addBundle({
      en: { discovery: { translation: { errors: { unknownCode: "Could not translate the description. Try again ({{code}})." } } } },
      "zh-CN": { discovery: { translation: { errors: { unknownCode: "无法翻译描述，请重试（{{code}}）。" } } } },
    });
    expect(messages.translationItem("weird_code")).toBe("Could not translate the description. Try again (weird_code).");
  });
});

describe("translate", () => {
  it("fills every text of every page as the store does, in both languages", async () => {
    for (const bundle of [skillsTexts, discoveryTexts, subagentsTexts, extensionsTexts, cloudSyncTexts, settingsPageTexts]) addBundle(bundle);
    // Every key with its placeholders given (one left out too), with text and number values.
    const keys = new Map<string, string[]>();
    const walk = (tree: TextTree, prefix: string) => {
      for (const [name, value] of Object.entries(tree)) {
        if (typeof value !== "string") walk(value, `${prefix}${name}.`);
        else keys.set(`${prefix}${name}`, [...value.matchAll(/\{\{([^{}]*)\}\}/g)].map((found) => found[1]!.trim()));
      }
    };
    for (const language of ["en", "zh-CN"] as const) walk(texts.store.data[language]!.translation as TextTree, "");
    expect(keys.size).toBeGreaterThan(500);
    for (const language of ["en", "zh-CN"] as const) {
      await changeLanguage(language);
      for (const [key, names] of keys) {
        const given = Object.fromEntries(names.map((name, at) => [name, at % 2 === 0 ? `<${name} & “x”>` : at * 7]));
        const fewer = Object.fromEntries(names.slice(1).map((name) => [name, "v"]));
        for (const values of [given, fewer, { other: "unused" }]) {
          expect(translate(key, values), `${language} ${key}`).toBe(texts.t(key, values as never));
        }
      }
    }
  });

  const cases: [string, "en" | "zh-CN", string, Record<string, unknown> | undefined, string][] = [
    ["en singular", "en", "sample.added", { count: 1 }, "1 skill added"],
    ["en plural", "en", "sample.added", { count: 2 }, "2 skills added"],
    ["en zero uses the base text", "en", "sample.added", { count: 0 }, "0 skills added"],
    ["zh-CN never takes the singular", "zh-CN", "sample.added", { count: 1 }, "新增 1 个技能"],
    ["missing in en falls back to zh-CN", "en", "sample.zhOnly", undefined, "仅中文"],
    ["missing everywhere takes the default", "en", "sample.none", { defaultValue: "Fallback" }, "Fallback"],
    ["missing everywhere shows the key", "en", "sample.none", undefined, "sample.none"],
    ["placeholders go in unescaped", "en", "sample.raw", { name: "<img src=x onerror=alert(1)>" }, "Name: <img src=x onerror=alert(1)>"],
  ];
  it.each(cases)("%s", async (_name, language, key, values, expected) => {
    await changeLanguage(language);
    expect(translate(key, values)).toBe(expected);
  });

  it("takes the first supported system language", () => {
    expect(preferredLanguage(["fr-FR", "en-GB"])).toBe("en");
    expect(preferredLanguage(["zh-CN", "en"])).toBe("zh-CN");
    expect(preferredLanguage(["de"])).toBe("zh-CN");
    expect(preferredLanguage([])).toBe("zh-CN");
  });
});

function leafKeys(tree: TextTree, prefix = ""): string[] {
  return Object.entries(tree).flatMap(([key, value]) =>
    typeof value === "string" ? [prefix + key] : leafKeys(value, `${prefix}${key}.`),
  );
}

describe("bundles", () => {
  const modules = import.meta.glob<Record<string, unknown>>("../../src/**/*.texts.ts", { eager: true });
  const bundles = Object.entries(modules).flatMap(([file, exports]) =>
    Object.entries(exports).map(([name, bundle]) => [`${file}:${name}`, bundle as Bundle] as const),
  );

  it("are found", () => {
    expect(bundles.length).toBeGreaterThan(0);
  });

  it.each(bundles)("%s holds the same keys in both languages", (_name, bundle) => {
    expect(leafKeys(bundle.en).sort()).toEqual(leafKeys(bundle["zh-CN"]).sort());
  });

  it.each(bundles)("%s uses the same placeholders in both languages", (_name, bundle) => {
    const placeholders = (tree: TextTree) =>
      Object.fromEntries(
        leafKeys(tree).map((key) => {
          const text = key.split(".").reduce<unknown>((node, part) => (node as TextTree)[part], tree) as string;
          return [key, [...text.matchAll(/\{\{(\w+)\}\}/g)].map((match) => match[1]).sort()];
        }),
      );
    expect(placeholders(bundle.en)).toEqual(placeholders(bundle["zh-CN"]));
  });
});
