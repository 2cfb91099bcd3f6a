// Answers of the fake bridge for the Subagents page on top of a booted shell: three agents, a few
// library Skills and subagents. Changes answer through `answerChanges`, which the page's own
// request ids need (the back end names a completed operation by the request's id).
import { shellScenario } from "./shellScenario.mjs";

export const agents = [
  { agent: { id: "claude-code", displayName: "Claude Code", icon: "claude-code" }, capability: { supported: true, mechanism: "claude_subagent", reload: "native_reload_or_restart" } },
  { agent: { id: "codex", displayName: "Codex", icon: "codex" }, capability: { supported: true, mechanism: "codex_custom_agent", reload: "new_session" } },
  { agent: { id: "openclaw", displayName: "OpenClaw", icon: "openclaw" }, capability: { supported: true, mechanism: "openclaw_agent", reload: "gateway_reload" } },
];

export const members = [
  { nameKey: "code-review", name: "code-review", description: "Reviews a change before it is merged.", reasonCode: null },
  { nameKey: "release-notes", name: "release-notes", description: "Writes release notes from merged changes.", reasonCode: null },
  { nameKey: "test-plan", name: "test-plan", description: "", reasonCode: null },
];

export const installation = (agentId, extra = {}) => ({
  agentId,
  installed: false,
  configurationState: "not_installed",
  dependencyIssues: [],
  diagnostics: [],
  revision: null,
  loadState: "loaded",
  ...extra,
});

export const subagentView = (id, name, { agentIds = [], memberKeys = [], revision = 1, installations, ...extra } = {}) => ({
  subagent: {
    id,
    name,
    description: `Delegate ${name} work here.\nKeeps to the team's rules.`,
    rolePrompt: extra.rolePrompt ?? "",
    revision,
  },
  members: members.filter((member) => memberKeys.includes(member.nameKey)),
  agentIds,
  installations:
    installations ??
    agents.map(({ agent }) =>
      installation(agent.id, agentIds.includes(agent.id) ? { installed: true, configurationState: "installed" } : {}),
    ),
  ...extra,
});

export const reviewer = subagentView("3d5c1e0a-1b2c-4d3e-8f40-5a6b7c8d9e01", "reviewer", { memberKeys: ["code-review"] });

export const subagentsSnapshot = (subagents = [reviewer], extra = {}) => ({
  subagents,
  agents,
  agentReferences: [],
  members,
  storageIssues: [],
  ...extra,
});

export const previewFor = (agentIds, subagentId, confirmation = "confirm-1") => ({
  confirmation,
  agents: agentIds.map((id) => ({ agent: agents.find((entry) => entry.agent.id === id)?.agent ?? { id, displayName: id }, subagentId, action: "install", paths: [], diagnostics: [] })),
  unchanged: false,
});

export function subagentsScenario({ language = "en", snapshot = subagentsSnapshot(), ...overrides } = {}) {
  return shellScenario({
    preferences: { language },
    subagents_snapshot: { result: snapshot },
    subagent_operation: { result: null },
    subagent_description_agents: { result: [{ agentId: "codex", displayName: "Codex", available: true }] },
    recover_managed_state: { result: null },
    ...overrides,
  });
}

/** Completed answers for every change from now on, named by the request's id. */
export const answerChanges = (page) =>
  page.evaluate(() =>
    window.__fakeBridge.setAnswer("command_subagent", (args) => ({
      operationId: args.request.requestId,
      cleanupPending: false,
      state: "completed",
      unchanged: false,
    })),
  );

export const setSnapshot = (page, snapshot) =>
  page.evaluate((value) => window.__fakeBridge.setAnswer("subagents_snapshot", { result: value }), snapshot);

export const setAnswer = (page, command, answer) =>
  page.evaluate(([name, value]) => window.__fakeBridge.setAnswer(name, value), [command, answer]);
