// Answers of the fake bridge for the Discover page on top of a booted shell: three providers
// (agent directories, local folders, GitHub) and a few sources with candidates.
import { shellScenario } from "./shellScenario.mjs";

export const providers = ({ gitMissing = false } = {}) => [
  {
    id: "agent-filesystem",
    displayName: "Skill directories",
    displayNameKey: "discovery.agent",
    tabVisible: true,
    tabOrder: 1,
    displayGroup: null,
    availability: { state: "available" },
    refreshScopes: ["provider"],
    discoveryScopes: [],
    discoveryMode: "provider",
    removable: false,
    managementCapabilities: ["local_directory"],
    presentation: { icon: "folder", emptySourceVisibility: "hidden" },
  },
  {
    id: "local-directory",
    displayName: "Local path",
    displayNameKey: "discovery.localDirectory",
    tabVisible: true,
    tabOrder: 2,
    displayGroup: null,
    availability: { state: "available" },
    refreshScopes: ["source"],
    discoveryScopes: [],
    discoveryMode: "configured",
    addForm: {
      fields: [
        { key: "path", label: "Local path", labelKey: "discovery.localDirectory", kind: "text", required: true, defaultValue: null, options: [], cardinality: "single" },
      ],
    },
    removable: true,
    managementCapabilities: ["local_directory"],
    presentation: { icon: "folder", emptySourceVisibility: "visible" },
  },
  {
    id: "github",
    displayName: "GitHub",
    displayNameKey: "discovery.github",
    tabVisible: true,
    tabOrder: 3,
    displayGroup: null,
    availability: gitMissing ? { state: "unavailable", code: "git_unavailable", message: "no git" } : { state: "available" },
    refreshScopes: ["provider", "source"],
    discoveryScopes: [],
    discoveryMode: "configured",
    addForm: {
      fields: [
        { key: "repository", label: "Repository URL", labelKey: "discovery.repository", kind: "url", required: true, defaultValue: null, options: [], cardinality: "multiple" },
      ],
    },
    removable: true,
    managementCapabilities: ["description_input", "remote_address", "member_versions"],
    presentation: { icon: "github", addLabelKey: "discovery.addRepository", refreshAllLabelKey: "discovery.updateAllSources", emptySourceVisibility: "visible" },
  },
];

export const item = (id, relative_path, extra = {}) => ({
  id,
  name: id,
  kind: "skill",
  relative_path,
  description: null,
  decision: "pending",
  name_conflict: false,
  ...extra,
});

export const source = (id, provider_id, items, extra = {}) => ({
  id,
  provider_id,
  provider_key: id,
  name: id,
  locator: `/home/u/${id}`,
  revision: "r1",
  metadata: {},
  status: "ready",
  last_error_code: null,
  last_error_message: null,
  items,
  ...extra,
});

export const conflict = (itemId) => ({
  itemId,
  candidateName: itemId,
  candidateHash: "h",
  relation: "different",
  existing: { id: `lib-${itemId}`, kind: "skill", name: itemId, artifactHash: "x" },
});

export const defaultSources = () => [
  source("codex-user", "agent-filesystem", [item("deploy", "deploy", { description: "Ships a release." })], {
    name: "Codex skills",
    locator: "/home/u/.codex/skills",
    metadata: { agentSourceKind: "user", agentId: "codex", icon: "codex" },
  }),
  source("codex-system", "agent-filesystem", [item("lint", "lint", { decision: "managed" })], {
    name: "Codex system",
    locator: "/etc/codex/skills",
    metadata: { agentSourceKind: "system", agentId: "codex", icon: "codex" },
  }),
  source("work", "local-directory", [
    item("review", "skills/review", { description: "Reviews a change before it lands." }),
    item("notes", "skills/notes", { conflict: conflict("notes") }),
    item("tidy", "skills/tidy"),
  ]),
  source("repo", "github", [item("format", "format")], {
    name: "owner/repository",
    locator: "https://github.com/owner/repository",
  }),
];

export const discoverySnapshot = (sources = defaultSources(), options = {}, extra = {}) => ({
  providers: providers(options),
  operations: [],
  sources,
  descriptionTranslations: [],
  sourceDescriptions: [],
  storageIssues: [],
  ...extra,
});

export function discoverScenario({ language = "en", snapshot = discoverySnapshot(), ...overrides } = {}) {
  return shellScenario({
    preferences: { language },
    discovery_snapshot: { result: snapshot },
    desktop_presentation_context: { result: { platform: "linux", homeDirectory: "/home/u" } },
    source_operation_status: { result: null },
    source_operation_preview: { result: null },
    ...overrides,
  });
}

export const runningRefresh = {
  id: "op1",
  kind: "refresh_sources",
  state: "running",
  targets: ["work"],
  sourceScope: { providerId: "local-directory", sourceId: "work" },
  cancellable: true,
  cancelRequested: false,
};
