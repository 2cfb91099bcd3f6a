// Drafting a subagent's usage description with an agent ("fill" writes one, "polish" improves the
// one written). A draft that arrives after the user changed the form is not applied, and closing the
// editor cancels a running one.
import { useEffect, useRef, useState, type RefObject } from "react";
import { useTranslation } from "react-i18next";
import type { ShellPageApis } from "../../shell/pageApis";
import type { Draft } from "./editorModel";
import { newRequestId } from "./model";

export interface DescriptionApi {
  descriptionAgents?: () => Promise<unknown>;
  generateDescription?: (request: unknown) => Promise<unknown>;
  cancelDescription?: (requestId: string) => Promise<unknown>;
}

export interface DraftingAgent {
  agentId: string;
  displayName: string;
  available: boolean;
}

const readAgents = (value: unknown): DraftingAgent[] =>
  Array.isArray(value)
    ? value.filter(
        (entry): entry is DraftingAgent =>
          typeof entry === "object" && entry !== null && typeof entry.agentId === "string" && typeof entry.displayName === "string",
      )
    : [];

interface DraftingInputs {
  api: DescriptionApi;
  settings: Pick<ShellPageApis["settings"], "snapshot">;
  /** The draft as last changed, and how many changes it has had. */
  latestDraft: RefObject<Draft>;
  changes: RefObject<number>;
  change: (next: Draft) => void;
}

export function useDescriptionDrafting({ api, settings, latestDraft, changes, change }: DraftingInputs) {
  const { t } = useTranslation();
  const [agents, setAgents] = useState<DraftingAgent[]>([]);
  const [agentId, setAgentId] = useState<string | undefined>(undefined);
  const [running, setRunning] = useState<string | undefined>(undefined);
  const runningRef = useRef<string | undefined>(undefined);
  const [notice, setNotice] = useState<string | undefined>(undefined);
  const open = useRef(true);
  useEffect(() => {
    open.current = true;
    const list = api.descriptionAgents ? api.descriptionAgents().then(readAgents, () => []) : Promise.resolve([]);
    const preferred = settings.snapshot().then(
      (snapshot) => (snapshot as { preferences?: { defaultInvocationAgentId?: unknown } })?.preferences?.defaultInvocationAgentId,
      () => undefined,
    );
    void Promise.all([list, preferred]).then(([found, preferredId]) => {
      if (!open.current) return;
      const available = found.filter((agent) => agent.available === true);
      setAgents(available);
      setAgentId((available.find((agent) => agent.agentId === preferredId) ?? available[0])?.agentId);
    });
    return () => {
      open.current = false;
      const runningId = runningRef.current;
      if (runningId) void api.cancelDescription?.(runningId)?.catch(() => undefined);
    };
    // Once per opening: the editor is mounted anew for each.
  }, []);

  const drafting = async (mode: "fill" | "polish") => {
    if (!agentId || runningRef.current || !api.generateDescription) return;
    const copy = { ...latestDraft.current, memberNames: [...latestDraft.current.memberNames] };
    const before = changes.current;
    const requestId = newRequestId();
    runningRef.current = requestId;
    setRunning(requestId);
    setNotice(undefined);
    try {
      const answer = await api.generateDescription({
        requestId,
        agentId,
        mode,
        name: copy.name,
        description: copy.description,
        rolePrompt: copy.rolePrompt,
        memberNames: copy.memberNames,
      });
      if (!open.current || runningRef.current !== requestId) return;
      if (changes.current !== before) setNotice(t("subagents.descriptionStale"));
      else change({ ...copy, description: typeof answer === "string" ? answer : copy.description });
    } catch {
      if (open.current && runningRef.current === requestId) setNotice(t("subagents.descriptionFailed"));
    } finally {
      if (runningRef.current === requestId) {
        runningRef.current = undefined;
        if (open.current) setRunning(undefined);
      }
    }
  };

  return { agents, agentId, setAgentId, running, notice, drafting };
}
