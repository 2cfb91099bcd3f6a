// The agent rows of the Settings page, built from the agents discovery found, the agents of the
// skills snapshot and the agents that can be invoked.
import { useCallback, useEffect, useRef, useState } from "react";
import type { DiscoveryModel } from "../../bridge/discoverySnapshot";
import type { Release } from "../../bridge/shell";
import { agentDisplayName, agentRank } from "../../i18n/agents";
import { currentLanguage } from "../../i18n/store";

export interface InvocationDescriptor {
  agentId: string;
  displayName: string;
  available: boolean;
  unavailableReason?: string | null;
}

export interface AgentRow {
  id: string;
  name: string;
  icon: string;
  descriptor?: InvocationDescriptor;
}


const text = (value: unknown) => (typeof value === "string" ? value : "");

export function buildAgentRows(
  discovery: Pick<DiscoveryModel, "sources">,
  descriptors: readonly InvocationDescriptor[],
  skills: unknown,
  language: string,
): AgentRow[] {
  const rows = new Map<string, AgentRow>();
  for (const source of discovery.sources) {
    if (source.providerId !== "agent-filesystem") continue;
    const metadata = (source.metadata ?? {}) as Record<string, unknown>;
    if (metadata.agentSourceKind === "shared") continue;
    const id = text(metadata.agentId).trim();
    if (id === "") continue;
    const earlier = rows.get(id);
    rows.set(id, {
      id,
      name: agentDisplayName(id, earlier?.name ?? source.name),
      icon: earlier?.icon ?? text(metadata.icon),
    });
  }
  const agents = (skills as { agents?: unknown } | null)?.agents;
  if (Array.isArray(agents)) {
    for (const agent of agents as Record<string, unknown>[]) {
      const id = text(agent.id);
      if (id) rows.set(id, { id, name: text(agent.displayName) || id, icon: text(agent.icon) });
    }
  }
  for (const descriptor of descriptors) {
    if (descriptor.available && !rows.has(descriptor.agentId)) {
      rows.set(descriptor.agentId, { id: descriptor.agentId, name: descriptor.displayName, icon: "" });
    }
  }
  const collator = new Intl.Collator(language, { numeric: true, sensitivity: "base" });
  return [...rows.values()]
    .sort((left, right) => agentRank(left.id) - agentRank(right.id) || collator.compare(left.id, right.id))
    .map((row) => {
      const descriptor = descriptors.find((entry) => entry.agentId === row.id);
      return descriptor ? { ...row, descriptor } : row;
    });
}

export interface AgentSources {
  discoverySnapshot(): Promise<DiscoveryModel>;
  agents(): Promise<unknown>;
  detectedAgents(): Promise<unknown>;
  subscribeDiscovery(handler: () => void): Promise<Release>;
}

export function useAgentRows(sources: AgentSources) {
  const [rows, setRows] = useState<AgentRow[]>([]);
  const [loaded, setLoaded] = useState(false);
  const [failed, setFailed] = useState(false);
  const requestNumber = useRef(0);
  const alive = useRef(true);
  const latest = useRef(sources);
  latest.current = sources;

  const load = useCallback(() => {
    const number = ++requestNumber.current;
    Promise.all([latest.current.discoverySnapshot(), latest.current.agents(), latest.current.detectedAgents()]).then(
      ([discovery, descriptors, skills]) => {
        if (!alive.current || number !== requestNumber.current) return;
        const list = Array.isArray(descriptors) ? (descriptors as InvocationDescriptor[]) : [];
        setRows(buildAgentRows(discovery, list, skills, currentLanguage()));
        setLoaded(true);
        setFailed(false);
      },
      () => {
        if (alive.current && number === requestNumber.current) setFailed(true);
      },
    );
  }, []);

  useEffect(() => {
    alive.current = true;
    queueMicrotask(load);
    const onFocus = () => load();
    window.addEventListener("focus", onFocus);
    const subscription = latest.current.subscribeDiscovery(() => load());
    subscription.catch(() => undefined);
    return () => {
      alive.current = false;
      window.removeEventListener("focus", onFocus);
      void subscription.then((release) => release()).catch(() => undefined);
    };
  }, [load]);

  return { rows, loaded, failed, load };
}
