// Answers of the fake bridge for the Extensions page on top of a booted shell: the five built-in
// extensions and one installed package.
import { shellScenario } from "./shellScenario.mjs";

export const record = (id, extra = {}) => ({
  id,
  agentId: id.replace(/^agent\./, ""),
  name: id,
  description: null,
  publisher: "Orvane",
  version: "1.4.0",
  packageHash: "",
  wasmHash: "9f2c".repeat(16),
  bundled: true,
  enabled: true,
  removed: false,
  permissions: ["cli_probe", "cli_invoke", "history_files"],
  requestedPermissions: ["cli_probe", "cli_invoke", "history_files"],
  diagnostic: null,
  sourceDescriptorJson: null,
  lastGoodVersion: null,
  lastGoodHash: null,
  lastGoodPackageHash: null,
  ...extra,
});

export const builtIns = [
  record("agent.claude-code", { name: "Claude Code" }),
  record("agent.codex", { name: "Codex" }),
  record("agent.opencode", { name: "OpenCode" }),
  record("agent.openclaw", { name: "OpenClaw", permissions: ["cli_probe"] }),
  record("source.github", {
    name: "GitHub",
    agentId: undefined,
    capability: "source-provider.v1",
    providerId: "github",
    permissions: ["git_sources"],
    requestedPermissions: ["git_sources"],
  }),
];

export const installed = record("acme.notes", {
  name: "Acme Notes",
  agentId: "acme-notes",
  description: "Connects the Acme Notes agent, whose very long description runs on and on past the width of any card so that the line is cut.",
  publisher: "Acme Inc",
  version: "0.3.1",
  bundled: false,
  packageHash: "1a2b".repeat(16),
  permissions: [],
  requestedPermissions: ["cli_probe", "history_sqlite"],
  diagnostic: "agent_cli_missing",
});

export const extensionSnapshot = (records = [...builtIns, installed], extra = {}) => ({
  revision: 7,
  records,
  activeIds: records.filter((entry) => entry.enabled && !entry.removed).map((entry) => entry.id),
  pendingIds: [],
  relationshipCounts: { codex: 12, "claude-code": 3 },
  sourceRelationshipCounts: { github: 5 },
  ...extra,
});

export const installPreview = {
  manifest: {
    id: "acme.tasks",
    name: "Acme Tasks",
    description: null,
    version: "2.0.0",
    publisher: "Acme Inc",
    api_major: 1,
    platforms: ["linux"],
    capabilities: ["agent.v1"],
    permissions: ["cli_probe", "cli_invoke", "history_files"],
    agent_id: "acme-tasks",
    cli_program: "acme-tasks",
    skill_root: "~/.acme/skills",
    subagent_roots: [],
    subagent_shared_config: null,
    provider_id: null,
    source_descriptor_json: null,
    file_source_roots: [],
    history_file_roots: ["~/.acme/history"],
    history_sqlite_roots: ["~/.acme/state.db"],
  },
  packageHash: "c0ffee".repeat(10) + "c0ff",
  wasmHash: "beef".repeat(16),
  verifiedPublisher: false,
  token: "preview-token",
  registryRevision: 7,
};

export function extensionsScenario({ language = "en", snapshot = extensionSnapshot(), ...overrides } = {}) {
  return shellScenario({
    preferences: { language },
    extension_snapshot: { result: snapshot },
    ...overrides,
  });
}
