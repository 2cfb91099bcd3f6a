// What a provider tab is doing: the providers it shows, the operation it follows, whether it is busy
// or unavailable, and the sources it lists.
import type { DiscoverySource } from "../../bridge/discoverySnapshot";
import type { TrackerState } from "./operationTracker";
import { translate } from "../../i18n/store";
import { isUnavailable, providerName, tabOf, type Provider } from "./providers";

export interface TabActivity {
  members: Provider[];
  /** The provider of the tab that adds local folders by their path, when one does. */
  localFolderProvider: Provider | undefined;
  /** The member whose operation the tab shows: a running one, else the tab's own. */
  operationProvider: Provider | undefined;
  entry: TrackerState["entries"] extends ReadonlyMap<string, infer E> ? E | undefined : never;
  busy: boolean;
  unavailable: boolean;
  sourceIds: string[];
}

export function tabActivity(
  tab: Provider | undefined,
  providers: readonly Provider[],
  tracker: TrackerState,
  queued: ReadonlyMap<string, number>,
  sources: readonly DiscoverySource[],
): TabActivity {
  const members = tab ? providers.filter((provider) => tabOf(provider) === tab.id) : [];
  const localFolderProvider = members.find(
    (provider) => provider.id !== tab?.id && provider.addForm?.fields.some((field) => field.key === "path") === true,
  );
  const operationProvider = members.find((provider) => tracker.entries.get(provider.id)?.state === "running") ?? tab;
  const entry = operationProvider ? tracker.entries.get(operationProvider.id) : undefined;
  return {
    members,
    localFolderProvider,
    operationProvider,
    entry,
    busy: entry?.state === "running" || members.some((provider) => (queued.get(provider.id) ?? 0) > 0),
    unavailable: isUnavailable(tab),
    sourceIds: sources.filter((source) => members.some((provider) => provider.id === source.providerId)).map((source) => source.id),
  };
}

/** Every provider and source id a running operation works on. */
export function runningTargetsOf(entries: TrackerState["entries"]): Set<string> {
  const set = new Set<string>();
  for (const entry of entries.values()) {
    if (entry.state !== "running") continue;
    if (entry.sourceScope) {
      set.add(entry.sourceScope.providerId);
      if (entry.sourceScope.sourceId) set.add(entry.sourceScope.sourceId);
    }
    for (const target of entry.targets) set.add(target);
  }
  return set;
}

/** What an empty tab says: no search result, or how its provider comes to list sources. */
export function emptyTabText(tab: Provider | undefined, searching: boolean): string | null {
  if (!tab) return null;
  if (searching) return translate("discovery.noResults");
  const provider = providerName(tab);
  if (tab.discoveryMode !== "enumerated") return translate("discovery.emptyConfigured", { provider });
  return translate(tab.discoveryScopes.length > 0 ? "discovery.emptyEnumerated" : "discovery.emptyScannable", { provider });
}

/** The tab a provider's sources show in: its own tab's, or the provider id when it is not known. */
export function tabIdOf(providers: ReadonlyMap<string, Provider>, providerId: string): string {
  const provider = providers.get(providerId);
  return provider ? tabOf(provider) : providerId;
}
