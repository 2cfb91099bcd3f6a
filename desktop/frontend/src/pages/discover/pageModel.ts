// What the Discover page's parts read from the page and call back into it.
import { createContext, useContext, type RefObject } from "react";
import type { DisplayItem, DisplaySource } from "./displayList";
import type { Provider } from "./providers";
import type { TrackerState } from "./operationTracker";
import type { TranslationModel, TranslationState } from "./translationModel";

export interface DiscoverPageModel {
  language: string;
  search: string;
  searching: boolean;
  providers: ReadonlyMap<string, Provider>;
  /** The unfiltered display source of an id (folder checkboxes cover items the search hides). */
  fullSource: (id: string) => DisplaySource | undefined;
  pageBusy: boolean;
  tracker: TrackerState;
  /** Every provider and source id a running operation works on. */
  runningTargets: ReadonlySet<string>;
  selection: ReadonlySet<string>;
  presentingItemId: string | null;
  isSourceBusy: (source: DisplaySource) => boolean;
  isExpanded: (key: string, kind: "source" | "folder", containsPresented: boolean) => boolean;
  setExpanded: (key: string, open: boolean) => void;
  select: (ids: readonly string[], selected: boolean) => void;
  decide: (item: DisplayItem, decision: string) => void;
  refreshSource: (source: DisplaySource) => void;
  cancel: (providerId: string) => void;
  askRemove: (sourceId: string) => void;
  dismissHint: (sourceId: string, token: number) => void;
  reload: () => Promise<unknown>;
  resolveConflict: (item: DisplayItem, resolution: "use_current" | "rename", newName?: string) => Promise<void>;
  conflictClosed: (itemId: string) => void;
  compareContent: (itemId: string) => Promise<unknown>;
  prepareSourceDirectory: (sourceId: string, itemId: string) => Promise<unknown>;
  openRepositoryDialog: (source: DisplaySource, kind: "generate" | "edit" | "address") => void;
  openSourceBrowser: (source: DisplaySource) => void;
  openSourceDirectory: (source: DisplaySource) => void;
  sourceDescription: (sourceId: string) => string;
  translation: TranslationModel;
  translationState: TranslationState;
  /** A source just added, to be brought into view (and focused) once the list holds it. */
  arrivedSourceId: string | null;
  sourceShown: (sourceId: string) => void;
}

/** The element the sources and their candidates scroll in. */
export const SourcePanelContext = createContext<RefObject<HTMLElement | null>>({ current: null });

export const DiscoverPageContext = createContext<DiscoverPageModel | null>(null);

export function useDiscoverPage(): DiscoverPageModel {
  const model = useContext(DiscoverPageContext);
  if (!model) throw new Error("the Discover page provides its model");
  return model;
}
