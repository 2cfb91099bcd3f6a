// Failures reach the page as the back end's error record (snake_case keys), as a refusal of the
// window bridge, or as errors made by page code with a `code`. Pages reduce each to one code.

export interface ApiError {
  code: string;
  message: string;
  /** What the refusal was about: the storage's own account of a failure of the managed state or the
   * data directory, the provider's broken contract, the extension or permission at fault. */
  detail?: string;
  /** The command that mends the failure, when one does. */
  hint?: string;
  retryable: boolean;
  field?: string;
  /** The check that refused an extension package; its archive member or manifest key is `field`. */
  detail_code?: string;
  operation_id?: string;
  progress?: unknown;
  conflict?: unknown;
  blocked_agent_ids?: string[];
  history_restore?: unknown;
  protection?: unknown;
  /** What a recovery that left changes unsettled did, and what it left. */
  recovery?: unknown;
}

/** The failure's `code` when it is a text, otherwise `fallback`. */
export function errorCode(failure: unknown, fallback = "unknown"): string {
  if (typeof failure === "object" && failure !== null) {
    const code = (failure as { code?: unknown }).code;
    if (typeof code === "string") return code;
  }
  return fallback;
}

/** The back end's own account of a failure (the place and the system's reason), when it gave one. */
export function failureDetail(failure: unknown): string | null {
  if (typeof failure !== "object" || failure === null) return null;
  const detail = (failure as { detail?: unknown }).detail;
  return typeof detail === "string" && detail !== "" ? detail : null;
}

/** Refusals of the data directory itself: nothing was changed, and retrying the same will not help. */
export const dataDirectoryCodes: ReadonlySet<string> = new Set([
  "data_directory_read_only",
  "state_failed",
  "state_missing",
  "unsupported_state",
  "state_incomplete",
]);

/**
 * The folder a failure of the data directory names. The back end's message reads "…: PLACE." for
 * these codes; without one the caller shows the detail instead.
 */
export function failurePlace(failure: unknown): string | null {
  if (!dataDirectoryCodes.has(errorCode(failure))) return null;
  const message = (failure as { message?: unknown }).message;
  if (typeof message !== "string") return null;
  const start = message.indexOf(": ");
  if (start < 0) return null;
  const end = message.indexOf(". ", start);
  const place = message.slice(start + 2, end < 0 ? (message.endsWith(".") ? -1 : undefined) : end);
  return place.startsWith("/") ? place : null;
}

// Answers that say the outcome is not known: a call that timed out or broke, or a failure the
// back end could not account for. Every other code the back end answers is its final word.
const uncertainCodes: ReadonlySet<string> = new Set([
  "internal",
  "unknown",
  "application_result_unknown",
  "subagent_result_unknown",
  "application_recovery_required",
]);

/**
 * Whether a failed change was refused for good: a code of `listed`, a refusal of the data
 * directory or the runtime, or any other answer of the back end (a record with a text code and
 * message) but those that say the outcome is unknown. A bare rejection of the bridge is not one.
 */
export function isFinalRefusal(failure: unknown, listed: ReadonlySet<string>): boolean {
  const code = errorCode(failure, "");
  if (code === "" || uncertainCodes.has(code)) return false;
  if (listed.has(code) || dataDirectoryCodes.has(code) || code === "busy" || code === "runtime_closing") return true;
  return typeof (failure as { message?: unknown }).message === "string";
}

/**
 * What an extension refusal names beyond its code: the back end's detail (the clashing extension,
 * the permission, the manifest root) and, for a package, the check and the member or key at fault:
 * "detail · check (field)".
 */
export function extensionRefusal(failure: unknown): string | null {
  if (typeof failure !== "object" || failure === null) return null;
  const { detail, detail_code: check, field } = failure as { detail?: unknown; detail_code?: unknown; field?: unknown };
  const parts: string[] = [];
  if (typeof detail === "string" && detail !== "") parts.push(detail);
  if (typeof check === "string") parts.push(typeof field === "string" ? `${check} (${field})` : check);
  return parts.length === 0 ? null : parts.join(" · ");
}

/** The codes the shell's start-up keeps; any other start-up failure reads as `settings_read_failed`. */
export const startupCodes: readonly string[] = [
  "state_failed",
  "state_missing",
  "data_directory_unrecognized",
  "unsupported_state",
  "state_incomplete",
  "busy",
  "settings_read_failed",
  "settings_system_unavailable",
  "settings_busy",
  "settings_reconcile_required",
  "runtime_closing",
  "runtime_initializing",
];

/** The code each place shows for a failure. */
export const failureCodes = {
  general: (failure: unknown) => errorCode(failure, "unknown"),
  translationDraft: (failure: unknown) => errorCode(failure, "storage_failed"),
  gitGate: (failure: unknown) => errorCode(failure, "operation_failed"),
  startup: (failure: unknown) => {
    const code = errorCode(failure, "settings_read_failed");
    return startupCodes.includes(code) ? code : "settings_read_failed";
  },
  applicationRequest: (failure: unknown) => errorCode(failure, "application_result_unknown"),
  extensions: (failure: unknown) => {
    if (typeof failure === "object" && failure !== null && "code" in failure) {
      const code = (failure as { code?: unknown }).code;
      if (code !== undefined && code !== null) return String(code);
    }
    return "unknown";
  },
  /** The decision flow keeps a text code only, with the completed ids and a name conflict. */
  decisions: (failure: unknown) => {
    const record = typeof failure === "object" && failure !== null ? (failure as Record<string, unknown>) : {};
    const code = typeof record.code === "string" ? record.code : undefined;
    const progress = record.progress as { completed?: unknown } | undefined;
    const completed =
      typeof progress === "object" &&
      progress !== null &&
      Array.isArray(progress.completed) &&
      progress.completed.every((id) => typeof id === "string")
        ? (progress.completed as string[])
        : undefined;
    const conflict = isNameConflict(record.conflict) ? record.conflict : undefined;
    return { code, completed, conflict };
  },
} as const;

/** The operation a failed refresh or discover belongs to, when the back end named one. */
export function failedOperationId(failure: unknown): string | undefined {
  if (typeof failure !== "object" || failure === null) return undefined;
  const id = (failure as { operation_id?: unknown }).operation_id;
  return typeof id === "string" ? id : undefined;
}

/** Protection and history-restore details that backup and sync dialogs keep. */
export function restoreDetails(failure: unknown): { protection?: unknown; historyRestore?: unknown } {
  if (typeof failure !== "object" || failure === null) return {};
  const record = failure as { protection?: unknown; history_restore?: unknown };
  return {
    ...(record.protection !== undefined ? { protection: record.protection } : {}),
    ...(record.history_restore !== undefined ? { historyRestore: record.history_restore } : {}),
  };
}

export interface NameConflict {
  itemId: string;
  candidateName: string;
  candidateHash: string;
  existing: Record<string, unknown>;
  [key: string]: unknown;
}

function isNameConflict(value: unknown): value is NameConflict {
  if (typeof value !== "object" || value === null) return false;
  const record = value as Record<string, unknown>;
  return (
    typeof record.itemId === "string" &&
    typeof record.candidateName === "string" &&
    typeof record.candidateHash === "string" &&
    typeof record.existing === "object" &&
    record.existing !== null
  );
}
