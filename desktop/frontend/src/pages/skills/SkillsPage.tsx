// The Skills page: every library skill against every detected agent, switched per agent or for all
// through resumable requests; built-ins, storage recovery, the dependency context of a subagent and
// the detail view of one skill.
import { useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { inAgentOrder } from "../../i18n/agents";
import {
  ContentSurface,
  PageHeader,
  PageQueryStatus,
  PageSearchField,
  usePageQuery,
  type SearchInputHandle,
} from "../../components";
import { errorCode } from "../../bridge/failure";
import { messages, withDetail } from "../../i18n/messages";
import { addBundle } from "../../i18n/store";
import { useContributions } from "../../shell/contributions";
import { usePageApis } from "../../shell/pageApis";
import { BuiltInSections } from "./BuiltInSections";
import type { SourceCheckPolling } from "./detailModel";
import { LibraryNotices } from "./LibraryNotices";
import { PendingNotices } from "./PendingNotices";
import { targetKey } from "./requestStore";
import { SkillDetailView } from "./SkillDetailView";
import { SkillMatrix } from "./SkillMatrix";
import { agentNameTexts, skillsTexts } from "./skills.texts";
import { contextKey, readSnapshot, shareUnchanged, visibleSkills, type BuiltInSkill, type SkillsSnapshot } from "./skillsModel";
import { useBuiltInActions } from "./useBuiltInActions";
import { useCombinationRequests } from "./useCombinationRequests";
import { useDetailSelection } from "./useDetailSelection";
import { useSkillsRoute } from "./useSkillsRoute";
import "./skills.css";

addBundle(skillsTexts);
addBundle(agentNameTexts);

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

  const matrixContext = useCombinationRequests(skills, refresh, latest);

  // --- route, search and the dependency context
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

  // --- derived rows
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
        matrixContext.runner.pin(row),
      ),
    // pinning reads the runner's running operations
    [snapshot, builtInsByCenter, dependency, shownSearch, language, matrixContext.runner, matrixContext.runnerState.running],
  );
  const anyHidden = builtIns.some((builtIn) => builtIn.hidden);

  const { builtInBusy, builtInError, hiddenToggle, ingest, setHidden, builtInErrorText } = useBuiltInActions(skills, refresh);

  // --- storage recovery
  const [recovering, setRecovering] = useState(false);
  // The failure whole: a recovery that could not settle names the change and the path at fault.
  const [recoveryFailure, setRecoveryFailure] = useState<unknown>(null);
  const recoveryError = recoveryFailure === null ? null : errorCode(recoveryFailure);
  const recover = async () => {
    setRecovering(true);
    setRecoveryFailure(null);
    try {
      await skills.recover();
    } catch (failure) {
      setRecoveryFailure(failure);
    }
    await refresh();
    setRecovering(false);
    focusSearch();
  };
  const loading = recovering || query.phase === "initial-loading" || query.phase === "refreshing";
  const phase = recoveryError ? (snapshot ? "refresh-error" : "initial-error") : query.phase;
  const shownError = recoveryError ?? query.error;

  const { selection, openDetail, closeDetail, afterRemoval } = useDetailSelection(route, refresh, focusSearch);

  // --- layout
  const agents = useMemo(() => inAgentOrder(snapshot?.agents ?? [], (agent) => agent.id), [snapshot]);
  const visibleIds = new Set(rows.map((row) => row.id));
  const agentIds = new Set(agents.map((agent) => agent.id));
  const pendingRequests = [...matrixContext.storeState.requests.values()];
  const pageNotices = pendingRequests.filter((request) => {
    if (agents.length === 0 || !visibleIds.has(request.centerId)) return true;
    const key = targetKey(request.target);
    return request.target.kind === "agent" && !agentIds.has(key);
  });
  const dependencyAgent = dependency?.agentId
    ? (agents.find((agent) => agent.id === dependency.agentId)?.displayName ?? dependency.agentId)
    : "";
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
          errorMessage={
            recoveryError ? withDetail(messages.skills(recoveryError), recoveryFailure) : shownError ? messages.skills(shownError) : undefined
          }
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
            <LibraryNotices
              snapshot={snapshot}
              storageError={matrixContext.storeState.storageError}
              builtInError={builtInError}
              builtInErrorText={builtInErrorText}
              loading={loading}
              recover={() => void recover()}
            />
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
