// A failure's message: the code is looked up along the chain of the place that shows it; the
// first key with a text wins, and the last step always has one.
import { failureDetail } from "../bridge/failure";
import { hasText, translate } from "./store";

type Step = { key: string; values?: Record<string, unknown> };

function firstFound(keys: string[], last: Step): string {
  for (const key of keys) {
    if (hasText(key)) return translate(key);
  }
  return translate(last.key, last.values);
}

// Every place knows the refusals of the data directory itself, after its own texts.
const chain =
  (prefixes: string[], fallback: string, withCode = false) =>
  (code: string) =>
    firstFound(
      [...prefixes, "storageErrors"].map((prefix) => `${prefix}.${code}`),
      { key: fallback, values: withCode ? { code } : undefined },
    );

/** A failure's text with the back end's own account of it (the place and the reason) beside it. */
export function withDetail(text: string, failure: unknown): string {
  const detail = failureDetail(failure);
  return detail === null ? text : translate("errors.withDetail", { text, detail });
}

export const messages = {
  window: chain(["errors"], "errors.unknown"),
  frame: chain(["settings.errors"], "errors.unknown"),
  settings: chain(["settings.errors"], "settings.errors.unknown"),
  gitGate: chain(["gitPrerequisite.errors"], "gitPrerequisite.errors.operation_failed"),
  discovery: chain(["discovery.errors"], "errors.unknown"),
  translationItem: chain(["discovery.translation.errors"], "discovery.translation.errors.unknownCode", true),
  translationBatch: chain(["discovery.translation.errors"], "discovery.translation.errors.unknown"),
  repositoryDescription: chain(
    ["discovery.repositoryDescription.errors"],
    "discovery.repositoryDescription.errors.unknown",
  ),
  contentReadIssue: chain(["discovery.contentReadIssues"], "discovery.contentReadIssues.unknown", true),
  backup: chain(["backup.errors", "account.errors"], "backup.errors.unknown"),
  account: chain(["account.errors", "backup.errors"], "account.errors.unknown"),
  skills: chain(["skills.errors"], "skills.errors.unknown"),
  agentEntryReason: (reason?: string | null) => chain(["skills.errors"], "skills.entryNeedsAttention")(reason || "entry_io"),
  sourceCheck: chain(["skills.sourceCheckErrors"], "skills.sourceCheckErrors.unknown"),
  subagents: chain(["subagents.errors"], "subagents.errors.unknown"),
  subagentDiagnostics: chain(["subagents.diagnostics", "subagents.errors"], "subagents.unsupported"),
  extensions: chain(["extensions.errors"], "extensions.errors.unknown"),
  agentUnavailable: (reason?: string | null) =>
    chain(["settings.agentUnavailableReasons"], "settings.agentUnavailableReasons.agent_unavailable")(
      reason || "agent_unavailable",
    ),
} as const;
