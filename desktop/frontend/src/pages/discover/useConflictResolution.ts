// A name clash presented on a candidate, resolved by keeping the library's skill or by a new name;
// the candidate then leaves the selection and focus goes back to its source.
import { useCallback } from "react";
import type { DecisionFlow } from "./decisionFlow";
import type { DisplayItem, DisplaySource } from "./displayList";
import { elementWithData } from "./elements";
import { discoveryError } from "./feedback";
import type { DiscoveryApis } from "./useDiscoverySnapshot";

interface ConflictInputs {
  discovery: DiscoveryApis;
  reload: () => Promise<unknown>;
  setPageError: (text: string | null) => void;
  flow: DecisionFlow;
  tabId: string | undefined;
  changeSelection: (tabId: string, ids: readonly string[], selected: boolean) => void;
  displayById: ReadonlyMap<string, DisplaySource>;
}

export function useConflictResolution({ discovery, reload, setPageError, flow, tabId, changeSelection, displayById }: ConflictInputs) {
  return useCallback(
    async (item: DisplayItem, resolution: "use_current" | "rename", newName?: string) => {
      setPageError(null);
      try {
        await discovery.resolveConflict(item.id, resolution, resolution === "rename" ? newName : undefined);
      } catch (failure) {
        await reload();
        setPageError(discoveryError(failure));
        throw failure;
      }
      await reload();
      if (tabId !== undefined) changeSelection(tabId, [item.id], false);
      flow.presentationResolved(item.id);
      const source = [...displayById.values()].find((entry) => entry.items.some((candidate) => candidate.id === item.id));
      requestAnimationFrame(() => {
        if (document.activeElement === document.body || document.activeElement === null) {
          elementWithData("sourceDisclosure", source?.id ?? "")?.focus();
        }
      });
    },
    [discovery, reload, setPageError, flow, tabId, changeSelection, displayById],
  );
}
