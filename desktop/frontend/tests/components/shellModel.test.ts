import { describe, expect, it } from "vitest";
import { effectiveLanguage, effectiveTheme } from "../../src/shell/language";
import { startApplyRun, type ApplyEnvironment, type Preferences } from "../../src/shell/preferences";
import { createPageRegistry } from "../../src/shell/registry";
import { createGuardRegistry } from "../../src/shell/navigationGuards";
import { routeOf } from "../../src/shell/routes";
import { failureCodes } from "../../src/bridge/failure";

describe("language resolution", () => {
  const cases: [string, string, string[], string][] = [
    ["fr-FR then en-GB", "system", ["fr-FR", "en-GB"], "en"],
    ["fr-FR alone", "system", ["fr-FR"], "zh-CN"],
    ["ZH-tw", "system", ["ZH-tw"], "zh-CN"],
    ["bare zh before en", "system", ["de", "zh", "en"], "zh-CN"],
    ["EN in capitals", "system", ["EN"], "en"],
    ["no system list", "system", [], "zh-CN"],
    ["an explicit choice wins", "en", ["zh-CN"], "en"],
    ["explicit zh-CN", "zh-CN", ["en-US"], "zh-CN"],
  ];
  it.each(cases)("%s", (_name, preference, system, expected) => {
    expect(effectiveLanguage(preference, system)).toBe(expected);
  });

  it("follows the system's dark preference only for system", () => {
    expect([effectiveTheme("system", true), effectiveTheme("system", false), effectiveTheme("light", true)]).toEqual([
      "dark",
      "light",
      "light",
    ]);
  });
});

function recordingEnvironment(overrides: Partial<ApplyEnvironment> = {}) {
  const log: string[] = [];
  let language = "zh-CN";
  const environment: ApplyEnvironment = {
    systemPrefersDark: () => false,
    systemLanguages: () => ["en-US"],
    setTheme: (theme) => log.push(`theme ${theme}`),
    textLanguage: () => language,
    changeTextLanguage: async (next) => {
      language = next;
      log.push(`texts ${next}`);
    },
    setDocumentLanguage: (next) => log.push(`lang ${next}`),
    syncDesktopLanguage: async (next, revision) => {
      log.push(`sync ${next} ${revision}`);
    },
    ...overrides,
  };
  return { environment, log };
}

const preferences = (revision: number, theme: string, language: string): Preferences => ({ revision, theme, language });

describe("applying preferences", () => {
  it("applies theme, language and native sync in order, and ignores an older revision", async () => {
    const { environment, log } = recordingEnvironment();
    const run = startApplyRun(environment);
    await run.accept(preferences(5, "dark", "en"));
    await run.accept(preferences(4, "light", "zh-CN"));
    await run.settled();
    expect(log).toEqual(["theme dark", "texts en", "lang en", "sync en 5"]);
    expect(run.current()?.revision).toBe(5);
  });

  it("lets only the latest of two quick applies reach the window", async () => {
    const { environment, log } = recordingEnvironment();
    const run = startApplyRun(environment);
    const first = run.accept(preferences(1, "light", "en"));
    const second = run.accept(preferences(2, "dark", "zh-CN"));
    await Promise.all([first, second]);
    expect(log).toEqual(["theme dark", "lang zh-CN", "sync zh-CN 2"]);
  });

  it("does nothing once its run ended, and reports a failed native sync", async () => {
    const failing = recordingEnvironment({
      syncDesktopLanguage: () => Promise.reject({ code: "settings_system_unavailable" }),
    });
    const run = startApplyRun(failing.environment);
    await expect(run.accept(preferences(1, "light", "zh-CN"))).rejects.toMatchObject({
      code: "settings_system_unavailable",
    });
    const ended = recordingEnvironment();
    const old = startApplyRun(ended.environment);
    old.end();
    await old.accept(preferences(3, "dark", "en"));
    expect(ended.log).toEqual([]);
  });
});

describe("start-up codes", () => {
  const cases: [unknown, string][] = [
    [{ code: "busy" }, "busy"],
    [{ code: "settings_reconcile_required" }, "settings_reconcile_required"],
    [{ code: "runtime_initializing" }, "runtime_initializing"],
    [{ code: "skill_not_found" }, "settings_read_failed"],
    [{ code: "settings_initialization_delayed" }, "settings_read_failed"],
    ["boom", "settings_read_failed"],
  ];
  it.each(cases)("%j gives %s", (failure, expected) => {
    expect(failureCodes.startup(failure)).toBe(expected);
  });
});

describe("page registry", () => {
  const Page = () => null;
  const Gate = () => null;
  const page = (id: string) => ({ id, labelKey: id, icon: Page, Page });
  it.each([
    ["a bad page id", [page("Skills")], [], "Invalid page contribution: Skills"],
    ["a repeated page id", [page("skills"), page("skills")], [], "Duplicate page contribution: skills"],
    ["a bad gate id", [], [{ id: "9git", Gate }], "Invalid startup contribution: 9git"],
    ["a repeated gate id", [], [{ id: "git", Gate }, { id: "git", Gate }], "Duplicate startup contribution: git"],
  ])("refuses %s", (_case, pages, startup, message) => {
    expect(() => createPageRegistry({ pages, startup } as never)).toThrow(message);
  });

  it("resolves ids in registration order and ignores unknown ones", () => {
    const registry = createPageRegistry({
      pages: [page("discover"), page("skills"), page("settings")],
      startup: [{ id: "git-install", Gate }],
    });
    expect(registry.resolvePages(["settings", "nope", "discover"]).map((entry) => entry.id)).toEqual([
      "discover",
      "settings",
    ]);
    expect(registry.resolveStartup(["git-install", "other"]).map((entry) => entry.id)).toEqual(["git-install"]);
  });
});

describe("guards and routes", () => {
  it("run guards in order; one that does not continue cancels", () => {
    const registry = createGuardRegistry();
    const seen: string[] = [];
    const removeFirst = registry.register((proceed) => {
      seen.push("first");
      proceed();
    });
    registry.register(() => seen.push("holder"));
    let navigated = false;
    registry.run(() => (navigated = true));
    expect([seen, navigated]).toEqual([["first", "holder"], false]);
    removeFirst();
  });

  it("reads the route before the query", () => {
    expect([routeOf("#subagents?edit=1"), routeOf(""), routeOf("#skills")]).toEqual(["subagents", "", "skills"]);
  });
});
