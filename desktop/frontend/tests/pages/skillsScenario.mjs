// Answers of the fake bridge for the Skills page on top of a booted shell: four agents, a few
// library skills (one of them a built-in) and the detail of "review".
import { shellScenario } from "./shellScenario.mjs";

export const agent = (id, displayName) => ({
  id,
  displayName,
  displayNameKey: `agents.${id}`,
  icon: id,
  availability: { state: "available" },
});

export const fourAgents = () => [
  agent("claude-code", "Claude Code"),
  agent("codex", "Codex"),
  agent("opencode", "OpenCode"),
  agent("openclaw", "OpenClaw"),
];

export const app = (state, extra = {}) => ({
  state,
  relationExists: state === "enabled",
  actions: state === "enabled" ? ["disable"] : ["enable"],
  ...extra,
});

const masterOf = (states) => {
  const on = states.filter((state) => state === "enabled").length;
  const state = on === 0 ? "off" : on === states.length ? "on" : "mixed";
  return { state, command: state === "on" ? "disable" : "enable", revision: `m-${states.join("-")}` };
};

/** A library row; `states` holds one application state per agent, in the agents' order. */
export const row = (id, states, { agents = fourAgents(), extra = {}, name = id } = {}) => ({
  id,
  name,
  applications: agents.map((entry, index) => ({
    agent: entry,
    application: typeof states[index] === "string" ? app(states[index]) : states[index],
    revision: `r-${id}-${entry.id}`,
  })),
  master: masterOf(agents.map((_entry, index) => (typeof states[index] === "string" ? states[index] : states[index].state))),
  ...extra,
});

export const occupied = (relation) =>
  app("disabled", {
    reasonCode: "target_occupied",
    actions: ["enable", "reveal"],
    entryPath: "/home/u/.codex/skills/notes",
    ...(relation ? { contentRelation: relation } : {}),
  });

export const builtIns = () => [
  {
    id: "guide",
    itemId: "builtin-guide",
    name: "guide",
    descriptions: { "zh-CN": "产品使用指南。", en: "How to use the product." },
    centerId: "guide",
    hidden: false,
    updateAvailable: true,
    nameConflict: false,
    sourceMissing: false,
  },
  {
    id: "starter",
    itemId: "builtin-starter",
    name: "starter",
    descriptions: { "zh-CN": "新项目的起步技能。", en: "A starter skill for new projects." },
    hidden: false,
    updateAvailable: false,
    nameConflict: false,
    sourceMissing: false,
  },
  {
    id: "legacy",
    itemId: "builtin-legacy",
    name: "legacy",
    descriptions: { "zh-CN": "旧版技能。", en: "An older skill." },
    hidden: true,
    updateAvailable: false,
    nameConflict: false,
    sourceMissing: false,
  },
];

export const defaultRows = () => [
  row("review", ["enabled", "disabled", "disabled", "disabled"]),
  row("deploy", ["enabled", "enabled", "enabled", "enabled"]),
  row("notes", ["disabled", occupied("different"), "disabled", "disabled"]),
  row("guide", ["disabled", "disabled", "disabled", "disabled"], { extra: {} }),
];

export const skillsSnapshot = (skills = defaultRows(), extra = {}, agents = fourAgents()) => ({
  agents,
  total: skills.length,
  skills,
  builtIns: builtIns(),
  storageIssues: [],
  ...extra,
});

export const reviewDetail = (extra = {}) => ({
  id: "review",
  name: "review",
  description: "Reviews a change before it lands.",
  artifactHash: "9f2c4e6a8b0d1f3e5a7c9e1b3d5f7a9c",
  contentHealth: "ready",
  source: { state: "update_available", sourceId: "work", sourceName: "work", confirmation: "sync-token" },
  applications: defaultRows()[0].applications,
  versions: {
    state: "available",
    versions: [
      { id: "v3", reason: "source_sync", createdAt: 1765000000, current: true },
      { id: "v2", reason: "version_restore", createdAt: 1764000000, current: false },
      { id: "v1", reason: "baseline", createdAt: 1763000000, current: false },
    ],
  },
  originalContents: [],
  ...extra,
});

export const done = (id = "review") => ({ result: { operationId: "op", affected: [id], value: null } });

export function skillsScenario({ language = "en", theme = "light", snapshot = skillsSnapshot(), ...overrides } = {}) {
  return shellScenario({
    preferences: { language, theme },
    skills_snapshot: { result: snapshot },
    skill_application_operation: { result: null },
    skill_detail: { result: reviewDetail() },
    ...overrides,
  });
}
