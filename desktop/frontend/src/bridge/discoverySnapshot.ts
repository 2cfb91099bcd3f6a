// `discovery_snapshot` answers sources and items with snake_case keys; the page model is camelCase.

type Raw = Record<string, unknown>;

export interface ExistingSkill {
  id: string;
  kind: string;
  name: string;
  artifactHash: string;
  originItemId?: string;
}

export interface CandidateConflict {
  itemId: string;
  candidateName: string;
  candidateHash: string;
  relation: string;
  existing: ExistingSkill;
}

export interface DiscoveryItem {
  id: string;
  name: string;
  kind: string;
  relativePath: string;
  description?: string;
  decision: string;
  nameConflict: boolean;
  contentReadIssue?: { code: string; retryable: boolean };
  conflict?: CandidateConflict;
}

export interface DiscoverySource {
  id: string;
  providerId: string;
  providerKey: string;
  name: string;
  locator: unknown;
  revision: unknown;
  metadata: unknown;
  status: string;
  lastErrorCode: unknown;
  lastErrorMessage?: string;
  expanded: true;
  items: DiscoveryItem[];
}

export interface DiscoveryModel {
  providers: unknown;
  operations: unknown;
  sources: DiscoverySource[];
  descriptionTranslations: unknown[];
  sourceDescriptions: unknown[];
  storageIssues: unknown[];
}

const listOrEmpty = (value: unknown): unknown[] => (Array.isArray(value) ? value : []);

/** Copies `value` under `key` unless it is null or missing. */
function present<K extends string, V>(key: K, value: V | null | undefined): { [P in K]?: V } {
  return (value === null || value === undefined ? {} : { [key]: value }) as { [P in K]?: V };
}

function reshapeConflict(raw: Raw): CandidateConflict {
  const existing = (raw.existing ?? {}) as Raw;
  return {
    itemId: raw.itemId as string,
    candidateName: raw.candidateName as string,
    candidateHash: raw.candidateHash as string,
    relation: raw.relation as string,
    existing: {
      id: existing.id as string,
      kind: existing.kind as string,
      name: existing.name as string,
      artifactHash: existing.artifactHash as string,
      ...present("originItemId", existing.originItemId as string | null | undefined),
    },
  };
}

function reshapeItem(raw: Raw): DiscoveryItem {
  return {
    id: raw.id as string,
    name: raw.name as string,
    kind: raw.kind as string,
    relativePath: raw.relative_path as string,
    ...present("description", raw.description as string | null | undefined),
    decision: raw.decision as string,
    nameConflict: raw.name_conflict === true,
    contentReadIssue: raw.contentReadIssue as DiscoveryItem["contentReadIssue"],
    ...(raw.conflict ? { conflict: reshapeConflict(raw.conflict as Raw) } : {}),
  };
}

function reshapeSource(raw: Raw): DiscoverySource {
  return {
    id: raw.id as string,
    providerId: raw.provider_id as string,
    providerKey: raw.provider_key as string,
    name: raw.name as string,
    locator: raw.locator,
    revision: raw.revision,
    metadata: raw.metadata,
    status: raw.status as string,
    lastErrorCode: raw.last_error_code,
    ...present("lastErrorMessage", raw.last_error_message as string | null | undefined),
    expanded: true,
    items: listOrEmpty(raw.items).map((item) => reshapeItem(item as Raw)),
  };
}

export function reshapeDiscoverySnapshot(answer: unknown): DiscoveryModel {
  const raw = (answer ?? {}) as Raw;
  return {
    providers: raw.providers,
    operations: raw.operations,
    sources: listOrEmpty(raw.sources).map((source) => reshapeSource(source as Raw)),
    descriptionTranslations: listOrEmpty(raw.descriptionTranslations),
    sourceDescriptions: listOrEmpty(raw.sourceDescriptions),
    storageIssues: listOrEmpty(raw.storageIssues),
  };
}
