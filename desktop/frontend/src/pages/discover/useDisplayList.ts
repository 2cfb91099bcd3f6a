// The providers, their tabs and the display list of sources the snapshot gives, with the texts the
// search also looks through (translations and repository descriptions).
import { useMemo } from "react";
import type { DiscoveryModel, DiscoverySource } from "../../bridge/discoverySnapshot";
import { translate } from "../../i18n/store";
import { buildDisplaySources, searchDisplaySources, type PresentationContext } from "./displayList";
import type { LivePreview } from "./operationTracker";
import { readProviders, tabProviders } from "./providers";
import { isRecord } from "./records";


/** A source's name as shown: a provider may name its sources by a translated key. */
export const sourceDisplayName = (source: DiscoverySource) => {
  const metadata = isRecord(source.metadata) ? source.metadata : {};
  return typeof metadata.nameKey === "string" ? translate(metadata.nameKey, { defaultValue: source.name }) : source.name;
};

interface DisplayListInputs {
  model: DiscoveryModel;
  livePreviews: ReadonlyMap<string, LivePreview>;
  context: PresentationContext | null;
  language: string;
  search: string;
}

export function useDisplayList({ model, livePreviews, context, language, search }: DisplayListInputs) {
  const providers = useMemo(() => readProviders(model.providers), [model.providers]);
  const providerMap = useMemo(() => new Map(providers.map((provider) => [provider.id, provider])), [providers]);
  const tabs = useMemo(() => tabProviders(providers), [providers]);

  const translationTexts = useMemo(() => {
    const map = new Map<string, string>();
    for (const entry of model.descriptionTranslations) {
      if (!isRecord(entry) || typeof entry.itemId !== "string") continue;
      map.set(entry.itemId, [entry.draftText, entry.confirmedText].filter((v) => typeof v === "string" && v !== "").join(" "));
    }
    return map;
  }, [model.descriptionTranslations]);
  const sourceDescriptions = useMemo(() => {
    const map = new Map<string, string>();
    for (const entry of model.sourceDescriptions) {
      if (isRecord(entry) && typeof entry.itemId === "string" && typeof entry.confirmedText === "string") {
        map.set(entry.itemId, entry.confirmedText);
      }
    }
    return map;
  }, [model.sourceDescriptions]);
  const previews = useMemo(
    () =>
      [...livePreviews.values()].flatMap((preview) =>
        preview.sources.map((source) => ({ sourceId: source.sourceId, phase: source.phase, count: source.discovered })),
      ),
    [livePreviews],
  );
  const displaySources = useMemo(
    () =>
      buildDisplaySources({
        sources: model.sources,
        providers: providers.map((provider) => ({
          id: provider.id,
          ...(provider.presentation.emptySourceVisibility
            ? { emptySourceVisibility: provider.presentation.emptySourceVisibility }
            : {}),
        })),
        previews,
        translationSearchTexts: translationTexts,
        sourceDescriptions,
        context,
        language,
        sourceDisplayName,
      }),
    [model.sources, providers, previews, translationTexts, sourceDescriptions, context, language],
  );
  const displayById = useMemo(() => new Map(displaySources.map((source) => [source.id, source])), [displaySources]);
  const itemById = useMemo(
    () => new Map(displaySources.flatMap((source) => source.items.map((item) => [item.id, item] as const))),
    [displaySources],
  );
  const searched = useMemo(() => searchDisplaySources(displaySources, search, language), [displaySources, search, language]);
  return { providers, providerMap, tabs, sourceDescriptions, displaySources, displayById, itemById, searched };
}
