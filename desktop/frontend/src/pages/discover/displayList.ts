// The Discover source list as pure functions: the snapshot's sources become display rows (agent
// directories of one agent grouped, items merged by path), ordered, shortened and searched.
import type { DiscoveryItem, DiscoverySource } from "../../bridge/discoverySnapshot";
import { agentDisplayName, agentRank, knownAgentOrder } from "../../i18n/agents";

export type EmptySourceVisibility = "visible" | "hidden" | "hidden_always";

export interface ProviderPresentationView {
  id: string;
  emptySourceVisibility?: EmptySourceVisibility;
}

export interface PresentationContext {
  platform: string;
  homeDirectory: string;
}

export interface LivePreview {
  sourceId: string;
  phase: string;
  count: number;
}

export interface DisplayItem extends DiscoveryItem {
  originSourceId: string;
  originRelativePath: string;
  descriptionTranslationSearchText: string;
}

export interface DisplayMember extends DiscoverySource {
  locator: string;
  rawLocator: string;
  displayName: string;
  repositoryDescriptionSearchText: string;
}

export interface DisplaySource extends Omit<DiscoverySource, "items" | "locator"> {
  displayName: string;
  locator: string;
  rawLocator: string;
  metadata: Record<string, unknown>;
  items: DisplayItem[];
  members: DisplayMember[];
  groupKind: "agent" | "source";
  /** The agent directory kind, or "unknown" for a directory whose kind is missing or not known. */
  agentSourceKind?: string;
  emptySourceVisibility: EmptySourceVisibility;
  preview?: { phase: string; count: number };
  repositoryDescriptionSearchText: string;
}

export interface DisplayListInputs {
  sources: DiscoverySource[];
  providers: ProviderPresentationView[];
  previews?: LivePreview[];
  /** Item id → its translation's draft and confirmed texts. */
  translationSearchTexts?: ReadonlyMap<string, string>;
  /** Source id → its confirmed repository description. */
  sourceDescriptions?: ReadonlyMap<string, string>;
  context?: PresentationContext | null;
  language: string;
  /** A source's display name (its `nameKey` translated with its name as default). */
  sourceDisplayName?: (source: DiscoverySource) => string;
}

export const agentFilesystemProvider = "agent-filesystem";
const agentKinds = ["shared", "user", "system", "official_plugin"];
const decisionRank: Record<string, number> = { managed: 0, ignored: 1, pending: 2 };

const metadataOf = (source: DiscoverySource): Record<string, unknown> =>
  source.metadata && typeof source.metadata === "object" ? (source.metadata as Record<string, unknown>) : {};
const textOf = (value: unknown): string => (typeof value === "string" ? value : "");

/** Backslashes become "/", runs of "/" collapse, a trailing "/" goes except from "/" and a drive root. */
export function normalizePath(path: string): string {
  const joined = path.replace(/\\/g, "/").replace(/\/+/g, "/");
  if (joined === "/" || /^[A-Za-z]:\/$/.test(joined)) return joined;
  return joined.endsWith("/") ? joined.slice(0, -1) : joined;
}

const segmentCount = (locator: string): number => normalizePath(locator).split("/").filter(Boolean).length;

/** "~/" for the home directory and "~/rest" below it; everything else as stored. */
export function displayLocator(locator: string, context?: PresentationContext | null): string {
  if (!context || context.platform === "windows") return locator;
  const home = context.homeDirectory.replace(/\/+$/, "");
  if (home === "") return locator;
  const trimmed = locator.replace(/\/+$/, "");
  if (trimmed === home) return "~/";
  if (trimmed.startsWith(`${home}/`)) return `~/${trimmed.slice(home.length + 1)}`;
  return locator;
}

function agentKindOf(source: DiscoverySource): string {
  const kind = metadataOf(source).agentSourceKind;
  return typeof kind === "string" && agentKinds.includes(kind) ? kind : "unknown";
}

const agentIdOf = (source: DiscoverySource): string => textOf(metadataOf(source).agentId).trim();

/** The group a source joins: one per agent for its non-shared directories of a known kind. */
function groupKeyOf(source: DiscoverySource): { key: string; agentId?: string } {
  if (source.providerId === agentFilesystemProvider) {
    const kind = agentKindOf(source);
    const agentId = agentIdOf(source);
    // A directory of an unknown kind stays a group of its own instead of breaking the whole list.
    if (kind !== "shared" && kind !== "unknown" && agentId !== "") return { key: `agent:${agentId}`, agentId };
  }
  return { key: `source:${source.id}` };
}

function groupCategory(group: DisplaySource): [number, number, string] {
  if (group.providerId !== agentFilesystemProvider) return [0, 0, ""];
  const kind = group.agentSourceKind;
  const agentId = textOf(group.metadata.agentId).trim();
  if (kind === "shared") return [0, 0, ""];
  if (kind === "unknown") return [4, 0, agentId];
  if (knownAgentOrder.includes(agentId)) return [1, agentRank(agentId), agentId];
  if (agentId !== "") return [2, 0, agentId];
  return [3, 0, ""];
}

export function createCollator(language: string): Intl.Collator {
  return new Intl.Collator(language, { numeric: true, sensitivity: "base" });
}

function mergeItems(members: DisplayMember[], collator: Intl.Collator, translations?: ReadonlyMap<string, string>) {
  const chosen = new Map<string, { item: DisplayItem; member: DisplayMember }>();
  for (const member of members) {
    for (const item of member.items) {
      const key = normalizePath(`${member.rawLocator}/${item.relativePath}`);
      const candidate = {
        item: {
          ...item,
          originSourceId: member.id,
          originRelativePath: item.relativePath,
          descriptionTranslationSearchText: translations?.get(item.id) ?? "",
        },
        member,
      };
      const held = chosen.get(key);
      if (!held || better(candidate, held, collator)) chosen.set(key, candidate);
    }
  }
  return [...chosen.values()]
    .map((entry) => entry.item)
    .sort((a, b) => collator.compare(a.relativePath, b.relativePath) || collator.compare(a.id, b.id));
}

type Held = { item: DisplayItem; member: DisplayMember };
function better(a: Held, b: Held, collator: Intl.Collator): boolean {
  const rank = (decisionRank[a.item.decision] ?? 3) - (decisionRank[b.item.decision] ?? 3);
  if (rank !== 0) return rank < 0;
  const depth = segmentCount(a.member.rawLocator) - segmentCount(b.member.rawLocator);
  if (depth !== 0) return depth < 0;
  return collator.compare(a.member.id, b.member.id) < 0;
}

function visibilityOf(members: DisplayMember[], providers: ProviderPresentationView[]): EmptySourceVisibility {
  const values = members.map((member) => providers.find((p) => p.id === member.providerId)?.emptySourceVisibility);
  if (values.includes("visible")) return "visible";
  if (values.includes("hidden_always")) return "hidden_always";
  return "hidden";
}

/** Every listed display source of all providers, before the search filter. */
export function buildDisplaySources(inputs: DisplayListInputs): DisplaySource[] {
  const collator = createCollator(inputs.language);
  const previews = new Map(
    (inputs.previews ?? [])
      .filter((p) => p.phase !== "failed" && p.phase !== "cancelled")
      .map((p) => [p.sourceId, { phase: p.phase, count: p.count }]),
  );
  const nameOf = inputs.sourceDisplayName ?? ((source: DiscoverySource) => source.name);
  const groups = new Map<string, { agentId?: string; members: DisplayMember[] }>();
  for (const source of inputs.sources) {
    const { key, agentId } = groupKeyOf(source);
    const rawLocator = textOf(source.locator);
    const member: DisplayMember = {
      ...source,
      rawLocator,
      locator: displayLocator(rawLocator, inputs.context),
      displayName: nameOf(source),
      repositoryDescriptionSearchText: inputs.sourceDescriptions?.get(source.id) ?? "",
    };
    const group = groups.get(key) ?? { agentId, members: [] };
    group.members.push(member);
    groups.set(key, group);
  }

  const list: DisplaySource[] = [];
  for (const [key, group] of groups) {
    const kindRank = (m: DisplayMember) => {
      const index = agentKinds.indexOf(agentKindOf(m));
      return index < 0 ? agentKinds.length : index;
    };
    group.members.sort((a, b) => kindRank(a) - kindRank(b) || collator.compare(a.id, b.id));
    const first = group.members[0];
    const isAgent = group.agentId !== undefined;
    const metadata = { ...metadataOf(first), ...(isAgent ? { agentId: group.agentId } : {}) };
    const display: DisplaySource = {
      ...first,
      id: isAgent ? key : first.id,
      displayName: isAgent ? agentDisplayName(group.agentId!, first.displayName) : first.displayName,
      locator: first.locator,
      rawLocator: first.rawLocator,
      metadata,
      items: mergeItems(group.members, collator, inputs.translationSearchTexts),
      members: group.members,
      groupKind: isAgent ? "agent" : "source",
      ...(first.providerId === agentFilesystemProvider ? { agentSourceKind: agentKindOf(first) } : {}),
      emptySourceVisibility: visibilityOf(group.members, inputs.providers),
      repositoryDescriptionSearchText: first.repositoryDescriptionSearchText,
    };
    const preview = group.members.map((m) => previews.get(m.id)).find(Boolean);
    if (preview) display.preview = preview;
    if (isListed(display)) list.push(display);
  }

  return list.sort((a, b) => {
    const aAgent = a.providerId === agentFilesystemProvider;
    const bAgent = b.providerId === agentFilesystemProvider;
    if (aAgent !== bAgent) return aAgent ? -1 : 1;
    if (aAgent) {
      const [ca, oa, ia] = groupCategory(a);
      const [cb, ob, ib] = groupCategory(b);
      const byAgent = ca - cb || oa - ob || collator.compare(ia, ib);
      if (byAgent !== 0) return byAgent;
    }
    return collator.compare(a.rawLocator, b.rawLocator) || collator.compare(a.id, b.id);
  });
}

/** An empty source stays listed unless its providers hide it; a failed one always stays. */
function isListed(source: DisplaySource): boolean {
  if (source.items.length > 0) return true;
  if (source.emptySourceVisibility === "hidden_always") return false;
  if (source.emptySourceVisibility === "hidden") return !(source.status === undefined || source.status === "ready");
  return true;
}

// Display rows are rebuilt, never changed, when the snapshot changes: their lowered search text is
// kept with them, so that a keystroke compares texts instead of joining and lowering them again.
const searchTexts = new WeakMap<object, { language: string; text: string }>();
function searchTextOf(row: object, language: string, parts: () => string[]): string {
  const held = searchTexts.get(row);
  if (held && held.language === language) return held.text;
  const text = parts().join(" ").toLocaleLowerCase(language);
  searchTexts.set(row, { language, text });
  return text;
}

/** The search filter: a source matching by its names or locators stays whole, else only its matching items. */
export function searchDisplaySources(list: DisplaySource[], search: string, language: string): DisplaySource[] {
  const needle = search.trim().toLocaleLowerCase(language);
  if (needle === "") return list;
  const result: DisplaySource[] = [];
  for (const source of list) {
    const sourceText = searchTextOf(source, language, () => [
      source.displayName,
      source.name,
      source.locator,
      source.rawLocator,
      ...source.members.flatMap((m) => [m.displayName, m.name, m.locator, m.rawLocator, m.repositoryDescriptionSearchText]),
    ]);
    if (sourceText.includes(needle)) {
      result.push(source);
      continue;
    }
    const items = source.items.filter((item) =>
      searchTextOf(item, language, () => [item.name, item.relativePath, item.description ?? "", item.descriptionTranslationSearchText]).includes(
        needle,
      ),
    );
    if (items.length > 0) result.push({ ...source, items });
  }
  return result;
}
