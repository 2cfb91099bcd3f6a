// A tab's command bar: its provider's tools, and beside them the one message of the tab.
import type { DiscoverySource } from "../../bridge/discoverySnapshot";
import type { AddRetry } from "./AddSourceDialog";
import type { Feedback } from "./feedback";
import type { OperationTracker, TrackerState } from "./operationTracker";
import { ProviderTools } from "./ProviderTools";
import type { Provider } from "./providers";
import type { TabActivity } from "./tabActivity";
import { TabFeedback } from "./TabFeedback";
import type { useAddingSources } from "./useAddingSources";
import type { useSourceActions } from "./useSourceActions";

interface Props {
  tab: Provider;
  activity: TabActivity;
  busy: boolean;
  trackerState: TrackerState;
  tracker: OperationTracker;
  actions: ReturnType<typeof useSourceActions>;
  adding: ReturnType<typeof useAddingSources>;
  feedback: Feedback | null;
  retry: AddRetry | null;
  arrivedSource: DiscoverySource | undefined;
}

export function TabCommandBar({ tab, activity, busy, trackerState, tracker, actions, adding, feedback, retry, arrivedSource }: Props) {
  const { operationProvider, entry } = activity;
  return (
    <div className="source-command-bar">
      <ProviderTools
        provider={tab}
        disabled={busy || activity.unavailable}
        entry={entry}
        cancelPending={entry?.cancelRequested === true || (operationProvider ? trackerState.cancelsInFlight.has(operationProvider.id) : false)}
        hasSources={activity.sourceIds.length > 0}
        onRefreshAll={() => (tab.presentation.refreshAllSources ? actions.refreshList(activity.sourceIds) : actions.refreshProvider(tab))}
        onAdd={() => adding.setAdding({ providerId: tab.id, retry: null, key: Date.now() })}
        onAddLocalFolder={activity.localFolderProvider ? () => adding.setAddingLocal(activity.localFolderProvider!.id) : undefined}
        onDiscover={(scope) => void actions.discover(tab, scope)}
        onCancel={() => operationProvider && tracker.cancel(operationProvider.id)}
      />
      <TabFeedback
        arrivedSource={arrivedSource}
        feedback={feedback}
        retry={retry}
        onRetry={(held) => {
          adding.setAdding({ providerId: held.providerId, retry: held, key: Date.now() });
          adding.setRetry(null);
        }}
        onDismiss={operationProvider ? () => tracker.dismiss(operationProvider.id) : undefined}
      />
    </div>
  );
}
