// The candidates selected in each tab (a tab keeps its own selection while another is shown), and
// what the selection bar needs of them.
import { useCallback, useState } from "react";
import type { DiscoverySource } from "../../bridge/discoverySnapshot";
import type { DisplayItem } from "./displayList";
import { isUnavailable, type Provider } from "./providers";

interface SelectionInputs {
  tabId: string | undefined;
  itemById: ReadonlyMap<string, DisplayItem>;
  providerMap: ReadonlyMap<string, Provider>;
  sources: readonly DiscoverySource[];
}

export function useSelection({ tabId, itemById, providerMap, sources }: SelectionInputs) {
  const [selections, setSelections] = useState<ReadonlyMap<string, ReadonlySet<string>>>(new Map());
  const selection = (tabId !== undefined && selections.get(tabId)) || new Set<string>();
  const changeSelection = useCallback((tab: string, ids: readonly string[], selected: boolean) => {
    setSelections((held) => {
      const next = new Set(held.get(tab) ?? []);
      for (const id of ids) {
        if (selected) next.add(id);
        else next.delete(id);
      }
      return new Map(held).set(tab, next);
    });
  }, []);
  const clear = (tab: string) => setSelections((held) => new Map(held).set(tab, new Set()));

  // Only candidates the page still lists count: a decided or vanished one leaves the selection.
  const selectedIds = [...selection].filter((id) => itemById.has(id)).sort();
  const selectedItems = selectedIds.map((id) => itemById.get(id)!);
  const needsUnavailable = selectedItems.some((item) => {
    const origin = item.originSourceId ? sources.find((source) => source.id === item.originSourceId) : undefined;
    return item.decision !== "managed" && isUnavailable(providerMap.get(origin?.providerId ?? ""));
  });
  return { selection, changeSelection, clear, selectedIds, selectedItems, needsUnavailable };
}
