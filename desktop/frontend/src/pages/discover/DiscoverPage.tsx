// The Discover page: per provider tab the saved sources and their Skill candidates, the source
// operations (add, scan, refresh, remove) followed live, and the decisions on candidates.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { useTranslation } from "react-i18next";
import {
  ConfirmationCard,
  FolderPlus,
  FolderSearch,
  GitHubMark,
  History,
  LoaderCircle,
  PageHeader,
  PageSearchField,
  PageTabs,
  Plus,
  RefreshCw,
  StatusMark,
  X,
  iconDefaults,
} from "../../components";
import { sourceOperations, type DecisionChange } from "../../bridge/api";
import { errorCode, failedOperationId } from "../../bridge/failure";
import type { DiscoveryModel, DiscoverySource } from "../../bridge/discoverySnapshot";
import { translate } from "../../i18n/store";
import { ContributionButton, useReloadOnCompletion } from "../../shell/contributions";
import { usePageApis } from "../../shell/pageApis";
import { AddSourceDialog, type AddRetry } from "./AddSourceDialog";
import { AgentChoice, AgentChoiceContext } from "./agentChoice";
import { LocalFolderDialog } from "./LocalFolderDialog";
import { missingScanScope } from "./localFolder";
import { normalizeAddResult, type AddInput, type NormalizedAddResult } from "./addInputs";
import { DecisionFlow } from "./decisionFlow";
import { buildDisplaySources, searchDisplaySources, type DisplayItem, type DisplaySource, type PresentationContext } from "./displayList";
import { chooseFeedback, discoveryError, operationMessage } from "./feedback";
import { isExpanded as expansionOf, withoutSearchChoices } from "./itemTree";
import { OperationTracker } from "./operationTracker";
import { DiscoverPageContext, SourcePanelContext, type DiscoverPageModel } from "./pageModel";
import {
  hasCapability,
  isUnavailable,
  labelOf,
  lacksGit,
  providerName,
  readProviders,
  tabOf,
  tabProviders,
  type Provider,
} from "./providers";
import { RemovalPreviewDialog } from "./RemovalPreviewDialog";
import { RepositoryDialogs, type RepositoryDialogRequest } from "./RepositoryDialogs";
import { SourceList } from "./SourceList";
import { TranslationModel } from "./translationModel";
import { TranslationBatchControls } from "./TranslationBatchControls";
import "./discover.css";

type Raw = Record<string, unknown>;
const isRecord = (value: unknown): value is Raw => typeof value === "object" && value !== null;

function readContext(value: unknown): PresentationContext | null {
  if (!isRecord(value) || typeof value.platform !== "string" || typeof value.homeDirectory !== "string") return null;
  return { platform: value.platform, homeDirectory: value.homeDirectory };
}

/** The candidate or agent a hash link names, when the route is Discover. */
function readDeepLink(hash: string): { candidate?: string; agent?: string } | null {
  const fragment = hash.startsWith("#") ? hash.slice(1) : hash;
  const cut = fragment.indexOf("?");
  if ((cut < 0 ? fragment : fragment.slice(0, cut)) !== "discover" || cut < 0) return null;
  const query = new URLSearchParams(fragment.slice(cut + 1));
  const candidate = query.get("candidate");
  const agent = query.get("agent");
  if (candidate) return { candidate };
  if (agent) return { agent };
  return null;
}

/** The element whose data attribute holds exactly this value (ids are not escaped into selectors). */
function elementWithData(key: string, value: string): HTMLElement | undefined {
  const attribute = `data-${key.replace(/[A-Z]/g, (letter) => `-${letter.toLowerCase()}`)}`;
  return [...document.querySelectorAll<HTMLElement>(`[${attribute}]`)].find((element) => element.dataset[key] === value);
}

function useHash(): string {
  const [hash, setHash] = useState(() => window.location.hash);
  useEffect(() => {
    const onChange = () => setHash(window.location.hash);
    window.addEventListener("hashchange", onChange);
    return () => window.removeEventListener("hashchange", onChange);
  }, []);
  return hash;
}

const emptyModel: DiscoveryModel = {
  providers: [],
  operations: [],
  sources: [],
  descriptionTranslations: [],
  sourceDescriptions: [],
  storageIssues: [],
};

const sourceDisplayName = (source: DiscoverySource) => {
  const metadata = isRecord(source.metadata) ? source.metadata : {};
  return typeof metadata.nameKey === "string" ? translate(metadata.nameKey, { defaultValue: source.name }) : source.name;
};

export default function DiscoverPage() {
  const { t, i18n } = useTranslation();
  const language = i18n.language;
  const apis = usePageApis();
  const discovery = apis.discovery;
  const [agentChoice] = useState(() => new AgentChoice(language));
  useEffect(() => {
    void agentChoice.load(discovery.translationAgents, apis.settings.snapshot);
  }, [agentChoice, discovery, apis.settings]);

  // --- the snapshot, loaded by sequence ----------------------------------------------------
  const [model, setModel] = useState<DiscoveryModel>(emptyModel);
  const [context, setContext] = useState<PresentationContext | null>(null);
  const [pageError, setPageError] = useState<string | null>(null);
  // A successful load clears only a load's own error, not the refusal of the change it follows.
  const [loadError, setLoadError] = useState<string | null>(null);
  const loadNumber = useRef(0);
  const mounted = useRef(true);
  const trackerRef = useRef<OperationTracker | null>(null);

  const load = useCallback(async () => {
    const number = ++loadNumber.current;
    try {
      const snapshot = await discovery.getSnapshot();
      let presentation: PresentationContext | null = null;
      try {
        presentation = readContext(await discovery.getPresentationContext());
      } catch {
        // The locators are then shown as stored.
      }
      if (number !== loadNumber.current || !mounted.current) return;
      setModel(snapshot);
      setLoadError(null);
      if (presentation) setContext(presentation);
      trackerRef.current?.applySnapshotOperations(snapshot.operations);
    } catch (failure) {
      if (number === loadNumber.current && mounted.current) setLoadError(discoveryError(failure));
      throw failure;
    }
  }, [discovery]);
  const reload = useCallback(() => load().catch(() => undefined), [load]);

  const tracker = useMemo(() => {
    const made = new OperationTracker({ bridge: sourceOperations, reload, errorText: discoveryError });
    trackerRef.current = made;
    return made;
  }, [reload]);
  const trackerState = useSyncExternalStore(tracker.subscribe, tracker.getState);

  useEffect(() => {
    mounted.current = true;
    tracker.start();
    void reload();
    const release = discovery.onInvalidated(() => void reload());
    release.catch(() => undefined);
    return () => {
      mounted.current = false;
      tracker.stop();
      void release.then((r) => r()).catch(() => undefined);
    };
  }, [discovery, reload, tracker]);
  useReloadOnCompletion(reload);

  // --- description translations --------------------------------------------------------------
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
  useEffect(() => translation.syncOverlays(model.descriptionTranslations), [translation, model.descriptionTranslations]);
  const translationState = useSyncExternalStore(translation.subscribe, translation.getState);

  // --- decisions ---------------------------------------------------------------------------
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
    [discovery, reload],
  );
  useEffect(() => () => flow.dispose(), [flow]);
  const flowState = useSyncExternalStore(flow.subscribe, flow.getState);
  const returnFocus = useRef<HTMLElement | null>(null);

  // --- providers, tabs and the display list ------------------------------------------------
  const providers = useMemo(() => readProviders(model.providers), [model.providers]);
  const providerMap = useMemo(() => new Map(providers.map((provider) => [provider.id, provider])), [providers]);
  const tabs = useMemo(() => tabProviders(providers), [providers]);
  const [chosenTab, setChosenTab] = useState<string | null>(null);
  const tab = tabs.find((entry) => entry.id === chosenTab) ?? tabs[0];
  const [search, setSearch] = useState("");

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
      [...trackerState.previews.values()].flatMap((preview) =>
        preview.sources.map((source) => ({ sourceId: source.sourceId, phase: source.phase, count: source.discovered })),
      ),
    [trackerState.previews],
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
  const searched = useMemo(() => searchDisplaySources(displaySources, search, language), [displaySources, search, language]);
  const inTab = (source: DisplaySource, tabId: string) => {
    const provider = providerMap.get(source.providerId);
    return (provider ? tabOf(provider) : source.providerId) === tabId;
  };

  // --- running operations, busy states -----------------------------------------------------
  const [queued, setQueued] = useState<ReadonlyMap<string, number>>(new Map());
  const runningTargets = useMemo(() => {
    const set = new Set<string>();
    for (const entry of trackerState.entries.values()) {
      if (entry.state !== "running") continue;
      if (entry.sourceScope) {
        set.add(entry.sourceScope.providerId);
        if (entry.sourceScope.sourceId) set.add(entry.sourceScope.sourceId);
      }
      for (const target of entry.targets) set.add(target);
    }
    return set;
  }, [trackerState.entries]);
  const pageBusy = flowState.busy || flowState.dialog !== null;
  const tabMembers = tab ? providers.filter((provider) => tabOf(provider) === tab.id) : [];
  const localFolderProvider = tabMembers.find(
    (provider) => provider.id !== tab?.id && provider.addForm?.fields.some((field) => field.key === "path") === true,
  );
  const operationProvider = tabMembers.find((provider) => trackerState.entries.get(provider.id)?.state === "running") ?? tab;
  const tabEntry = operationProvider ? trackerState.entries.get(operationProvider.id) : undefined;
  const tabBusy = tabEntry?.state === "running" || tabMembers.some((provider) => (queued.get(provider.id) ?? 0) > 0);
  const tabUnavailable = isUnavailable(tab);
  const isSourceBusy = useCallback(
    (source: DisplaySource) =>
      pageBusy ||
      source.members.some((member) => runningTargets.has(member.id) || runningTargets.has(member.providerId)),
    [pageBusy, runningTargets],
  );

  // --- selection and expansion -------------------------------------------------------------
  const [selections, setSelections] = useState<ReadonlyMap<string, ReadonlySet<string>>>(new Map());
  const selection = (tab && selections.get(tab.id)) || new Set<string>();
  const knownItems = useMemo(() => new Set(displaySources.flatMap((source) => source.items.map((item) => item.id))), [displaySources]);
  const changeSelection = useCallback((tabId: string, ids: readonly string[], selected: boolean) => {
    setSelections((held) => {
      const next = new Set(held.get(tabId) ?? []);
      for (const id of ids) {
        if (selected) next.add(id);
        else next.delete(id);
      }
      return new Map(held).set(tabId, next);
    });
  }, []);
  const [expansion, setExpansion] = useState<ReadonlyMap<string, boolean>>(new Map());

  // --- source actions ----------------------------------------------------------------------
  const chains = useRef(new Map<string, Promise<unknown>>());
  const inChain = useCallback(
    (providerId: string, action: () => Promise<unknown>): Promise<boolean> => {
      setQueued((held) => new Map(held).set(providerId, (held.get(providerId) ?? 0) + 1));
      const previous = chains.current.get(providerId) ?? Promise.resolve();
      const run = previous.then(async () => {
        setPageError(null);
        try {
          await action();
          await reload();
          return true;
        } catch (failure) {
          await reload();
          setPageError(discoveryError(failure));
          return false;
        }
      });
      chains.current.set(providerId, run);
      void run.finally(() =>
        setQueued((held) => {
          const next = new Map(held);
          const count = (next.get(providerId) ?? 1) - 1;
          if (count <= 0) next.delete(providerId);
          else next.set(providerId, count);
          return next;
        }),
      );
      return run;
    },
    [reload],
  );

  const runAction = useCallback(
    async (call: () => Promise<unknown>): Promise<unknown> => {
      setPageError(null);
      try {
        const report = await call();
        await reload();
        return report;
      } catch (failure) {
        await reload();
        const operationId = failedOperationId(failure);
        if (operationId && (await tracker.adopt(operationId))) return undefined;
        setPageError(discoveryError(failure));
        return undefined;
      }
    },
    [reload, tracker],
  );

  const refreshList = useCallback(
    (sourceIds: string[]) => {
      const token = tracker.beginHints(sourceIds);
      void runAction(() => discovery.refreshSourceList(sourceIds)).then((report) => tracker.finishHints(token, report, false));
    },
    [discovery, runAction, tracker],
  );
  const refreshProvider = (provider: Provider) => {
    const ids = model.sources.filter((source) => source.providerId === provider.id).map((source) => source.id);
    const token = tracker.beginHints(ids);
    void runAction(() => discovery.refreshProvider(provider.id)).then((report) => tracker.finishHints(token, report, true));
  };
  const discover = async (provider: Provider, scope: "all" | "directory") => {
    if (scope === "all") {
      void runAction(() => discovery.discoverSources(provider.id));
      return;
    }
    let directory: string | null;
    try {
      directory = await discovery.chooseSourceDirectory();
    } catch (failure) {
      setPageError(discoveryError(failure));
      return;
    }
    if (!directory) return;
    let missing: string | null = null;
    void runAction(() =>
      discovery.discoverSources(provider.id, directory).catch((failure) => {
        missing = missingScanScope(failure, directory);
        if (missing === null) throw failure;
      }),
    ).then(() => missing !== null && setPageError(missing));
  };

  const [removing, setRemoving] = useState<string | null>(null);
  const confirmRemove = () => {
    const sourceId = removing;
    setRemoving(null);
    const source = model.sources.find((entry) => entry.id === sourceId);
    if (!source) return;
    void inChain(source.providerId, () => discovery.removeSource(source.id, true)).then(() => tracker.removeHint(source.id));
  };

  // --- adding ------------------------------------------------------------------------------
  const [retry, setRetry] = useState<AddRetry | null>(null);
  const [adding, setAdding] = useState<{ providerId: string; retry: AddRetry | null; key: number } | null>(null);
  const submitAdd = async (providerId: string, inputs: AddInput[]): Promise<NormalizedAddResult> => {
    let outcome: Parameters<typeof normalizeAddResult>[1] = { ok: false, error: { code: "unknown" } };
    await inChain(providerId, async () => {
      try {
        outcome = { ok: true, value: (await discovery.addSources(providerId, inputs)) as never };
      } catch (failure) {
        outcome = { ok: false, error: failure };
      }
    });
    const normalized = normalizeAddResult(inputs, outcome);
    if (!normalized.valid) {
      setPageError(discoveryError({ code: "unknown" }));
      setRetry(null);
    } else if (normalized.failed.length > 0) {
      setRetry({ providerId, failedInputs: normalized.failed.map((failure) => failure.input), result: normalized });
    } else {
      setRetry(null);
    }
    return normalized;
  };

  // A local folder, added through the provider that lists its sources in this tab. Added alone, its
  // refusal names the folder and the reason (a batch's refusals carry only their code); it stays
  // in the dialog, where the path is mended.
  const [addingLocal, setAddingLocal] = useState<string | null>(null);
  // The source a local folder became: it is brought into view, where a long source above it would
  // otherwise hide it, and announced until the next one.
  const [arrived, setArrived] = useState<{ id: string; shown: boolean } | null>(null);
  const submitLocal = async (providerId: string, path: string): Promise<unknown | null> => {
    let refusal: unknown | null = null;
    await inChain(providerId, async () => {
      try {
        const added = await discovery.addSource(providerId, { path });
        if (typeof added === "string") setArrived({ id: added, shown: false });
      } catch (failure) {
        if (errorCode(failure) !== "cancelled") refusal = failure;
      }
    });
    return refusal;
  };

  // --- decisions on candidates -------------------------------------------------------------
  const decide = useCallback(
    (changes: DecisionChange[]) => {
      if (!tab) return;
      const startedOn = tab.id;
      returnFocus.current = document.activeElement instanceof HTMLElement ? document.activeElement : null;
      void flow.request(changes).then((outcome) => {
        if (outcome.completed.length > 0) changeSelection(startedOn, outcome.completed, false);
      });
    },
    [flow, tab, changeSelection],
  );
  const resolveConflict = useCallback(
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
      if (tab) changeSelection(tab.id, [item.id], false);
      flow.presentationResolved(item.id);
      const source = [...displayById.values()].find((entry) => entry.items.some((candidate) => candidate.id === item.id));
      requestAnimationFrame(() => {
        if (document.activeElement === document.body || document.activeElement === null) {
          elementWithData("sourceDisclosure", source?.id ?? "")?.focus();
        }
      });
    },
    [discovery, reload, flow, tab, changeSelection, displayById],
  );

  // --- repository dialogs ------------------------------------------------------------------
  const [repositoryDialog, setRepositoryDialog] = useState<RepositoryDialogRequest | null>(null);
  const openExternal = (call: () => Promise<unknown>) => {
    setPageError(null);
    call().catch((failure) => setPageError(discoveryError(failure)));
  };

  // --- deep links --------------------------------------------------------------------------
  const hash = useHash();
  const link = useMemo(() => readDeepLink(hash), [hash]);
  const followed = useRef<string | null>(null);
  const focused = useRef<string | null>(null);
  const linkedSource = link?.candidate
    ? displaySources.find((source) => source.items.some((item) => item.id === link.candidate))
    : undefined;
  const linkedItem = linkedSource?.items.find((item) => item.id === link?.candidate);
  useEffect(() => {
    if (!link || followed.current === hash || tabs.length === 0) return;
    if (link.candidate && !linkedItem) return;
    followed.current = hash;
    const wanted = linkedSource ? (providerMap.get(linkedSource.providerId)?.id ?? linkedSource.providerId) : "agent-filesystem";
    setChosenTab(tabs.some((entry) => entry.id === wanted) ? wanted : (tabs[0]?.id ?? null));
    const text = linkedItem?.name ?? "";
    setSearch(text);
    setExpansion((held) => withoutSearchChoices(held, text));
  }, [hash, link, linkedItem, linkedSource, tabs, providerMap]);
  useEffect(() => {
    if (!link?.candidate || !linkedItem || focused.current === hash || followed.current !== hash) return;
    if (search !== linkedItem.name) return;
    focused.current = hash;
    requestAnimationFrame(() => {
      const row = elementWithData("candidateId", link.candidate!);
      row?.scrollIntoView?.({ block: "nearest" });
      row?.focus({ preventScroll: true });
    });
  });
  const linkMissing = link?.candidate !== undefined && providers.length > 0 && !linkedItem;

  // --- scroll offset per tab ---------------------------------------------------------------
  const panel = useRef<HTMLDivElement>(null);
  const offsets = useRef(new Map<string, number>());
  useLayoutEffect(() => {
    if (panel.current && tab) panel.current.scrollTop = offsets.current.get(tab.id) ?? 0;
  }, [tab?.id]);
  const selectTab = (id: string) => {
    translation.openEditor(null);
    if (tab && panel.current) offsets.current.set(tab.id, panel.current.scrollTop);
    setChosenTab(id);
  };

  // --- the page model the rows read --------------------------------------------------------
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
    select: (ids, selected) => tab && changeSelection(tab.id, ids.filter((id) => knownItems.has(id)), selected),
    decide: (item, decision) => decide([{ itemId: item.id, decision }]),
    refreshSource: (source) => refreshList(source.members.map((member) => member.id)),
    cancel: (providerId) => tracker.cancel(providerId),
    askRemove: (sourceId) => setRemoving(sourceId),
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
    sourceShown: (sourceId) => setArrived((held) => (held?.id === sourceId ? { ...held, shown: true } : held)),
  };
  const arrivedSource = arrived ? model.sources.find((source) => source.id === arrived.id) : undefined;

  // --- what the tab shows ------------------------------------------------------------------
  const tabId = tab?.id;
  // Kept while the search, tab and providers stay, so that the list and its rows are not rebuilt.
  const listed = useMemo(() => {
    if (tabId === undefined) return [];
    return searched.filter((source) => {
      const provider = providerMap.get(source.providerId);
      return (provider ? tabOf(provider) : source.providerId) === tabId;
    });
  }, [searched, tabId, providerMap]);
  const tabName = providerName(tab);
  const emptyText = !tab
    ? null
    : search.trim() !== ""
      ? t("discovery.noResults")
      : tab.discoveryMode === "enumerated"
        ? t(tab.discoveryScopes.length > 0 ? "discovery.emptyEnumerated" : "discovery.emptyScannable", { provider: tabName })
        : t("discovery.emptyConfigured", { provider: tabName });

  // A tab of agents' folders that lists no source yet scans once by itself when first shown: the
  // folders hold skills before any refresh has made them sources, and an empty tab would say none.
  const firstScans = useRef(new Set<string>());
  const tabHasSources = tab !== undefined && model.sources.some((source) => tabMembers.some((provider) => provider.id === source.providerId));
  useEffect(() => {
    if (!tab || model === emptyModel || tabUnavailable || pageBusy || tabEntry?.state === "running") return;
    if (tab.discoveryMode !== "enumerated" || tab.discoveryScopes.length > 0 || tabHasSources) return;
    if (firstScans.current.has(tab.id)) return;
    firstScans.current.add(tab.id);
    refreshProvider(tab);
    // Once per tab and page: refreshProvider is made anew with every render.
  }, [tab, model, tabUnavailable, pageBusy, tabEntry, tabHasSources]);

  const progressText = (() => {
    const progress = flowState.progress;
    if (!progress) return null;
    const failedName = progress.failed
      ? (displaySources.flatMap((source) => source.items).find((item) => item.id === progress.failed)?.name ?? progress.failed)
      : "";
    return t("discovery.batchResult", {
      completed: progress.completed.length,
      failed: failedName,
      notStarted: progress.notStarted.length,
    });
  })();
  const wording = {
    providerName: (id: string) => providerName(providerMap.get(id), id),
    sourceName: (id: string) => {
      const found = model.sources.find((source) => source.id === id);
      return found ? sourceDisplayName(found) : id;
    },
    memberVersions: (id: string) => hasCapability(providerMap.get(id), "member_versions"),
  };
  const retryHere = retry && operationProvider && retry.providerId === operationProvider.id && retry.result.valid ? retry : null;
  const feedback = tab
    ? chooseFeedback({
        ...(tabEntry ? { entry: tabEntry } : {}),
        operationText: tabEntry ? operationMessage(tabEntry, wording) : null,
        pageError: pageError ?? loadError,
        storageIssueCount: model.storageIssues.length,
        cancelError: operationProvider ? (trackerState.cancelErrors.get(operationProvider.id) ?? null) : null,
        unavailableText:
          tabUnavailable && !lacksGit(tab) ? discoveryError({ code: tab.availability.code ?? "provider_unavailable" }) : null,
        addBatch:
          retryHere && retryHere.result.valid
            ? {
                succeeded: retryHere.result.succeeded.length,
                failed: retryHere.result.failed.length,
                firstReason: retryHere.result.failed[0] ? discoveryError(retryHere.result.failed[0].error) : null,
              }
            : null,
        decisionBatchText: progressText,
        addedCount: flowState.addedCount,
      })
    : null;

  const selectedIds = [...selection].filter((id) => knownItems.has(id)).sort();
  const itemById = useMemo(
    () => new Map(displaySources.flatMap((source) => source.items.map((item) => [item.id, item] as const))),
    [displaySources],
  );
  const selectedItems = selectedIds.map((id) => itemById.get(id)!).filter(Boolean);
  const needsUnavailable = selectedIds.some((id) => {
    const source = displaySources.find((entry) => entry.items.some((item) => item.id === id));
    const item = source?.items.find((entry) => entry.id === id);
    const provider = providerMap.get(item?.originSourceId ? (model.sources.find((s) => s.id === item.originSourceId)?.providerId ?? "") : "");
    return item?.decision !== "managed" && isUnavailable(provider);
  });

  const addProvider = adding ? providerMap.get(adding.providerId) : undefined;
  const addEntry = adding ? trackerState.entries.get(adding.providerId) : undefined;

  return (
    <AgentChoiceContext.Provider value={agentChoice}>
    <DiscoverPageContext.Provider value={pageModel}>
      <main className="page-canvas discovery-page" aria-busy={pageBusy || tabBusy}>
        <PageHeader title={t("discovery.title")} description={t("discovery.subtitle")} />
        {linkMissing && (
          <p className="discovery-link-status" role="status">
            {t("discovery.linkedCandidateMissing")}
          </p>
        )}
        <section className="source-browser" aria-label={t("discovery.sources")}>
          <PageTabs
            className="source-tabs"
            ariaLabel={t("discovery.sources")}
            activeId={tab?.id ?? ""}
            onSelect={selectTab}
            tabs={tabs.map((provider) => {
              const count = displaySources.filter((source) => inTab(source, provider.id)).length;
              const name = providerName(provider);
              return {
                id: provider.id,
                label: name,
                icon: provider.presentation.icon === "github" ? <GitHubMark size={16} /> : undefined,
                tabId: `source-tab-${provider.id}`,
                panelId: `source-panel-${provider.id}`,
                ariaLabel: t("discovery.sourceTab", { name, count }),
              };
            })}
          />
          {tab && (
            <div
              className="source-workspace"
              role="tabpanel"
              id={`source-panel-${tab.id}`}
              aria-labelledby={`source-tab-${tab.id}`}
            >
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
              <div className="source-command-bar">
                <ProviderTools
                  provider={tab}
                  disabled={pageBusy || tabBusy || tabUnavailable}
                  entry={tabEntry}
                  cancelPending={
                    tabEntry?.cancelRequested === true || (operationProvider ? trackerState.cancelsInFlight.has(operationProvider.id) : false)
                  }
                  hasSources={model.sources.some((source) => tabMembers.some((provider) => provider.id === source.providerId))}
                  onRefreshAll={() => {
                    if (tab.presentation.refreshAllSources) {
                      refreshList(
                        model.sources
                          .filter((source) => tabMembers.some((provider) => provider.id === source.providerId))
                          .map((source) => source.id),
                      );
                    } else refreshProvider(tab);
                  }}
                  onAdd={() => setAdding({ providerId: tab.id, retry: null, key: Date.now() })}
                  onAddLocalFolder={localFolderProvider ? () => setAddingLocal(localFolderProvider.id) : undefined}
                  onDiscover={(scope) => void discover(tab, scope)}
                  onCancel={() => operationProvider && tracker.cancel(operationProvider.id)}
                />
                <div className="source-feedback-slot">
                  {arrivedSource && (
                    <p className="refresh-message source-arrived" role="status">
                      <span>{t("discovery.sourceArrived", { name: sourceDisplayName(arrivedSource) })}</span>
                    </p>
                  )}
                  {feedback && (
                    <p
                      className={feedback.isError ? "refresh-message is-error" : "refresh-message"}
                      role={feedback.isError ? "alert" : "status"}
                      title={feedback.text}
                    >
                      <span>{feedback.text}</span>
                      {feedback.kind === "add-batch" && retryHere && (
                        <button
                          type="button"
                          className="link-button"
                          onClick={() => {
                            setAdding({ providerId: retryHere.providerId, retry: retryHere, key: Date.now() });
                            setRetry(null);
                          }}
                        >
                          {t("discovery.retryFailedSources")}
                        </button>
                      )}
                      {feedback.kind === "added" && <a href="#skills">{t("discovery.openSkills")}</a>}
                      {feedback.dismissable && operationProvider && (
                        <button
                          type="button"
                          className="icon-button"
                          aria-label={t("discovery.dismissRefresh")}
                          onClick={() => tracker.dismiss(operationProvider.id)}
                        >
                          <X {...iconDefaults} size={14} />
                        </button>
                      )}
                    </p>
                  )}
                </div>
              </div>
              <div className="source-panel" ref={panel}>
                <SourcePanelContext value={panel}>
                  <SourceList panel={panel} listed={listed} emptyText={emptyText} />
                </SourcePanelContext>
              </div>
              {selectedIds.length > 0 && (
                <div className="batch-actions" role="toolbar" aria-label={t("discovery.batchActions")}>
                  <span className="batch-count">{t("discovery.selected", { count: selectedIds.length })}</span>
                  <button type="button" className="button secondary" onClick={() => setSelections((held) => new Map(held).set(tab.id, new Set()))}>
                    {t("discovery.clear")}
                  </button>
                  {needsUnavailable && <span className="batch-unavailable">{t("discovery.batchUnavailable")}</span>}
                  <TranslationBatchControls
                    selectedItems={selectedItems}
                    disabled={pageBusy || tabBusy || needsUnavailable}
                  />
                  <span className="batch-spacer" />
                  <button
                    type="button"
                    className="button primary"
                    disabled={pageBusy || tabBusy || needsUnavailable}
                    onClick={() => decide(selectedIds.map((itemId) => ({ itemId, decision: "managed" })))}
                  >
                    {t("discovery.addSkills")}
                  </button>
                  <button
                    type="button"
                    className="button secondary"
                    disabled={pageBusy || tabBusy}
                    onClick={() => decide(selectedIds.map((itemId) => ({ itemId, decision: "ignored" })))}
                  >
                    {t("discovery.ignore")}
                  </button>
                </div>
              )}
            </div>
          )}
        </section>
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
            returnFocus={returnFocus.current}
            onCancel={() => flow.cancelDialog()}
            onConfirm={() => void flow.confirmDialog()}
          />
        )}
        {adding && addProvider?.addForm && (
          <AddSourceDialog
            key={adding.key}
            providerName={providerName(addProvider)}
            language={language}
            fields={addProvider.addForm.fields}
            retry={adding.retry}
            operation={{
              running: addEntry?.state === "running" && addEntry.kind === "add_source",
              cancellable: addEntry?.state === "running" && addEntry.cancellable && !addEntry.cancelRequested,
              cancelPending: addEntry?.cancelRequested === true || trackerState.cancelsInFlight.has(adding.providerId),
              cancelError: trackerState.cancelErrors.get(adding.providerId) ?? null,
            }}
            onSubmit={(inputs) => submitAdd(adding.providerId, inputs)}
            onCancelOperation={() => tracker.cancel(adding.providerId)}
            onClose={() => setAdding(null)}
          />
        )}
        {addingLocal && (
          <LocalFolderDialog
            onSubmit={(path) => submitLocal(addingLocal, path)}
            onChoose={(title) => discovery.chooseSourceDirectory(title)}
            onClose={() => setAddingLocal(null)}
          />
        )}
        <ConfirmationCard
          open={removing !== null}
          title={t("discovery.removeTitle")}
          message={t("discovery.removeConfirm")}
          cancelLabel={t("discovery.cancel")}
          confirmLabel={t("discovery.removeConfirmAction")}
          onCancel={() => setRemoving(null)}
          onConfirm={confirmRemove}
        />
        {repositoryDialog && (
          <RepositoryDialogs
            request={repositoryDialog}
            provider={providerMap.get(repositoryDialog.source.providerId)}
            overlay={model.sourceDescriptions.find((entry) => isRecord(entry) && entry.itemId === repositoryDialog.source.members[0]?.id)}
            onReload={reload}
            onClose={() => setRepositoryDialog(null)}
          />
        )}
      </main>
    </DiscoverPageContext.Provider>
    </AgentChoiceContext.Provider>
  );
}

function GitNotice({ name }: { name: string }) {
  const { t } = useTranslation();
  const heading = t("gitPrerequisite.sourceUnavailable", { name });
  return (
    <section className="source-dependency-notice" role="status" aria-label={heading}>
      <StatusMark tone="warning" />
      <div>
        <h2>{heading}</h2>
        <p>{t("gitPrerequisite.sourceDependency")}</p>
        <p>{t("gitPrerequisite.sourceRetained")}</p>
      </div>
      <ContributionButton contributionId="git-install">{t("gitPrerequisite.installGit")}</ContributionButton>
    </section>
  );
}

interface ToolsProps {
  provider: Provider;
  disabled: boolean;
  entry: ReturnType<OperationTracker["getState"]>["entries"] extends ReadonlyMap<string, infer E> ? E | undefined : never;
  cancelPending: boolean;
  hasSources: boolean;
  onRefreshAll: () => void;
  onAdd: () => void;
  /** Offered when a provider of the tab adds local folders by their path. */
  onAddLocalFolder?: () => void;
  onDiscover: (scope: "all" | "directory") => void;
  onCancel: () => void;
}

function ProviderTools({ provider, disabled, entry, cancelPending, hasSources, onRefreshAll, onAdd, onAddLocalFolder, onDiscover, onCancel }: ToolsProps) {
  const { t } = useTranslation();
  const presentation = provider.presentation;
  const running = entry?.state === "running";
  const tools: { key: string; icon: React.ReactNode; label: string; description: string; onClick: () => void; disabled: boolean; spinning?: boolean }[] = [];
  const cancelLabel = (otherwise: string) =>
    cancelPending ? t("discovery.cancelling") : entry?.cancellable ? otherwise : null;

  if (provider.refreshScopes.includes("provider") || presentation.refreshAllSources === true) {
    const label = labelOf(presentation.refreshAllLabelKey, "discovery.refreshAll");
    const description = t(
      provider.discoveryScopes.length > 0 || provider.addForm ? "discovery.refreshSourcesHelp" : "discovery.scanLocalHelp",
    );
    const mine = running && entry!.kind === "refresh_sources" && entry!.targets.includes(entry!.sourceScope?.providerId ?? "");
    if (mine) {
      const text = cancelLabel(t("discovery.cancelRefresh")) ?? t("discovery.refreshState.running");
      tools.push({
        key: "refresh",
        icon: <LoaderCircle {...iconDefaults} size={16} className="spin" />,
        label: text,
        description,
        onClick: onCancel,
        disabled: cancelPending || !entry!.cancellable,
        spinning: true,
      });
    } else {
      tools.push({
        key: "refresh",
        icon: <RefreshCw {...iconDefaults} size={16} />,
        label,
        description,
        onClick: onRefreshAll,
        disabled: disabled || (presentation.refreshAllSources === true && !hasSources),
      });
    }
  }
  if (provider.addForm) {
    const label = presentation.addLabelKey
      ? translate(presentation.addLabelKey)
      : t("discovery.addFromProvider", { provider: providerName(provider) });
    const description = labelOf(presentation.addDescriptionKey, "discovery.addSourceHelp");
    if (running && entry!.kind === "add_source") {
      const text = cancelLabel(t("discovery.cancel")) ?? t("discovery.addingSources");
      tools.push({
        key: "add",
        icon: <LoaderCircle {...iconDefaults} size={16} className="spin" />,
        label: text,
        description,
        onClick: onCancel,
        disabled: cancelPending || !entry!.cancellable,
        spinning: true,
      });
    } else {
      tools.push({ key: "add", icon: <Plus {...iconDefaults} size={16} />, label, description, onClick: onAdd, disabled });
    }
  }
  if (onAddLocalFolder) {
    tools.push({
      key: "local-folder",
      icon: <FolderPlus {...iconDefaults} size={16} />,
      label: t("localFolder.add"),
      description: t("localFolder.addHelp"),
      onClick: onAddLocalFolder,
      disabled,
    });
  }
  if (provider.discoveryScopes.includes("directory")) {
    tools.push({
      key: "directory",
      icon: <FolderSearch {...iconDefaults} size={16} />,
      label: labelOf(presentation.discoverDirectoryLabelKey, "discovery.addSpecifiedDirectory"),
      description: t("discovery.addSpecifiedDirectoryHelp"),
      onClick: () => onDiscover("directory"),
      disabled,
    });
  }
  if (provider.discoveryScopes.includes("all")) {
    tools.push({
      key: "all",
      icon: <History {...iconDefaults} size={16} />,
      label: labelOf(presentation.discoverAllLabelKey, "discovery.scanHistoricalProjects"),
      description: t("discovery.scanHistoricalProjectsHelp"),
      onClick: () => onDiscover("all"),
      disabled,
    });
  }
  if (tools.length === 0) return null;
  return (
    <div className="source-tools" role="group" aria-label={t("discovery.sourceActions")}>
      {tools.map((tool, index) => (
        <button
          key={tool.key}
          type="button"
          className={index === 0 ? "button primary source-tool is-primary" : "button secondary source-tool"}
          title={`${tool.label} — ${tool.description}`}
          aria-description={tool.description}
          disabled={tool.disabled}
          onClick={tool.onClick}
        >
          {tool.icon}
          <span className="source-tool-label">{tool.label}</span>
        </button>
      ))}
    </div>
  );
}
