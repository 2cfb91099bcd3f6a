// What the Extensions page reads of the registry's answers, and the rules it derives from them.
import { translate } from "../../i18n/store";

export const permissionOrder = [
  "file_sources",
  "git_sources",
  "history_files",
  "history_sqlite",
  "cli_probe",
  "cli_invoke",
  "subagent_files",
] as const;

export interface ExtensionRecord {
  id: string;
  capability?: string;
  agentId?: string;
  providerId?: string | null;
  name: string;
  description?: string | null;
  publisher: string;
  version: string;
  packageHash: string;
  wasmHash: string;
  bundled: boolean;
  enabled: boolean;
  removed: boolean;
  permissions: string[];
  requestedPermissions: string[];
  diagnostic: string | null;
}

export interface ExtensionSnapshot {
  revision: number;
  records: ExtensionRecord[];
  activeIds: string[];
  pendingIds: string[];
  relationshipCounts: Record<string, number>;
  sourceRelationshipCounts?: Record<string, number>;
}

export interface ExtensionManifest {
  id: string;
  name: string;
  description: string | null;
  version: string;
  publisher: string;
  capabilities: string[];
  permissions: string[];
  agent_id?: string | null;
  cli_program?: string | null;
  skill_root?: string | null;
  provider_id?: string | null;
  file_source_roots: string[];
  history_file_roots: string[];
  history_sqlite_roots: string[];
  [key: string]: unknown;
}

export interface InstallPreview {
  manifest: ExtensionManifest;
  packageHash: string;
  wasmHash: string;
  [key: string]: unknown;
}

export type StatusFilter = "all" | "active" | "pending";

export const capabilityOf = (record: Pick<ExtensionRecord, "capability">) => record.capability ?? "agent.v1";

/** Source providers carry a provider id; everything else describes an agent. */
export const isSourceProvider = (record: Pick<ExtensionRecord, "providerId">) =>
  typeof record.providerId === "string" && record.providerId !== "";

const bundledPurposeKeys: Record<string, string> = {
  "agent.claude-code": "claudeCode",
  "agent.codex": "codex",
  "agent.opencode": "openCode",
  "agent.openclaw": "openClaw",
  "source.github": "github",
};

const fallbackPurpose = (capability: string | undefined) =>
  translate(capability === "source-provider.v1" ? "extensions.purpose.sourceFallback" : "extensions.purpose.agentFallback");

export function recordPurpose(record: ExtensionRecord): string {
  const bundledKey = record.bundled && Object.hasOwn(bundledPurposeKeys, record.id) ? bundledPurposeKeys[record.id] : undefined;
  if (bundledKey) return translate(`extensions.purpose.bundled.${bundledKey}`);
  const description = (record.description ?? "").trim();
  if (description !== "") return description;
  return fallbackPurpose(record.capability);
}

export function manifestPurpose(manifest: ExtensionManifest): string {
  const description = (manifest.description ?? "").trim();
  return description !== "" ? description : fallbackPurpose(manifest.capabilities[0]);
}

/** The records the filter and the search keep, in the snapshot's order. */
export function filterRecords(
  snapshot: ExtensionSnapshot,
  filter: StatusFilter,
  search: string,
  locale: string,
): ExtensionRecord[] {
  const wanted = search.toLocaleLowerCase(locale);
  const active = new Set(snapshot.activeIds);
  const pending = new Set(snapshot.pendingIds);
  return snapshot.records.filter((record) => {
    if (filter === "active" && !active.has(record.id)) return false;
    if (filter === "pending" && !pending.has(record.id)) return false;
    const owner = isSourceProvider(record) ? record.providerId : record.agentId;
    const text = [record.name, record.id, record.publisher, owner ?? ""].join(" ").toLocaleLowerCase(locale);
    return text.includes(wanted);
  });
}

/** Whether the ticked permissions differ from the granted ones. */
export function grantsChanged(ticked: readonly string[], granted: readonly string[]): boolean {
  const grantedSet = new Set(granted);
  return ticked.length !== granted.length || ticked.some((permission) => !grantedSet.has(permission));
}

export function relationshipCount(snapshot: ExtensionSnapshot, record: ExtensionRecord): number {
  if (isSourceProvider(record)) return snapshot.sourceRelationshipCounts?.[record.providerId!] ?? 0;
  return (record.agentId ? snapshot.relationshipCounts[record.agentId] : undefined) ?? 0;
}
