import { describe, expect, it } from "vitest";
import { agentNameTexts, skillsTexts } from "../../src/pages/skills/skills.texts";
import type { TextTree } from "../../src/i18n/store";
import { definitiveCodes } from "../../src/pages/skills/requestStore";

const group = (language: "en" | "zh-CN") => (skillsTexts[language] as TextTree).skills as TextTree;
const plainKeys = (tree: TextTree) => Object.keys(tree).filter((key) => typeof tree[key] === "string");
const sub = (language: "en" | "zh-CN", name: string) => group(language)[name] as Record<string, string>;

describe("Skills page texts", () => {
  it("hold every group with its number of keys", () => {
    const sizes = (language: "en" | "zh-CN") => [
      plainKeys(group(language)).length,
      ...["errors", "sourceCheckErrors", "sourceStates", "versionReasons"].map((name) => Object.keys(sub(language, name)).length),
    ];
    expect(sizes("en")).toEqual([124, 51, 13, 6, 5]);
    expect(sizes("zh-CN")).toEqual([124, 51, 13, 6, 5]);
    expect(Object.keys((agentNameTexts.en as TextTree).agents as TextTree)).toEqual(["claude-code", "codex", "opencode", "openclaw"]);
  });

  // A refusal the back end answers before changing anything is told in its own words, not the
  // fallback's "could not be updated".
  it("word every definitive refusal of its own", () => {
    for (const language of ["en", "zh-CN"] as const) {
      const errors = sub(language, "errors");
      for (const code of definitiveCodes) expect(errors[code], `${language} ${code}`).toBeTruthy();
    }
  });

  it("share texts where codes mean the same and keep sentence words lower-case", () => {
    for (const language of ["en", "zh-CN"] as const) {
      const errors = sub(language, "errors");
      expect(errors.case_conflict).toBe(errors.skill_name_conflict);
      expect(errors.unknown_entry).toBe(errors.target_occupied);
      expect(sub(language, "sourceCheckErrors").source_sync_conflict).toBe(errors.source_sync_conflict);
      expect(group(language).localChangesSavedBeforeUpdate).toBe(errors.source_sync_conflict);
    }
    expect([group("en").enable, group("en").disable]).toEqual(["enable", "disable"]);
    expect(group("en").noDetectedAgents).toBe(sub("en", "errors").no_detected_agents);
    expect(group("zh-CN").noDetectedAgents).not.toBe(sub("zh-CN", "errors").no_detected_agents);
  });
});
