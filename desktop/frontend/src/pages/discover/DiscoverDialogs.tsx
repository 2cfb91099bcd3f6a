// The Discover page's dialogs: the removal preview of a decision, adding sources (a provider's form
// or a local folder), the confirmation of a source's removal and the repository description dialogs.
import { useTranslation } from "react-i18next";
import type { DiscoveryModel } from "../../bridge/discoverySnapshot";
import { usePageApis } from "../../shell/pageApis";
import { ConfirmationCard } from "../../components";
import { AddSourceDialog } from "./AddSourceDialog";
import type { DecisionFlow, DecisionFlowState } from "./decisionFlow";
import { LocalFolderDialog } from "./LocalFolderDialog";
import type { OperationTracker, TrackerState } from "./operationTracker";
import { providerName, type Provider } from "./providers";
import { RemovalPreviewDialog } from "./RemovalPreviewDialog";
import { RepositoryDialogs, type RepositoryDialogRequest } from "./RepositoryDialogs";
import type { useAddingSources } from "./useAddingSources";
import { sourceDisplayName } from "./useDisplayList";
import type { useSourceActions } from "./useSourceActions";
import { isRecord } from "./records";


interface Props {
  model: DiscoveryModel;
  providerMap: ReadonlyMap<string, Provider>;
  trackerState: TrackerState;
  tracker: OperationTracker;
  flow: DecisionFlow;
  flowState: DecisionFlowState;
  returnFocus: HTMLElement | null;
  adding: ReturnType<typeof useAddingSources>;
  actions: ReturnType<typeof useSourceActions>;
  repositoryDialog: RepositoryDialogRequest | null;
  closeRepositoryDialog: () => void;
  reload: () => Promise<unknown>;
}

export function DiscoverDialogs(props: Props) {
  const { model, providerMap, trackerState, tracker, flow, flowState, returnFocus, adding, actions, repositoryDialog, closeRepositoryDialog, reload } = props;
  const { t, i18n } = useTranslation();
  const language = i18n.language;
  const discovery = usePageApis().discovery;
  const addRequest = adding.adding;
  const addProvider = addRequest ? providerMap.get(addRequest.providerId) : undefined;
  const addEntry = addRequest ? trackerState.entries.get(addRequest.providerId) : undefined;
  return (
    <>
      {flowState.message && !flowState.dialog && (
        <p className="discovery-flow-message" role="alert">
          {flowState.message}
        </p>
      )}
      {flowState.dialog && (
        <RemovalPreviewDialog
          preview={flowState.dialog.preview}
          busy={flowState.busy}
          confirmAllowed={flowState.confirmAllowed}
          message={flowState.message}
          sourceName={(id) => {
            const found = model.sources.find((source) => source.id === id);
            return found ? sourceDisplayName(found) : undefined;
          }}
          returnFocus={returnFocus}
          onCancel={() => flow.cancelDialog()}
          onConfirm={() => void flow.confirmDialog()}
        />
      )}
      {addRequest && addProvider?.addForm && (
        <AddSourceDialog
          key={addRequest.key}
          providerName={providerName(addProvider)}
          language={language}
          fields={addProvider.addForm.fields}
          retry={addRequest.retry}
          operation={{
            running: addEntry?.state === "running" && addEntry.kind === "add_source",
            cancellable: addEntry?.state === "running" && addEntry.cancellable && !addEntry.cancelRequested,
            cancelPending: addEntry?.cancelRequested === true || trackerState.cancelsInFlight.has(addRequest.providerId),
            cancelError: trackerState.cancelErrors.get(addRequest.providerId) ?? null,
          }}
          onSubmit={(inputs) => adding.submitAdd(addRequest.providerId, inputs)}
          onCancelOperation={() => tracker.cancel(addRequest.providerId)}
          onClose={() => adding.setAdding(null)}
        />
      )}
      {adding.addingLocal && (
        <LocalFolderDialog
          onSubmit={(path) => adding.submitLocal(adding.addingLocal!, path)}
          onChoose={(title) => discovery.chooseSourceDirectory(title)}
          onClose={() => adding.setAddingLocal(null)}
        />
      )}
      <ConfirmationCard
        open={actions.removing !== null}
        title={t("discovery.removeTitle")}
        message={t("discovery.removeConfirm")}
        cancelLabel={t("discovery.cancel")}
        confirmLabel={t("discovery.removeConfirmAction")}
        onCancel={() => actions.setRemoving(null)}
        onConfirm={actions.confirmRemove}
      />
      {repositoryDialog && (
        <RepositoryDialogs
          request={repositoryDialog}
          provider={providerMap.get(repositoryDialog.source.providerId)}
          overlay={model.sourceDescriptions.find((entry) => isRecord(entry) && entry.itemId === repositoryDialog.source.members[0]?.id)}
          onReload={reload}
          onClose={closeRepositoryDialog}
        />
      )}
    </>
  );
}
