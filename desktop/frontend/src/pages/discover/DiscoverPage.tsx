// The Discover page: per provider tab the saved sources and their Skill candidates, the source
// operations (add, scan, refresh, remove) followed live, and the decisions on candidates.
import { useCallback, useEffect, useMemo, useState } from "react";
import { useTranslation } from "react-i18next";
import { PageHeader, PageSearchField } from "../../components";
import type { DecisionChange } from "../../bridge/api";
import { usePageApis } from "../../shell/pageApis";
import { AgentChoice, AgentChoiceContext } from "./agentChoice";
import { DiscoverDialogs } from "./DiscoverDialogs";
import type { DisplaySource } from "./displayList";
import { discoveryError } from "./feedback";
import { GitNotice } from "./GitNotice";
import { isExpanded as expansionOf } from "./itemTree";
import { DiscoverPageContext, SourcePanelContext, type DiscoverPageModel } from "./pageModel";
import { lacksGit, providerName } from "./providers";
import type { RepositoryDialogRequest } from "./RepositoryDialogs";
import { SelectionBar } from "./SelectionBar";
import { SourceList } from "./SourceList";
import { SourceTabs } from "./SourceTabs";
import { emptyTabText, runningTargetsOf, tabActivity, tabIdOf } from "./tabActivity";
import { TabCommandBar } from "./TabCommandBar";
import { tabFeedback } from "./TabFeedback";
import { useAddingSources } from "./useAddingSources";
import { useConflictResolution } from "./useConflictResolution";
import { useDecisions } from "./useDecisions";
import { useDeepLink } from "./useDeepLink";
import { useDescriptionTranslation } from "./useDescriptionTranslation";
import { emptyModel, useDiscoverySnapshot } from "./useDiscoverySnapshot";
import { useDisplayList } from "./useDisplayList";
import { useFirstScan } from "./useFirstScan";
import { useSelection } from "./useSelection";
import { useSourceActions } from "./useSourceActions";
import { useTabScroll } from "./useTabScroll";
import "./discover.css";

export default function DiscoverPage() {
  const { t, i18n } = useTranslation();
  const language = i18n.language;
  const apis = usePageApis();
  const discovery = apis.discovery;
  const [agentChoice] = useState(() => new AgentChoice(language));
  useEffect(() => {
    void agentChoice.load(discovery.translationAgents, apis.settings.snapshot);
  }, [agentChoice, discovery, apis.settings]);

  const { model, context, loadError, reload, tracker, trackerState } = useDiscoverySnapshot(discovery);
  const [pageError, setPageError] = useState<string | null>(null);
  const { translation, translationState } = useDescriptionTranslation(discovery, model.descriptionTranslations);
  const { flow, flowState, returnFocus } = useDecisions(discovery, reload, setPageError);

  const [chosenTab, setChosenTab] = useState<string | null>(null);
  const [search, setSearch] = useState("");
  const { providers, providerMap, tabs, sourceDescriptions, displaySources, displayById, itemById, searched } = useDisplayList({
    model,
    livePreviews: trackerState.previews,
    context,
    language,
    search,
  });
  const tab = tabs.find((entry) => entry.id === chosenTab) ?? tabs[0];

  const actions = useSourceActions({ discovery, sources: model.sources, reload, tracker, setPageError });
  const { refreshList, refreshProvider } = actions;
  const adding = useAddingSources(discovery, actions.inChain, setPageError);

  // --- busy states: a running operation's targets, the page's own dialogs, the tab's operation
  const runningTargets = useMemo(() => runningTargetsOf(trackerState.entries), [trackerState.entries]);
  const pageBusy = flowState.busy || flowState.dialog !== null;
  const activity = tabActivity(tab, providers, trackerState, actions.queued, model.sources);
  const { operationProvider, entry: tabEntry } = activity;
  const isSourceBusy = useCallback(
    (source: DisplaySource) =>
      pageBusy || source.members.some((member) => runningTargets.has(member.id) || runningTargets.has(member.providerId)),
    [pageBusy, runningTargets],
  );

  const { selection, changeSelection, clear, selectedIds, selectedItems, needsUnavailable } = useSelection({
    tabId: tab?.id,
    itemById,
    providerMap,
    sources: model.sources,
  });
  const [expansion, setExpansion] = useState<ReadonlyMap<string, boolean>>(new Map());

  // --- decisions on candidates
  const decide = useCallback(
    (changes: DecisionChange[]) => {
      if (!tab) return;
      const startedOn = tab.id;
      returnFocus.current = document.activeElement instanceof HTMLElement ? document.activeElement : null;
      void flow.request(changes).then((outcome) => {
        if (outcome.completed.length > 0) changeSelection(startedOn, outcome.completed, false);
      });
    },
    [flow, tab, changeSelection, returnFocus],
  );
  const resolveConflict = useConflictResolution({
    discovery,
    reload,
    setPageError,
    flow,
    tabId: tab?.id,
    changeSelection,
    displayById,
  });

  const [repositoryDialog, setRepositoryDialog] = useState<RepositoryDialogRequest | null>(null);
  const openExternal = (call: () => Promise<unknown>) => {
    setPageError(null);
    call().catch((failure) => setPageError(discoveryError(failure)));
  };
  const linkMissing = useDeepLink({ displaySources, providers, tabs, providerMap, search, setChosenTab, setSearch, setExpansion });

  const { panel, rememberOffset } = useTabScroll(tab?.id);
  const selectTab = (id: string) => {
    translation.openEditor(null);
    rememberOffset();
    setChosenTab(id);
  };

  const { arrived } = adding;
  const pageModel: DiscoverPageModel = {
    language,
    search,
    searching: search.trim() !== "",
    providers: providerMap,
    fullSource: (id) => displayById.get(id),
    pageBusy,
    tracker: trackerState,
    runningTargets,
    selection,
    presentingItemId: flowState.presenting?.itemId ?? null,
    isSourceBusy,
    isExpanded: (key, kind, containsPresented) => expansionOf(expansion, key, kind, search.trim() !== "", containsPresented),
    setExpanded: (key, open) => setExpansion((held) => new Map(held).set(key, open)),
    select: (ids, selected) => tab && changeSelection(tab.id, ids.filter((id) => itemById.has(id)), selected),
    decide: (item, decision) => decide([{ itemId: item.id, decision }]),
    refreshSource: (source) => refreshList(source.members.map((member) => member.id)),
    cancel: (providerId) => tracker.cancel(providerId),
    askRemove: (sourceId) => actions.setRemoving(sourceId),
    dismissHint: (sourceId, token) => tracker.dismissHint(sourceId, token),
    reload,
    resolveConflict,
    conflictClosed: (itemId) => flow.presentationClosed(itemId),
    compareContent: (itemId) => discovery.compareContent(itemId),
    prepareSourceDirectory: (sourceId, itemId) => discovery.prepareSourceDirectory(sourceId, itemId),
    openRepositoryDialog: (source, kind) => setRepositoryDialog({ source, kind }),
    openSourceBrowser: (source) => openExternal(() => discovery.openSourceBrowser(source.members[0]!.id)),
    openSourceDirectory: (source) => openExternal(() => discovery.openSourceDirectory(source.members[0]!.id)),
    sourceDescription: (sourceId) => sourceDescriptions.get(sourceId) ?? "",
    translation,
    translationState,
    arrivedSourceId: arrived && !arrived.shown ? arrived.id : null,
    sourceShown: (sourceId) => adding.setArrived((held) => (held?.id === sourceId ? { ...held, shown: true } : held)),
  };
  const arrivedSource = arrived ? model.sources.find((source) => source.id === arrived.id) : undefined;

  // --- what the tab shows
  const tabId = tab?.id;
  // Kept while the search, tab and providers stay, so that the list and its rows are not rebuilt.
  const listed = useMemo(() => {
    if (tabId === undefined) return [];
    return searched.filter((source) => tabIdOf(providerMap, source.providerId) === tabId);
  }, [searched, tabId, providerMap]);
  const tabName = providerName(tab);
  const emptyText = emptyTabText(tab, search.trim() !== "");

  useFirstScan({
    tab,
    ready: model !== emptyModel && !activity.unavailable && !pageBusy && tabEntry?.state !== "running",
    hasSources: activity.sourceIds.length > 0,
    scan: refreshProvider,
  });

  const retryHere =
    adding.retry && operationProvider && adding.retry.providerId === operationProvider.id && adding.retry.result.valid ? adding.retry : null;
  const feedback = tab
    ? tabFeedback({
        tab,
        activity,
        providerMap,
        sources: model.sources,
        itemById,
        tracker: trackerState,
        flowState,
        pageError: pageError ?? loadError,
        storageIssueCount: model.storageIssues.length,
        retry: retryHere,
      })
    : null;

  const busy = pageBusy || activity.busy;

  return (
    <AgentChoiceContext.Provider value={agentChoice}>
    <DiscoverPageContext.Provider value={pageModel}>
      <main className="page-canvas discovery-page" aria-busy={busy}>
        <PageHeader title={t("discovery.title")} description={t("discovery.subtitle")} />
        {linkMissing && (
          <p className="discovery-link-status" role="status">
            {t("discovery.linkedCandidateMissing")}
          </p>
        )}
        <section className="source-browser" aria-label={t("discovery.sources")}>
          <SourceTabs
            tabs={tabs}
            activeId={tab?.id ?? ""}
            onSelect={selectTab}
            countOf={(tabId) => displaySources.filter((source) => tabIdOf(providerMap, source.providerId) === tabId).length}
          />
          {tab && (
            <div className="source-workspace" role="tabpanel" id={`source-panel-${tab.id}`} aria-labelledby={`source-tab-${tab.id}`}>
              <div className="source-toolbar">
                <PageSearchField
                  label={t("discovery.search")}
                  placeholder={t("discovery.search")}
                  value={search}
                  onChange={setSearch}
                  clearLabel={t("discovery.clear")}
                />
              </div>
              {lacksGit(tab) && <GitNotice name={tabName} />}
              <TabCommandBar
                tab={tab}
                activity={activity}
                busy={busy}
                trackerState={trackerState}
                tracker={tracker}
                actions={actions}
                adding={adding}
                feedback={feedback}
                retry={retryHere}
                arrivedSource={arrivedSource}
              />
              <div className="source-panel" ref={panel}>
                <SourcePanelContext value={panel}>
                  <SourceList panel={panel} listed={listed} emptyText={emptyText} />
                </SourcePanelContext>
              </div>
              {selectedIds.length > 0 && (
                <SelectionBar
                  selectedItems={selectedItems}
                  needsUnavailable={needsUnavailable}
                  busy={busy}
                  onClear={() => clear(tab.id)}
                  onDecide={(decision) => decide(selectedIds.map((itemId) => ({ itemId, decision })))}
                />
              )}
            </div>
          )}
        </section>
        <DiscoverDialogs
          model={model}
          providerMap={providerMap}
          trackerState={trackerState}
          tracker={tracker}
          flow={flow}
          flowState={flowState}
          returnFocus={returnFocus.current}
          adding={adding}
          actions={actions}
          repositoryDialog={repositoryDialog}
          closeRepositoryDialog={() => setRepositoryDialog(null)}
          reload={reload}
        />
      </main>
    </DiscoverPageContext.Provider>
    </AgentChoiceContext.Provider>
  );
}
