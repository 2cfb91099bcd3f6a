// The known agents as every page shows them: their names and their one order.
import { hasText, translate } from "./store";

/** The known agents in the order every page lists them; other agents follow. */
export const knownAgentOrder: readonly string[] = ["claude-code", "codex", "openclaw", "opencode"];

/** The shown name of an agent id: the known name, else the given name, else the id itself. */
export function agentDisplayName(id: string, fallback?: string): string {
  return hasText(`agents.${id}`) ? translate(`agents.${id}`) : fallback || id;
}

/** Items in the known agents' order, the others after them in the order they came. */
export function inAgentOrder<T>(items: readonly T[], idOf: (item: T) => string): T[] {
  const rank = (item: T) => {
    const at = knownAgentOrder.indexOf(idOf(item));
    return at < 0 ? knownAgentOrder.length : at;
  };
  return items
    .map((item, index) => ({ item, index }))
    .sort((a, b) => rank(a.item) - rank(b.item) || a.index - b.index)
    .map((entry) => entry.item);
}
