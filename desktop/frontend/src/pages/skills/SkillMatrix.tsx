// The matrix of library skills (rows) against detected agents (columns): per-agent switches, the
// master switch over all agents, notes, errors and "Check and retry" of pending requests.
import { memo, useLayoutEffect, useMemo, useRef, useState, type CSSProperties, type RefObject } from "react";
import { useTranslation } from "react-i18next";
import { AgentMark, ContentSurface, useWindowRows, type RowMeasure } from "../../components";
import { messages } from "../../i18n/messages";
import { translate } from "../../i18n/store";
import { AgentConflictPopover, type ConflictCommands } from "./AgentConflictPopover";
import type { CombinationRunner, RunnerState } from "./combinationRunner";
import { allAgentsKey, combinationKey, type RequestStore, type RequestStoreSnapshot } from "./requestStore";
import {
  agentColumns,
  agentName,
  builtInDescription,
  type AgentApplicationDetail,
  type AgentDescriptor,
  type BuiltInSkill,
  type SkillRow,
} from "./skillsModel";

export interface MatrixContext {
  runner: CombinationRunner;
  runnerState: RunnerState;
  store: RequestStore;
  storeState: RequestStoreSnapshot;
  conflictCommands: ConflictCommands;
  /** The page's refresh, rejecting when it failed. */
  reloadOrFail: () => Promise<unknown>;
}

interface Props extends MatrixContext {
  agents: AgentDescriptor[];
  rows: SkillRow[];
  builtInsByCenter: ReadonlyMap<string, BuiltInSkill>;
  language: string;
  loading: boolean;
  dependencyAgentId: string | null;
  searching: boolean;
  anyHidden: boolean;
  builtInBusy: boolean;
  onOpenDetail: (centerId: string, element: HTMLElement) => void;
  onHideBuiltIn: (builtIn: BuiltInSkill, element: HTMLElement) => void;
}

/** Measures the agent grid of the header: how many agent columns fit its width. */
function useAgentColumns(grid: RefObject<HTMLElement | null>, agentCount: number, loading: boolean): number {
  const [columns, setColumns] = useState(Math.max(1, agentCount));
  useLayoutEffect(() => {
    const element = grid.current;
    if (!element) {
      setColumns(Math.max(1, agentCount));
      return undefined;
    }
    const measure = () => setColumns(agentColumns(element.getBoundingClientRect().width, agentCount));
    measure();
    if (typeof ResizeObserver === "undefined") return undefined;
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    return () => observer.disconnect();
  }, [grid, agentCount, loading]);
  return columns;
}

/** The shown error of a combination: the runner's, else the text of the request store's code. */
export function combinationError(context: MatrixContext, centerId: string, agentKey: string): string | undefined {
  const key = combinationKey(centerId, agentKey);
  const own = context.runnerState.errors.get(key);
  if (own !== undefined) return own;
  const code = context.storeState.errors.get(key);
  return code === undefined ? undefined : messages.skills(code);
}

/** The note under a switch: the adoption mark after success, or why the entry needs attention. */
export function applicationNote(
  context: MatrixContext,
  centerId: string,
  detail: AgentApplicationDetail,
  busy: boolean,
  t: (key: string) => string,
): string | undefined {
  const { application } = detail;
  if (application.state === "needs_attention") return messages.agentEntryReason(application.reasonCode);
  if (!busy && application.state === "enabled" && context.runnerState.adoption.has(combinationKey(centerId, detail.agent.id))) {
    return t("skills.adoptionCompleted");
  }
  return undefined;
}

/**
 * What a row shows of the runner and the request store, as one text: a row renders again only when
 * this, its record or the matrix's shared values change.
 */
function rowState(context: MatrixContext, centerId: string, agents: readonly AgentDescriptor[]): string {
  const { runnerState, storeState } = context;
  // Nothing running, adopted, pending or failed: every row holds the same (the usual case).
  if (runnerState.running.size + runnerState.adoption.size + runnerState.errors.size + storeState.requests.size + storeState.errors.size === 0) {
    return "";
  }
  return [allAgentsKey, ...agents.map((agent) => agent.id)]
    .map((agentKey) => {
      const key = combinationKey(centerId, agentKey);
      return [
        context.runnerState.running.has(key) ? "r" : "",
        context.runnerState.adoption.has(key) ? "a" : "",
        context.storeState.requests.has(key) ? "p" : "",
        context.runnerState.errors.get(key) ?? "",
        context.storeState.errors.get(key) ?? "",
      ].join("\u0001");
    })
    .join("\u0002");
}

export function SkillMatrix(props: Props) {
  // The rows take their texts from the store's kept lookups; `t` changes with the language, so the
  // rows render again when it does.
  const { t: storeT } = useTranslation();
  const t = useMemo<Translate>(() => (key, values) => translate(key, values), [storeT]);
  const { agents, rows, loading, searching, anyHidden } = props;
  const grid = useRef<HTMLDivElement>(null);
  const matrix = useRef<HTMLDivElement>(null);
  const virtual = useWindowRows(matrix, {
    count: rows.length,
    // A mixed row holds the "partly enabled" caption under its switch.
    estimateSize: (index) => (rows[index]?.master?.state === "mixed" ? 85 : 74),
    // Rows are tall: a few beyond each edge cover a fast scroll, and a search swaps fewer rows.
    overscan: 4,
    getKey: (index) => rows[index].id,
    // Every row has the same parts: a narrowed search or a scroll updates the rows it keeps.
    reuseKind: () => "skill",
  });
  const columns = useAgentColumns(grid, agents.length, loading);
  const wrapped = agents.length > columns;
  const hasAgents = agents.length > 0;
  const style = { "--agent-count": agents.length, "--agent-columns": columns } as CSSProperties;
  const actions = useRef({ open: props.onOpenDetail, hide: props.onHideBuiltIn });
  actions.current = { open: props.onOpenDetail, hide: props.onHideBuiltIn };
  const [callbacks] = useState(() => ({
    open: (centerId: string, element: HTMLElement) => actions.current.open(centerId, element),
    hide: (builtIn: BuiltInSkill, element: HTMLElement) => actions.current.hide(builtIn, element),
  }));

  return (
    <ContentSurface
      className="skill-matrix"
      role="table"
      aria-label={t("skills.matrixLabel")}
      style={style}
      data-wrapped={wrapped}
      data-no-agents={!hasAgents}
      ref={matrix}
      onFocus={virtual.onFocus}
    >
      <div role="row" className="skill-matrix-header">
        <span role="columnheader" className="skill-column-header">
          {t("skills.skillColumn")}
        </span>
        {hasAgents && (
          <span role="columnheader" className="kestrum-column-header">
            <strong>{t("skills.allAgents")}</strong>
            <small>{t("skills.currentDevice")}</small>
          </span>
        )}
        {hasAgents && (
          <div ref={grid} className="agent-grid agent-header-grid">
            {agents.map((agent) => (
              <span key={agent.id} role="columnheader" className="agent-column-header" data-agent-id={agent.id}>
                <AgentMark agentId={agent.id} icon={agent.icon} />
                <span title={agentName(agent)}>{agentName(agent)}</span>
              </span>
            ))}
          </div>
        )}
      </div>
      {rows.length === 0 ? (
        <div role="row" className="skill-matrix-row skill-matrix-empty-row">
          <span role="cell" className="skill-matrix-empty">
            {searching ? (
              t("skills.noResults")
            ) : (
              <>
                {t("skills.noVisibleSkills")}
                {anyHidden && <> {t("skills.restoreHiddenHint")}</>}
              </>
            )}
          </span>
        </div>
      ) : (
        virtual.map((index, measure, key) => {
          const row = rows[index];
          return (
            <MatrixRow
              key={key}
              row={row}
              measure={measure}
              builtIn={props.builtInsByCenter.get(row.id)}
              agents={agents}
              wrapped={wrapped}
              t={t}
              language={props.language}
              dependencyAgentId={props.dependencyAgentId}
              storageError={props.storeState.storageError}
              builtInBusy={props.builtInBusy}
              state={rowState(props, row.id, agents)}
              context={props}
              onOpenDetail={callbacks.open}
              onHideBuiltIn={callbacks.hide}
            />
          );
        })
      )}
    </ContentSurface>
  );
}

type Translate = (key: string, values?: Record<string, unknown>) => string;

interface RowProps {
  row: SkillRow;
  measure: RowMeasure;
  builtIn: BuiltInSkill | undefined;
  agents: AgentDescriptor[];
  wrapped: boolean;
  t: Translate;
  language: string;
  dependencyAgentId: string | null;
  storageError: boolean;
  builtInBusy: boolean;
  /** What the runner and the store hold for this row (see rowState). */
  state: string;
  /** Read while rendering; its changes reach the row through `state`. */
  context: MatrixContext;
  onOpenDetail: (centerId: string, element: HTMLElement) => void;
  onHideBuiltIn: (builtIn: BuiltInSkill, element: HTMLElement) => void;
}

const MatrixRow = memo(
  function MatrixRow(props: RowProps) {
    const { row, builtIn, agents, t } = props;
    const hasAgents = agents.length > 0;
    return (
      <div
        {...props.measure}
        role="row"
        className="skill-matrix-row"
        data-skill-id={row.id}
        data-built-in={builtIn ? true : undefined}
        data-mixed={row.master?.state === "mixed" ? true : undefined}
      >
        <div role="rowheader" className="skill-name-cell">
          <span className="file-mark skill-name-icon" aria-hidden="true" />
          <div className="skill-name-text">
            <button
              type="button"
              className="skill-name-button"
              aria-label={t("skills.detailsName", { name: row.name })}
              onClick={(event) => props.onOpenDetail(row.id, event.currentTarget)}
            >
              {row.name}
            </button>
            {builtIn && (
              <>
                <span className="built-in-badge">{t("skills.builtInBadge")}</span>
                <button
                  type="button"
                  className="button text built-in-hide"
                  disabled={props.builtInBusy}
                  onClick={(event) => props.onHideBuiltIn(builtIn, event.currentTarget)}
                >
                  {t("skills.builtInHide")}
                </button>
                <p className="skill-built-in-description">{builtInDescription(builtIn, props.language)}</p>
                {builtIn.updateAvailable && <p className="skill-built-in-update">{t("skills.builtInUpdateAvailable")}</p>}
              </>
            )}
          </div>
        </div>
        {hasAgents && <MasterCell {...props} />}
        {hasAgents && (
          <div className="agent-grid">
            {agents.map((agent) => {
              const detail = row.applications.find((entry) => entry.agent.id === agent.id);
              return detail ? (
                <AgentCell key={agent.id} {...props} detail={detail} />
              ) : (
                <span key={agent.id} role="cell" className="skill-cell skill-cell-empty" />
              );
            })}
          </div>
        )}
      </div>
    );
  },
  (before, after) =>
    before.measure["data-index"] === after.measure["data-index"] &&
    before.measure.ref === after.measure.ref &&
    (["row", "builtIn", "agents", "wrapped", "t", "language", "dependencyAgentId", "storageError", "builtInBusy", "state"] as const).every(
      (key) => Object.is(before[key], after[key]),
    ),
);

function AgentCell({ row, detail, wrapped, t, context, storageError, dependencyAgentId }: RowProps & { detail: AgentApplicationDetail }) {
  const switchRef = useRef<HTMLButtonElement>(null);
  const { application, agent } = detail;
  const checked = application.state === "enabled";
  const action = checked ? "disable" : "enable";
  const busy = context.runner.isBusy(row.id, agent.id);
  const shownName = agentName(agent);
  const note = applicationNote(context, row.id, detail, busy, t);
  const error = combinationError(context, row.id, agent.id);
  const pending = context.storeState.requests.has(combinationKey(row.id, agent.id));
  const occupied = application.reasonCode === "target_occupied" && application.actions.includes("reveal");
  return (
    <div
      role="cell"
      className="skill-cell"
      aria-busy={busy || undefined}
      data-agent-id={agent.id}
      data-dependency-target={dependencyAgentId === agent.id ? true : undefined}
    >
      {wrapped && <span className="skill-cell-agent-name">{shownName}</span>}
      <span className="skill-cell-controls">
        <button
          ref={switchRef}
          type="button"
          role="switch"
          className="toggle-switch"
          aria-checked={checked}
          aria-label={t("skills.toggleLabel", { name: row.name, agent: shownName })}
          // While its change runs the switch keeps the keyboard: a disabled button would drop the
          // focus to the page, and the next Space would go nowhere.
          aria-disabled={busy || undefined}
          disabled={storageError || !application.actions.includes(action)}
          onClick={() => {
            if (!busy) void context.runner.switchAgent(row, detail, action);
          }}
        />
        {occupied && (
          <AgentConflictPopover
            // Its open state belongs to this skill, not to the row's elements that another skill may take over.
            key={row.id}
            application={application}
            centerId={row.id}
            skillName={row.name}
            agentId={agent.id}
            agentName={shownName}
            commands={context.conflictCommands}
            reload={context.reloadOrFail}
            reloadFailureText={() => t("skills.recheckApplicationFailed")}
            switchRef={switchRef}
            busy={busy}
            onReveal={() => void context.runner.reveal(row, agent.id)}
          />
        )}
      </span>
      {note && <span className="skill-cell-note">{note}</span>}
      {error && (
        <span className="skill-cell-error" role="alert">
          {error}
        </span>
      )}
      {pending && (
        <button
          type="button"
          className="button secondary skill-retry"
          aria-label={t("skills.retryAgentApplicationName", { name: row.name, agent: shownName })}
          disabled={context.runner.isRunning(row.id, agent.id)}
          onClick={() => void context.runner.resume(row.id, agent.id)}
        >
          {t("skills.retryApplication")}
        </button>
      )}
    </div>
  );
}

function focusFirstIndicator(centerId: string) {
  const row = [...document.querySelectorAll<HTMLElement>(".skill-matrix-row[data-skill-id]")].find(
    (element) => element.dataset.skillId === centerId,
  );
  if (!row || row.closest("[hidden],[inert]")) return;
  row.querySelector<HTMLButtonElement>(".skill-conflict-indicator .status-trigger:not(:disabled)")?.focus();
}

function MasterCell({ row, t, context, storageError }: RowProps) {
  const master = row.master;
  if (!master) return <span role="cell" className="kestrum-cell" />;
  const mixed = master.state === "mixed";
  const disabled =
    context.runner.skillRunning(row.id) ||
    context.store.has(row.id, allAgentsKey) ||
    storageError ||
    Boolean(master.disabledReason);
  const captionId = `kestrum-caption-${row.id}`;
  const action = t(master.command === "disable" ? "skills.disable" : "skills.enable");
  const error = combinationError(context, row.id, allAgentsKey);
  const pending = context.storeState.requests.has(combinationKey(row.id, allAgentsKey));
  return (
    <div role="cell" className="kestrum-cell">
      <button
        type="button"
        role="checkbox"
        className="toggle-switch kestrum-switch"
        data-state={master.state}
        aria-checked={mixed ? "mixed" : master.state === "on"}
        aria-label={t("skills.masterName", { name: row.name })}
        aria-describedby={captionId}
        disabled={disabled}
        onClick={() => {
          void context.runner.switchAll(row).then((outcome) => {
            if (outcome !== "refused") focusFirstIndicator(row.id);
          });
        }}
      >
        {mixed && (
          <span className="kestrum-thumb-mark" aria-hidden="true">
            {"\u2212"}
          </span>
        )}
      </button>
      {master.disabledReason ? (
        <span id={captionId} className="kestrum-caption">
          {messages.agentEntryReason(master.disabledReason)}
        </span>
      ) : (
        <span id={captionId} className="visually-hidden">
          {t("skills.masterAction", { action, name: row.name })}
        </span>
      )}
      {mixed && <span className="kestrum-caption kestrum-partial">{t("skills.partial")}</span>}
      {error && (
        <span className="skill-cell-error" role="alert">
          {error}
        </span>
      )}
      {pending && (
        <button
          type="button"
          className="button secondary skill-retry"
          aria-label={t("skills.retryApplicationName", { name: row.name })}
          disabled={context.runner.isRunning(row.id, allAgentsKey)}
          onClick={() => void context.runner.resume(row.id, allAgentsKey)}
        >
          {t("skills.retryApplication")}
        </button>
      )}
    </div>
  );
}
