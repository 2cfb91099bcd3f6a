// Records of the skills snapshot and the detail for the Skills page's tests.
export const agent = (id: string, displayName = id, extra: Record<string, unknown> = {}) => ({
  id,
  displayName,
  displayNameKey: `agents.${id}`,
  icon: id,
  availability: { state: "available" },
  ...extra,
});

export const application = (state: string, extra: Record<string, unknown> = {}) => ({
  state,
  relationExists: state === "enabled",
  actions: state === "enabled" ? ["disable"] : ["enable"],
  ...extra,
});

export const applied = (agentRecord: ReturnType<typeof agent>, app: ReturnType<typeof application>, revision = `rev-${agentRecord.id}`) => ({
  agent: agentRecord,
  application: app,
  revision,
});

export const master = (state: string, extra: Record<string, unknown> = {}) => ({
  state,
  command: state === "on" ? "disable" : "enable",
  revision: "master-rev",
  ...extra,
});

export const skillRow = (id: string, applications: unknown[], masterControl: unknown = master("off"), name = id) => ({
  id,
  name,
  applications,
  ...(masterControl ? { master: masterControl } : {}),
});

export const builtIn = (id: string, extra: Record<string, unknown> = {}) => ({
  id,
  itemId: `item-${id}`,
  name: id,
  descriptions: { "zh-CN": `${id} 描述`, en: `${id} description` },
  hidden: false,
  updateAvailable: false,
  nameConflict: false,
  sourceMissing: false,
  ...extra,
});

export const skillsSnapshot = (agents: unknown[], skills: unknown[], extra: Record<string, unknown> = {}) => ({
  agents,
  total: skills.length,
  skills,
  ...extra,
});

export const codex = agent("codex", "Codex");
export const claude = agent("claude-code", "Claude Code");

/** One skill, "alpha", enabled for neither of two agents. */
export const twoAgentSnapshot = (apps: [Record<string, unknown>, Record<string, unknown>] = [application("disabled"), application("disabled")], masterControl: unknown = master("off")) =>
  skillsSnapshot([claude, codex], [skillRow("alpha", [applied(claude, apps[0] as never), applied(codex, apps[1] as never)], masterControl)]);

export const skillDetail = (extra: Record<string, unknown> = {}) => ({
  id: "alpha",
  name: "alpha",
  description: "Does alpha things.",
  artifactHash: "0123456789abcdef0123",
  contentHealth: "ready",
  source: { state: "no_source" },
  applications: [applied(codex, application("disabled"))],
  versions: { state: "available", versions: [] },
  originalContents: [],
  ...extra,
});
