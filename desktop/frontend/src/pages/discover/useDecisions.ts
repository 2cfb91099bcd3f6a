// Decisions on candidates: the flow that previews what a change removes and confirms it.
import { useEffect, useMemo, useRef, useSyncExternalStore } from "react";
import { sourceOperations } from "../../bridge/api";
import { translate } from "../../i18n/store";
import { DecisionFlow } from "./decisionFlow";
import { discoveryError } from "./feedback";
import type { DiscoveryApis } from "./useDiscoverySnapshot";

export function useDecisions(discovery: DiscoveryApis, reload: () => Promise<unknown>, setPageError: (text: string | null) => void) {
  const flow = useMemo(
    () =>
      new DecisionFlow({
        preview: sourceOperations.previewDecisions,
        setDecisions: (changes, confirmation) => discovery.setDecisions(changes, confirmation),
        reload,
        setPageError,
        errorText: discoveryError,
        staleText: translate("discovery.previewStale"),
        previewFailedText: translate("discovery.previewFailed"),
      }),
    [discovery, reload, setPageError],
  );
  useEffect(() => () => flow.dispose(), [flow]);
  const flowState = useSyncExternalStore(flow.subscribe, flow.getState);
  // Where focus goes back when the removal preview closes.
  const returnFocus = useRef<HTMLElement | null>(null);
  return { flow, flowState, returnFocus };
}
