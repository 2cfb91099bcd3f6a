// The description translations of the page's candidates, kept in step with the snapshot's overlays.
import { useEffect, useMemo, useSyncExternalStore } from "react";
import type { DiscoveryModel } from "../../bridge/discoverySnapshot";
import { TranslationModel } from "./translationModel";
import type { DiscoveryApis } from "./useDiscoverySnapshot";

export function useDescriptionTranslation(discovery: DiscoveryApis, overlays: DiscoveryModel["descriptionTranslations"]) {
  const translation = useMemo(
    () =>
      new TranslationModel({
        start: discovery.startTranslation,
        operation: discovery.translationOperation,
        onInvalidated: discovery.onTranslationInvalidated,
        save: discovery.saveTranslationDraft,
        confirm: discovery.confirmTranslation,
        discard: discovery.discardTranslationDraft,
      }),
    [discovery],
  );
  useEffect(() => {
    translation.start();
    return () => translation.stop();
  }, [translation]);
  useEffect(() => translation.syncOverlays(overlays), [translation, overlays]);
  const translationState = useSyncExternalStore(translation.subscribe, translation.getState);
  return { translation, translationState };
}
