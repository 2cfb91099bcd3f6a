import { describe, expect, it } from "vitest";
import { agentColumns, readSkillsRoute, readSnapshot, routeWithoutView, shareUnchanged } from "../../src/pages/skills/skillsModel";
import { application, applied, codex, skillRow, skillsSnapshot } from "./skillsFixtures";

describe("the Skills page's rules", () => {
  it.each([
    [600, 6, 4],
    [100, 6, 1],
    [2000, 3, 3],
    [500, 0, 1],
  ])("fits %i px and %i agents into %i columns", (width, agents, columns) => {
    expect(agentColumns(width, agents)).toBe(columns);
  });

  it.each([
    ["#skills?view=a", "#skills"],
    ["#skills?skill=a&view=a&agent=codex&fromSubagent=s", "#skills?skill=a&agent=codex&fromSubagent=s"],
    ["#skills?skill=a&skill=b&view=x", "#skills?skill=a&skill=b"],
    ["#skills", null],
  ])("closes the detail of %s to %s", (hash, closed) => {
    expect(routeWithoutView(hash)).toBe(closed);
  });

  it("reads a dependency context only with skill parameters", () => {
    expect(readSkillsRoute("#skills?skill=a&skill=b&agent=codex")).toEqual({
      view: null,
      context: { names: ["a", "b"], agentId: "codex", fromSubagent: null },
    });
    expect(readSkillsRoute("#skills?agent=codex&view=v")).toEqual({ view: "v", context: null });
    expect(readSkillsRoute("#discover?skill=a")).toBeNull();
  });

  it("keeps unchanged rows of a reloaded snapshot and takes the changed ones", () => {
    const first = readSnapshot(
      skillsSnapshot([codex], [skillRow("a", [applied(codex, application("disabled"))]), skillRow("b", [applied(codex, application("disabled"))])]),
    );
    const next = readSnapshot(
      skillsSnapshot([codex], [skillRow("a", [applied(codex, application("disabled"))]), skillRow("b", [applied(codex, application("enabled"))])]),
    );
    const shared = shareUnchanged(first, next);
    expect(shared.skills[0]).toBe(first.skills[0]);
    expect(shared.skills[1]).toBe(next.skills[1]);
    expect(shared.agents).toBe(first.agents);
    expect(readSnapshot({ agents: [], skills: [], total: 0 })).toMatchObject({
      builtIns: [],
      storageIssues: [],
      leftOutAgents: [],
    });
  });

  it("reads the agents the library left out with their reasons", () => {
    const leftOut = { agent: codex, code: "unsafe_root", message: "unsafe_root" };
    expect(readSnapshot({ agents: [], skills: [], total: 0, leftOutAgents: [leftOut] }).leftOutAgents).toEqual([leftOut]);
  });
});
