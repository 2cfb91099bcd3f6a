// The Skills page: every library skill against every detected agent, switched per agent or for all
// through resumable requests; built-ins, storage recovery, the dependency context of a subagent and
// the detail view of one skill.
import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { useTranslation } from "react-i18next";
import { inAgentOrder } from "../../i18n/agents";
import {
  ContentSurface,
  PageHeader,
  PageQueryStatus,
  PageSearchField,
  StatusMark,
  usePageQuery,
  type SearchInputHandle,
} from "../../components";
import { errorCode } from "../../bridge/failure";
import { messages } from "../../i18n/messages";
import { addBundle, hasText, translate } from "../../i18n/store";
import { useContributions } from "../../shell/contributions";
import { usePageApis } from "../../shell/pageApis";
import { navigateTo } from "../../shell/routes";
import { BuiltInSections } from "./BuiltInSections";
import { CombinationRunner } from "./combinationRunner";
import { PendingNotices } from "./PendingNotices";
import { createRequestStore, targetKey } from "./requestStore";
import { SkillDetailView } from "./SkillDetailView";
import type { SourceCheckPolling } from "./detailModel";
import { SkillMatrix, type MatrixContext } from "./SkillMatrix";
import { agentNameTexts, skillsTexts } from "./skills.texts";
import {
  contextKey,
  readSkillsRoute,
  readSnapshot,
  routeWithoutView,
  shareUnchanged,
  visibleSkills,
  type BuiltInSkill,
  type SkillsRoute,
  type SkillsSnapshot,
} from "./skillsModel";
import "./skills.css";

addBundle(skillsTexts);
addBundle(agentNameTexts);

interface Selection {
  centerId: string;
  returnFocus: HTMLElement | null;
  scroll: number;
}

/** The latest Skills route; other routes leave the page's parameters as they were. */
function useSkillsRoute(): SkillsRoute {
  const [route, setRoute] = useState<SkillsRoute>(() => readSkillsRoute(window.location.hash) ?? { view: null, context: null });
  useEffect(() => {
    const onChange = () => {
      const next = readSkillsRoute(window.location.hash);
      if (next) setRoute(next);
    };
    window.addEventListener("hashchange", onChange);
    return () => window.removeEventListener("hashchange", onChange);
  }, []);
  return route;
}

const afterFrame = (action: () => void) => requestAnimationFrame(() => action());

/** `sourceCheckPolling` shortens how a source check is followed (tests). */
export default function SkillsPage({ sourceCheckPolling }: { sourceCheckPolling?: SourceCheckPolling } = {}) {
  const { t, i18n } = useTranslation();
  const language = i18n.language;
  const skills = usePageApis().skills;
  const { completed } = useContributions();

  const latest = useRef<SkillsSnapshot | undefined>(undefined);
  const query = usePageQuery<SkillsSnapshot>({
    query: async () => shareUnchanged(latest.current, readSnapshot(await skills.getSnapshot())),
    subscribe: (invalidate) => skills.subscribe(() => invalidate()),
    errorCode: (failure) => errorCode(failure),
    reloadToken: completed,
  });
  const { refresh } = query;
  const snapshot = query.snapshot;
  latest.current = snapshot;

  // --- requests and the runner ---------------------------------------------------------------
  const [store] = useState(() => createRequestStore(skills));
  const storeState = useSyncExternalStore(store.subscribe, store.snapshot);
  const runner = useMemo(
    () =>
      new CombinationRunner({
        store,
        reveal: skills.reveal,
        reload: () => refresh(),
        currentRow: (centerId) => latest.current?.skills.find((row) => row.id === centerId),
        errorText: messages.skills,
        occupiedText: (names) => translate("skills.occupiedAgents", { names }),
      }),
    // One runner for the page's life: its running operations outlive a change of language.
    [store, skills, refresh],
  );
  const runnerState = useSyncExternalStore(runner.subscribe, runner.getState);
  useEffect(() => {
    if (store.snapshot().requests.size === 0) return;
    void store.checkAll().then(() => refresh());
  }, [store, refresh]);

  const reloadOrFail = useCallback(async () => {
    if (!(await refresh())) throw Object.assign(new Error("refresh failed"), { code: "unknown" });
  }, [refresh]);
  const matrixContext: MatrixContext = {
    runner,
    runnerState,
    store,
    storeState,
    conflictCommands: skills,
    reloadOrFail,
  };

  // --- route, search and the dependency context ----------------------------------------------
  const route = useSkillsRoute();
  const dependency = route.context;
  const [search, setSearch] = useState({ text: "", context: "" });
  const shownSearch = search.context === contextKey(dependency) ? search.text : "";
  const searchField = useRef<SearchInputHandle>(null);
  const focusSearch = () => {
    try {
      searchField.current?.input().focus({ preventScroll: true });
    } catch {
      // the field is not shown yet
    }
  };

  // --- derived rows ------------------------------------------------------------------------
  const builtIns = useMemo(() => snapshot?.builtIns ?? [], [snapshot]);
  const builtInsByCenter = useMemo(() => {
    const map = new Map<string, BuiltInSkill>();
    for (const builtIn of builtIns) if (builtIn.centerId) map.set(builtIn.centerId, builtIn);
    return map;
  }, [builtIns]);
  const skillsById = useMemo(() => new Map((snapshot?.skills ?? []).map((row) => [row.id, row])), [snapshot]);
  const rows = useMemo(
    () =>
      visibleSkills(snapshot?.skills ?? [], builtInsByCenter, dependency, shownSearch, language).map((row) =>
        runner.pin(row),
      ),
    // pinning reads the runner's running operations
    [snapshot, builtInsByCenter, dependency, shownSearch, language, runner, runnerState.running],
  );
  const anyHidden = builtIns.some((builtIn) => builtIn.hidden);

  // --- built-ins ---------------------------------------------------------------------------
  const [builtInBusy, setBuiltInBusy] = useState<string | null>(null);
  const [builtInError, setBuiltInError] = useState<string | null>(null);
  const builtInRunning = useRef(false);
  const hiddenToggle = useRef<HTMLButtonElement>(null);
  const builtInOperation = async (builtIn: BuiltInSkill, action: () => Promise<unknown>) => {
    if (builtInRunning.current) return false;
    builtInRunning.current = true;
    setBuiltInBusy(builtIn.id);
    setBuiltInError(null);
    let succeeded = true;
    try {
      await action();
    } catch (failure) {
      succeeded = false;
      setBuiltInError(errorCode(failure));
    }
    await refresh();
    builtInRunning.current = false;
    setBuiltInBusy(null);
    return succeeded;
  };
  const ingest = (builtIn: BuiltInSkill) =>
    void builtInOperation(builtIn, () => skills.resolveConflict(builtIn.itemId, "use_current"));
  const setHidden = async (builtIn: BuiltInSkill, hidden: boolean, pressed: HTMLElement) => {
    if (builtInRunning.current) return;
    await builtInOperation(builtIn, () => skills.setBuiltInHidden(builtIn.id, hidden));
    // The refreshed page may render a frame or two after the answer: look again until the place shows.
    const restoredPlace = () => {
      const nameButton = builtIn.centerId
        ? [...document.querySelectorAll<HTMLElement>(".skill-matrix-row[data-skill-id]")]
            .find((row) => row.dataset.skillId === builtIn.centerId)
            ?.querySelector<HTMLElement>(".skill-name-button")
        : undefined;
      const card = [...document.querySelectorAll<HTMLElement>(".hidden-built-in-card")].find(
        (element) => element.dataset.builtInId === builtIn.id,
      );
      return nameButton ?? card?.querySelector<HTMLElement>(".built-in-hide");
    };
    const place = (framesLeft: number) => {
      const now = document.activeElement;
      if (now !== pressed && now !== document.body && now !== null) return;
      const target = hidden ? hiddenToggle.current : restoredPlace();
      if (target) target.focus();
      else if (framesLeft > 1) afterFrame(() => place(framesLeft - 1));
    };
    afterFrame(() => place(10));
  };
  const builtInErrorText = (code: string) =>
    hasText(`skills.errors.${code}`) ? translate(`skills.errors.${code}`) : code;

  // --- storage recovery --------------------------------------------------------------------
  const [recovering, setRecovering] = useState(false);
  const [recoveryError, setRecoveryError] = useState<string | null>(null);
  const recover = async () => {
    setRecovering(true);
    setRecoveryError(null);
    try {
      await skills.recover();
    } catch (failure) {
      setRecoveryError(errorCode(failure));
    }
    await refresh();
    setRecovering(false);
    focusSearch();
  };
  const loading = recovering || query.phase === "initial-loading" || query.phase === "refreshing";
  const phase = recoveryError ? (snapshot ? "refresh-error" : "initial-error") : query.phase;
  const shownError = recoveryError ?? query.error;

  // --- the detail view ---------------------------------------------------------------------
  const [selection, setSelection] = useState<Selection | null>(null);
  const openDetail = (centerId: string, element: HTMLElement | null) => {
    setSelection({ centerId, returnFocus: element, scroll: window.scrollY });
    window.scrollTo({ top: 0 });
  };
  const routeTurn = useRef(0);
  useEffect(() => {
    const turn = ++routeTurn.current;
    queueMicrotask(() => {
      if (turn !== routeTurn.current) return;
      if (route.view) setSelection({ centerId: route.view, returnFocus: null, scroll: window.scrollY });
      else if (route.context) setSelection(null);
    });
  }, [route]);
  const closeDetail = (forget = false) => {
    const closing = selection && forget ? { ...selection, returnFocus: null } : selection;
    const next = routeWithoutView(window.location.hash);
    if (next !== null) navigateTo(next);
    setSelection(null);
    afterFrame(() => {
      const target = closing?.returnFocus;
      if (target && document.contains(target)) target.focus({ preventScroll: true });
      else focusSearch();
      if (closing) window.scrollTo({ top: closing.scroll });
    });
  };
  const afterRemoval = () => {
    closeDetail(true);
    void refresh();
  };

  // --- layout ------------------------------------------------------------------------------
  const agents = useMemo(() => inAgentOrder(snapshot?.agents ?? [], (agent) => agent.id), [snapshot]);
  const visibleIds = new Set(rows.map((row) => row.id));
  const agentIds = new Set(agents.map((agent) => agent.id));
  const pendingRequests = [...storeState.requests.values()];
  const pageNotices = pendingRequests.filter((request) => {
    if (agents.length === 0 || !visibleIds.has(request.centerId)) return true;
    const key = targetKey(request.target);
    return request.target.kind === "agent" && !agentIds.has(key);
  });
  const dependencyAgent = dependency?.agentId
    ? (agents.find((agent) => agent.id === dependency.agentId)?.displayName ?? dependency.agentId)
    : "";
  const issues = snapshot?.storageIssues ?? [];
  // Agents whose extension is not active: the skills linked for them are frozen until it is again.
  const frozenAgents = (snapshot?.leftOutAgents ?? []).filter((left) => left.code === "agent_extension_inactive");
  const cleanupOnly = issues.length > 0 && issues.every((issue) => issue.state === "completed");
  const emptyLibrary = snapshot !== undefined && snapshot.total === 0 && builtIns.length === 0;

  return (
    <main className="page-canvas skills-page">
      <div className="skills-library-view" hidden={selection !== null}>
        <PageHeader
          title={t("skills.title")}
          description={t("skills.subtitle")}
          trailing={snapshot ? <span className="page-header-count">{t("skills.count", { count: snapshot.total })}</span> : undefined}
        />
        <PageQueryStatus
          phase={phase}
          error={shownError}
          errorMessage={shownError ? messages.skills(shownError) : undefined}
          labels={{
            loading: t("skills.loading"),
            refreshing: t("skills.refreshing"),
            slow: t("skills.slowRefresh"),
            retry: t("skills.retry"),
          }}
          onRetry={() => void refresh()}
        />
        {snapshot && (
          <section className="skills-library" aria-labelledby="skills-library-heading">
            <h2 id="skills-library-heading" className="visually-hidden">
              {t("skills.library")}
            </h2>
            <p className="visually-hidden">{t("skills.libraryHelp")}</p>
            {dependency && (
              <div className="skills-dependency-banner" role="status">
                <span>{t("skills.dependencyContext", { names: dependency.names.join(", "), agent: dependencyAgent })}</span>
                <a href={dependency.fromSubagent ? `#subagents?view=${encodeURIComponent(dependency.fromSubagent)}` : "#subagents"}>
                  {t("skills.returnSubagent")}
                </a>
                <a href="#skills">{t("skills.showAll")}</a>
              </div>
            )}
            <PageSearchField
              label={t("skills.search")}
              placeholder={t("skills.search")}
              value={shownSearch}
              onChange={(text) => setSearch({ text, context: contextKey(dependency) })}
              inputRef={searchField}
            />
            {storeState.storageError && (
              <p className="skills-alert" role="alert">
                {t("skills.errors.application_request_storage_failed")}
              </p>
            )}
            {builtInError && (
              <p className="skills-alert" role="alert">
                {builtInErrorText(builtInError)}
              </p>
            )}
            {issues.length > 0 && (
              <div className="skills-storage-notice" data-cleanup-only={cleanupOnly} role="status">
                <StatusMark tone="warning" />
                <span>
                  {cleanupOnly
                    ? t("skills.cleanupIssues", { count: issues.length })
                    : t("skills.storageIssues", { count: issues.length })}
                </span>
                <button type="button" className="button secondary" disabled={loading} onClick={() => void recover()}>
                  {t(cleanupOnly ? "skills.cleanupState" : "skills.recoverState")}
                </button>
              </div>
            )}
            {frozenAgents.length > 0 && (
              <div className="skills-storage-notice skills-frozen-agents" role="status">
                <StatusMark tone="warning" />
                <span>{t("skills.frozenAgents", { count: frozenAgents.length })}</span>
                <ul>
                  {frozenAgents.map((left) => (
                    <li key={left.agent.id}>
                      <strong>{left.agent.displayName || left.agent.id}</strong>: {left.message}
                    </li>
                  ))}
                </ul>
              </div>
            )}
            <h2 className="skills-section-heading">
              {t("skills.skillColumn")}
              {anyHidden && <span className="skills-visible-count">{t("skills.visibleCount", { count: rows.length })}</span>}
            </h2>
            {emptyLibrary ? (
              <ContentSurface className="skills-empty">
                <p>{t("skills.empty")}</p>
                <a className="button primary" href="#discover">
                  {t("skills.openDiscover")}
                </a>
              </ContentSurface>
            ) : (
              <>
                <SkillMatrix
                  {...matrixContext}
                  agents={agents}
                  rows={rows}
                  builtInsByCenter={builtInsByCenter}
                  language={language}
                  loading={loading}
                  dependencyAgentId={dependency?.agentId ?? null}
                  searching={shownSearch.trim() !== ""}
                  anyHidden={anyHidden}
                  builtInBusy={builtInBusy !== null}
                  onOpenDetail={openDetail}
                  onHideBuiltIn={(builtIn, element) => void setHidden(builtIn, true, element)}
                />
                {agents.length === 0 && (
                  <p className="skills-no-agents" role="status">
                    {t("skills.noDetectedAgents")}
                  </p>
                )}
              </>
            )}
            <PendingNotices context={matrixContext} requests={pageNotices} snapshot={snapshot} />
            {agents.length > 0 && rows.length > 0 && <p className="kestrum-help">{t("skills.masterHelp")}</p>}
            <BuiltInSections
              builtIns={builtIns}
              skillsById={skillsById}
              search={shownSearch}
              language={language}
              busy={builtInBusy !== null}
              hiddenToggleRef={hiddenToggle}
              onIngest={ingest}
              onSetHidden={(builtIn, hidden, element) => void setHidden(builtIn, hidden, element)}
              onResolveConflict={openDetail}
            />
          </section>
        )}
      </div>
      {selection && (
        <SkillDetailView
          key={selection.centerId}
          centerId={selection.centerId}
          commands={skills}
          context={matrixContext}
          snapshot={snapshot}
          pendingRequests={pendingRequests.filter((request) => request.centerId === selection.centerId)}
          onClose={() => closeDetail()}
          onChanged={() => refresh()}
          onRemoved={afterRemoval}
          {...(sourceCheckPolling ? { sourceCheckPolling } : {})}
        />
      )}
    </main>
  );
}
