// What the Subagents page reads of the subagents feature's answers, and the one request shape of
// every change. A request always serialises to the same text: its keys and its action's keys keep
// a fixed order, so that two requests compare by their JSON text.
import { errorCode } from "../../bridge/failure";
import type { AgentDescriptor, SubagentsSnapshot } from "../../bridge/records.generated";
import { translate } from "../../i18n/store";

// The feature's answers as the back end writes them, from its record tables.
export type {
  AgentDescriptor,
  AgentReferenceView,
  Subagent,
  SubagentAgentView,
  SubagentEntryIssue,
  SubagentInstallationView,
  SubagentMemberView,
  SubagentView,
  SubagentsSnapshot,
} from "../../bridge/records.generated";

export interface SubagentPreview {
  confirmation: string;
  agents: { agent: AgentDescriptor; subagentId: string; action?: unknown; paths?: unknown; diagnostics?: unknown }[];
  unchanged: boolean;
}

export interface SubagentResult {
  operationId: string | null;
  cleanupPending: boolean;
  state: string;
  unchanged: boolean;
}

export interface SubagentOperation {
  operationId: string;
  state: string;
  cleanupPending: boolean;
  subagentIds: string[];
  agentIds: string[];
}

export interface SubagentFields {
  name: string;
  description: string;
  rolePrompt: string;
  memberNames: string[];
}

export type SubagentAction =
  | ({ kind: "create" } & SubagentFields)
  | ({ kind: "save"; subagentId: string; revision: number } & SubagentFields)
  | { kind: "delete"; subagentId: string; revision: number }
  | { kind: "install"; agentId: string; subagentId: string }
  | { kind: "uninstall"; agentId: string; subagentId: string };

export interface SubagentRequest {
  requestId: string;
  action: SubagentAction;
  confirmation: string | null;
}

/** The action with its keys in their fixed order. */
export function orderedAction(action: SubagentAction): SubagentAction {
  const fields = (value: SubagentFields) => ({
    name: value.name,
    description: value.description,
    rolePrompt: value.rolePrompt,
    memberNames: [...value.memberNames],
  });
  switch (action.kind) {
    case "create":
      return { kind: "create", ...fields(action) };
    case "save":
      return { kind: "save", subagentId: action.subagentId, revision: action.revision, ...fields(action) };
    case "delete":
      return { kind: "delete", subagentId: action.subagentId, revision: action.revision };
    case "install":
    case "uninstall":
      return { kind: action.kind, agentId: action.agentId, subagentId: action.subagentId };
  }
}

export function orderedRequest(request: SubagentRequest): SubagentRequest {
  return { requestId: request.requestId, action: orderedAction(request.action), confirmation: request.confirmation };
}

export const serializeRequest = (request: SubagentRequest) => JSON.stringify(orderedRequest(request));
export const serializeAction = (action: SubagentAction) => JSON.stringify(orderedAction(action));

/** A fresh random request id: a version 4 UUID in canonical lowercase form. */
export function newRequestId(): string {
  return crypto.randomUUID().toLowerCase();
}

export function newRequest(action: SubagentAction): SubagentRequest {
  return { requestId: newRequestId(), action: orderedAction(action), confirmation: null };
}

/** An agent's display name; a referenced agent also names its state; an unknown id shows as is. */
export function agentName(snapshot: Pick<SubagentsSnapshot, "agents" | "agentReferences"> | undefined, agentId: string): string {
  const agent = snapshot?.agents.find((entry) => entry.agent.id === agentId);
  if (agent) return agent.agent.displayName;
  const reference = snapshot?.agentReferences.find((entry) => entry.agent.id === agentId);
  if (reference) return `${reference.agent.displayName} (${translate(`subagents.reference_${reference.state}`)})`;
  return agentId;
}

/** "Not installed", the one agent's name, or the number of agents. */
export function usageLine(snapshot: SubagentsSnapshot | undefined, agentIds: readonly string[]): string {
  if (agentIds.length === 0) return translate("subagents.unused");
  if (agentIds.length === 1) return translate("subagents.usedBy", { names: agentName(snapshot, agentIds[0]!) });
  return translate("subagents.usedCount", { count: agentIds.length });
}

/** The failure's code: a text `code`, otherwise "unknown". */
export const subagentErrorCode = (failure: unknown) => errorCode(failure, "unknown");

/** A failure made by the page itself: message and code are both the code text. */
export class SubagentRequestError extends Error {
  constructor(readonly code: string) {
    super(code);
  }
}
