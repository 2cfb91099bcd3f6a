// The agent and target language that translate descriptions, shared by the page's translation
// controls and the repository description dialog.
import { createContext, useContext, useSyncExternalStore } from "react";
import { isRecord } from "./records";

export interface InvocationAgent {
  agentId: string;
  displayName: string;
  available: boolean;
}

export interface AgentChoiceState {
  list: InvocationAgent[];
  selected: string | null;
  language: string;
}


export function readAgents(value: unknown): InvocationAgent[] {
  if (!Array.isArray(value)) return [];
  return value.filter(isRecord).flatMap((agent) =>
    typeof agent.agentId === "string"
      ? [{ agentId: agent.agentId, displayName: String(agent.displayName ?? agent.agentId), available: agent.available === true }]
      : [],
  );
}

/** The default agent when it is available, else the first available one, else none. */
export function initialAgent(list: readonly InvocationAgent[], defaultId: unknown): string | null {
  const available = list.filter((agent) => agent.available);
  return available.find((agent) => agent.agentId === defaultId)?.agentId ?? available[0]?.agentId ?? null;
}

export const initialLanguage = (uiLanguage: string) => (uiLanguage.toLowerCase().startsWith("zh") ? "zh-CN" : "en");

export class AgentChoice {
  private state: AgentChoiceState;
  private listeners = new Set<() => void>();

  constructor(uiLanguage: string) {
    this.state = { list: [], selected: null, language: initialLanguage(uiLanguage) };
  }

  subscribe = (listener: () => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  getState = () => this.state;

  private set(patch: Partial<AgentChoiceState>) {
    this.state = { ...this.state, ...patch };
    for (const listener of this.listeners) listener();
  }

  /** Reads the agents and the settings' default at once; a failed read offers no agent or no default. */
  async load(agents: () => Promise<unknown>, settings: () => Promise<unknown>): Promise<void> {
    const [list, snapshot] = await Promise.allSettled([agents(), settings()]);
    const read = list.status === "fulfilled" ? readAgents(list.value) : [];
    const preferences = snapshot.status === "fulfilled" && isRecord(snapshot.value) ? snapshot.value.preferences : undefined;
    const defaultId = isRecord(preferences) ? preferences.defaultInvocationAgentId : undefined;
    this.set({ list: read, selected: initialAgent(read, defaultId) });
  }

  select = (agentId: string | null) => this.set({ selected: agentId });
  setLanguage = (language: string) => this.set({ language });
}

export const AgentChoiceContext = createContext<AgentChoice | null>(null);

export function useAgentChoice() {
  const choice = useContext(AgentChoiceContext);
  if (!choice) throw new Error("the Discover page provides the agent choice");
  const state = useSyncExternalStore(choice.subscribe, choice.getState);
  return { ...state, select: choice.select, setLanguage: choice.setLanguage };
}
