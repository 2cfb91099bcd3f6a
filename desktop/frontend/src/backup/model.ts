// Backup records as the dialogs read them, and the normalised failure they show.
import { failureDetail } from "../bridge/failure";
import type { DeviceProblem } from "./ImportFollowUps";

export interface BackupFolder {
  parent: string;
  name: string;
}

export interface BackupSource {
  sourceKey: string;
  name: string;
  locator: { type: string; path?: string; address?: string; key?: string };
  problemCode?: string | null;
  /** Where the source is on this machine, when the desktop could tell; only the others are asked for. */
  suggestedLocation?: string;
}

export interface ImportChange {
  kind: string;
  key: string;
  action: string;
  beforeName?: string | null;
  afterName?: string | null;
}

export interface BackupPreview {
  confirmation?: string;
  deviceProblems?: DeviceProblem[];
  sources?: BackupSource[];
  targetFiles?: number;
  changes?: ImportChange[];
}

export type Mappings = Record<string, string>;

export interface ProtectionReceipt {
  type: string;
  destination?: string;
}

export interface Failure {
  code: string;
  /** What the back end named beside the code: the backup's file at fault, the folder and the system's reason. */
  detail?: string;
  protection?: ProtectionReceipt;
  historyRestore?: { candidate?: unknown; accepted?: unknown; protection?: unknown } | null;
}

export function normaliseFailure(failure: unknown): Failure {
  if (typeof failure !== "object" || failure === null) return { code: "unknown" };
  const record = failure as { code?: unknown; protection?: unknown; history_restore?: unknown };
  return {
    code: typeof record.code === "string" ? record.code : "unknown",
    detail: failureDetail(failure) ?? undefined,
    protection: (record.protection as ProtectionReceipt | undefined) ?? undefined,
    historyRestore: (record.history_restore as Failure["historyRestore"]) ?? undefined,
  };
}

/** A folder that can be written: a parent and a name that is not blank. */
export const folderComplete = (folder: BackupFolder): boolean => folder.parent !== "" && folder.name.trim() !== "";

export const locatorText = (locator: BackupSource["locator"]): string =>
  locator.type === "remote" ? (locator.address ?? "") : locator.type === "providerResource" ? (locator.key ?? "") : (locator.path ?? "");

export type ProtectionKind = "cloudVersion" | "localBackup" | "directOverwrite";

export function protectionChoice(kind: ProtectionKind, folder: BackupFolder) {
  return kind === "localBackup" ? { type: kind, folder } : { type: kind };
}
