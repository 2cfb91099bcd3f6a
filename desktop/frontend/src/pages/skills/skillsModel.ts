// The records the Skills page reads from the back end and the pure rules that decide what it shows:
// visible rows, agent columns, built-in descriptions, the page's route parameters.
import type {
  AgentDescriptor,
  BuiltInSkill,
  LeftOutAgent,
  SkillRow,
  SkillsSnapshot,
  StorageIssue,
} from "../../bridge/records.generated";
import { hasText, translate } from "../../i18n/store";

// The records as the back end writes them, from its record tables.
export type {
  AgentApplicationDetail,
  AgentDescriptor,
  BuiltInSkill,
  LeftOutAgent,
  MasterControl,
  SkillApplicationSnapshot,
  SkillRow,
  SkillsSnapshot,
  StorageIssue,
} from "../../bridge/records.generated";

const list = <T>(value: unknown): T[] => (Array.isArray(value) ? (value as T[]) : []);

/** The snapshot with its optional lists read as empty. */
export function readSnapshot(value: unknown): SkillsSnapshot {
  const record = (typeof value === "object" && value !== null ? value : {}) as Record<string, unknown>;
  return {
    agents: list<AgentDescriptor>(record.agents),
    total: typeof record.total === "number" ? record.total : 0,
    skills: list<SkillRow>(record.skills).map((skill) => ({ ...skill, applications: list(skill.applications) })),
    builtIns: list<BuiltInSkill>(record.builtIns),
    storageIssues: list<StorageIssue>(record.storageIssues),
    leftOutAgents: list<LeftOutAgent>(record.leftOutAgents),
  };
}

/** The agent's name in the current language: its text key when that has a text, else its own name. */
export function agentName(agent: Pick<AgentDescriptor, "displayName" | "displayNameKey">): string {
  const key = agent.displayNameKey;
  return key && hasText(key) ? translate(key) : agent.displayName;
}

/** A built-in's description in the shown language: zh-CN for Chinese when it is not blank, else en. */
export function builtInDescription(builtIn: BuiltInSkill, language: string): string {
  const chinese = builtIn.descriptions?.["zh-CN"];
  if (language.startsWith("zh") && typeof chinese === "string" && chinese.trim() !== "") return chinese;
  return builtIn.descriptions?.en ?? "";
}

const lowered = (text: string | null | undefined, locale: string) => (text ?? "").toLocaleLowerCase(locale);

export const normalizedQuery = (search: string, locale: string) => search.trim().toLocaleLowerCase(locale);

/** Whether a built-in's name or either description holds the query (already lowered). */
export function builtInMatches(builtIn: BuiltInSkill, query: string, locale: string): boolean {
  return [builtIn.name, builtIn.descriptions?.["zh-CN"], builtIn.descriptions?.en].some((text) =>
    lowered(text, locale).includes(query),
  );
}

export interface DependencyContext {
  names: string[];
  agentId: string | null;
  fromSubagent: string | null;
}

/**
 * The matrix rows: the dependency context's skills, without those whose built-in is hidden, matching
 * the search by the skill's or its built-in's texts. Snapshot order is kept.
 */
export function visibleSkills(
  skills: readonly SkillRow[],
  builtInsByCenter: ReadonlyMap<string, BuiltInSkill>,
  context: DependencyContext | null,
  search: string,
  locale: string,
): SkillRow[] {
  const query = normalizedQuery(search, locale);
  const names = context ? new Set(context.names) : null;
  return skills.filter((skill) => {
    if (names && !names.has(skill.name)) return false;
    const builtIn = builtInsByCenter.get(skill.id);
    if (builtIn?.hidden) return false;
    if (query === "") return true;
    if (lowered(skill.name, locale).includes(query)) return true;
    return builtIn !== undefined && builtInMatches(builtIn, query, locale);
  });
}

export const agentColumnWidth = 144;

/** How many agent columns fit: at least one, at most one per agent. */
export function agentColumns(width: number, agentCount: number): number {
  return Math.max(1, Math.min(agentCount, Math.floor(width / agentColumnWidth)));
}

export interface SkillsRoute {
  view: string | null;
  context: DependencyContext | null;
}

const fragmentOf = (hash: string) => (hash.startsWith("#") ? hash.slice(1) : hash);

/** The page's parameters when the hash is a Skills route, else null. */
export function readSkillsRoute(hash: string): SkillsRoute | null {
  const fragment = fragmentOf(hash);
  const cut = fragment.indexOf("?");
  if ((cut < 0 ? fragment : fragment.slice(0, cut)) !== "skills") return null;
  const query = new URLSearchParams(cut < 0 ? "" : fragment.slice(cut + 1));
  const names = query.getAll("skill");
  return {
    view: query.get("view"),
    context: names.length > 0 ? { names, agentId: query.get("agent"), fromSubagent: query.get("fromSubagent") } : null,
  };
}

/** The hash after the detail closes: the same parameters in their order, without `view`; null to leave it. */
export function routeWithoutView(hash: string): string | null {
  if (!hash.startsWith("#skills?")) return null;
  const query = new URLSearchParams(hash.slice("#skills?".length));
  query.delete("view");
  const rest = query.toString();
  return rest === "" ? "#skills" : `#skills?${rest}`;
}

/** A stable text for a dependency context, so that a search belongs to the context it was typed under. */
export const contextKey = (context: DependencyContext | null) =>
  context ? JSON.stringify([context.names, context.agentId, context.fromSubagent]) : "";

const texts = new WeakMap<object, string>();
const textOf = (value: object) => {
  let text = texts.get(value);
  if (text === undefined) {
    text = JSON.stringify(value);
    texts.set(value, text);
  }
  return text;
};

/**
 * The new snapshot, reusing the previous one's agent list and rows where they did not change, so
 * that a reload after one switch renders one row again rather than the whole matrix.
 */
export function shareUnchanged(previous: SkillsSnapshot | undefined, next: SkillsSnapshot): SkillsSnapshot {
  if (!previous) return next;
  const before = new Map(previous.skills.map((row) => [row.id, row]));
  const skills = next.skills.map((row) => {
    const old = before.get(row.id);
    return old && textOf(old) === textOf(row) ? old : row;
  });
  const agents = textOf(previous.agents) === textOf(next.agents) ? previous.agents : next.agents;
  return { ...next, agents, skills };
}
