import { describe, expect, it } from "vitest";
import {
  draftOf,
  hasUnsavedChanges,
  invertCurrentResults,
  selectCurrentResults,
  selectionTools,
  toggleMember,
  validate,
  visibleMembers,
} from "../../src/pages/subagents/editorModel";
import type { SubagentMemberView, SubagentView, SubagentsSnapshot } from "../../src/pages/subagents/model";

const member = (nameKey: string, reasonCode?: string): SubagentMemberView => ({ nameKey, name: nameKey.toUpperCase(), description: "", reasonCode: reasonCode ?? null });
const view = (id: string, name: string, members: SubagentMemberView[] = []): SubagentView => ({
  subagent: { id, name, description: "Helps", rolePrompt: "", revision: 1, members: [] },
  members,
  agentIds: [],
  reasonCode: null,
  installations: [],
});
const snapshot = (subagents: SubagentView[], members: SubagentMemberView[] = []): SubagentsSnapshot => ({
  subagents,
  agents: [],
  agentReferences: [],
  members,
  storageIssues: [],
});

describe("validation", () => {
  const library = snapshot([view("s1", "daily-helper"), view("s2", "Reviewer")]);
  const draft = (name: string, description = "Helps", rolePrompt = "") => ({ name, description, rolePrompt, memberNames: [] });

  it.each([
    ["256 allowed characters", "a".repeat(256), false],
    ["257 characters", "a".repeat(257), true],
    ["a leading hyphen", "-helper", true],
    ["a leading underscore", "_helper", false],
    ["a blank inside", "daily helper", true],
    ["a letter outside ASCII", "héllo", true],
    ["surrounding blanks only", "  new-one  ", false],
    ["another subagent's name in other case", "REVIEWER", true],
    ["the edited subagent's own name", "daily-helper", false],
    ["nothing", "   ", true],
  ])("a name of %s: invalid %s", (_name, name, invalid) => {
    expect(validate(draft(name), library.subagents[0], library).invalidName).toBe(invalid);
  });

  it("counts description and prompt limits in UTF-8 bytes, the description trimmed", () => {
    const cases: [string, string, boolean][] = [
      ["exactly 65,536 trimmed bytes", ` ${"é".repeat(32_768)} `, false],
      ["65,537 bytes", "a".repeat(65_537), true],
      ["only blanks", "   ", true],
    ];
    for (const [, description, invalid] of cases) {
      expect(validate(draft("x", description), undefined, library).invalidDescription).toBe(invalid);
    }
    expect(validate(draft("x", "d", ""), undefined, library).invalidPrompt).toBe(false);
    expect(validate(draft("x", "d", "a".repeat(1_048_576)), undefined, library).invalidPrompt).toBe(false);
    expect(validate(draft("x", "d", "a".repeat(1_048_577)), undefined, library).invalidPrompt).toBe(true);
  });

  it("keeps a member that left the library listed with its reason; while selected it blocks saving", () => {
    const editing = view("s1", "helper", [member("gone"), member("kept")]);
    const current = snapshot([editing], [member("kept"), member("new")]);
    const opened = draftOf(editing);
    const check = validate(opened, editing, current);
    expect(check.all.map((entry) => [entry.nameKey, entry.reasonCode])).toEqual([
      ["kept", null],
      ["new", null],
      ["gone", "center_content_missing"],
    ]);
    expect(check.unavailable).toBe(true);
    expect(check.dirty).toBe(false);
    const without = { ...opened, memberNames: ["kept", "new"] };
    const after = validate(without, editing, current);
    expect(after.unavailable).toBe(false);
    expect(after.added.map((entry) => entry.nameKey)).toEqual(["new"]);
    expect(after.removed.map((entry) => entry.nameKey)).toEqual(["gone"]);
    expect(after.dirty).toBe(true);
  });

  it("counts a new subagent as unsaved once anything is entered, a member alone included", () => {
    const empty = draftOf(undefined);
    const check = (next: typeof empty) => hasUnsavedChanges(next, undefined, validate(next, undefined, snapshot([])));
    expect(check(empty)).toBe(false);
    expect(check({ ...empty, memberNames: ["a"] })).toBe(true);
    expect(check({ ...empty, rolePrompt: " " })).toBe(true);
  });
});

describe("member selection", () => {
  const all = [member("a"), member("b", "center_content_missing"), member("c"), member("d")];

  it("takes a Shift range from the anchor, selecting only available members and unselecting all of them", () => {
    const first = toggleMember([], all, 0, false, undefined);
    expect(first).toEqual({ memberNames: ["a"], anchor: "a" });
    const range = toggleMember(first.memberNames, all, 3, true, first.anchor);
    expect(range).toEqual({ memberNames: ["a", "c", "d"], anchor: "a" });
    const withUnavailable = ["b", ...range.memberNames];
    const cleared = toggleMember(withUnavailable, all, 0, true, "d");
    expect(cleared.memberNames).toEqual([]);
  });

  it("falls back to the clicked member when the anchor is not visible", () => {
    const visible = visibleMembers(all, "c", false, new Set(), "en");
    expect(toggleMember([], visible, 0, true, "a")).toEqual({ memberNames: ["c"], anchor: "a" });
  });

  it("selects, inverts and offers the tools over the visible members only", () => {
    const visible = visibleMembers(all, "", false, new Set(), "en");
    expect(selectCurrentResults(["d"], visible)).toEqual(["d", "a", "c"]);
    expect(invertCurrentResults(["b", "a"], visible)).toEqual(["c", "d"]);
    expect(selectionTools([], [member("x", "gone")])).toEqual({ canSelect: false, canInvert: false, canClear: false });
    expect(selectionTools(["x"], [member("x", "gone")])).toEqual({ canSelect: false, canInvert: true, canClear: true });
    expect(visibleMembers(all, "b", true, new Set(["a"]), "en")).toEqual([]);
    expect(visibleMembers(all, "c", true, new Set(["c"]), "en").map((entry) => entry.nameKey)).toEqual(["c"]);
  });
});
