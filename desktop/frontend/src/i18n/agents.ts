// The known agents as every page shows them: their names and their one order.
import { agentNameTexts } from "./bundles/agents.texts";
import { currentLanguage, hasText, translate, type TextTree } from "./store";

/** The known agents in the order every page lists them; other agents follow. */
export const knownAgentOrder: readonly string[] = ["claude-code", "codex", "opencode", "openclaw"];

/** The shown name of an agent id: the known name, else the given name, else the id itself. */
export function agentDisplayName(id: string, fallback?: string): string {
  if (hasText(`agents.${id}`)) return translate(`agents.${id}`);
  // Before the store is set up (pure models, their tests) the table itself answers.
  const known = (agentNameTexts[currentLanguage()].agents as TextTree)[id];
  return typeof known === "string" ? known : fallback || id;
}

/** A known agent's place in the one order, or the place after every known one. */
export function agentRank(id: string): number {
  const at = knownAgentOrder.indexOf(id);
  return at < 0 ? knownAgentOrder.length : at;
}

/** Items in the known agents' order, the others after them in the order they came. */
export function inAgentOrder<T>(items: readonly T[], idOf: (item: T) => string): T[] {
  const rank = (item: T) => agentRank(idOf(item));
  return items
    .map((item, index) => ({ item, index }))
    .sort((a, b) => rank(a.item) - rank(b.item) || a.index - b.index)
    .map((entry) => entry.item);
}
