// The repository description dialog's rules: what saving sends, and how a generation ends.

import { isRecord } from "./records";

export interface DescriptionOverlay {
  itemId: string;
  targetLanguage: string;
  draftText?: string;
  confirmedText?: string;
  agentId: string;
  revision: number;
  stale: boolean;
}

export interface DescriptionOperation {
  operationId: string;
  items: { itemId: string; state: string; errorCode?: string }[];
}

/** A description may hold at most 64 KiB of UTF-8. */
export const descriptionByteLimit = 65536;


export function readOverlay(value: unknown): DescriptionOverlay | null {
  if (!isRecord(value) || typeof value.itemId !== "string") return null;
  return {
    itemId: value.itemId,
    targetLanguage: typeof value.targetLanguage === "string" ? value.targetLanguage : "",
    ...(typeof value.draftText === "string" ? { draftText: value.draftText } : {}),
    ...(typeof value.confirmedText === "string" ? { confirmedText: value.confirmedText } : {}),
    agentId: typeof value.agentId === "string" ? value.agentId : "",
    revision: typeof value.revision === "number" ? value.revision : 0,
    stale: value.stale === true,
  };
}

export function readDescriptionOperation(value: unknown): DescriptionOperation | null {
  if (!isRecord(value) || typeof value.operationId !== "string") return null;
  const items = (Array.isArray(value.items) ? value.items : []).filter(isRecord).map((item) => ({
    itemId: String(item.itemId ?? ""),
    state: String(item.state ?? ""),
    ...(typeof item.errorCode === "string" ? { errorCode: item.errorCode } : {}),
  }));
  return { operationId: value.operationId, items };
}

/** Settled when no item is queued or running. */
export const isSettled = (operation: DescriptionOperation) =>
  operation.items.every((item) => item.state !== "queued" && item.state !== "running");

/** The error a settled generation ends with, or null when it produced a draft. */
export function generationError(operation: DescriptionOperation): string | null {
  const failed = operation.items.find((item) => item.state === "failed" || item.state === "cancelled");
  if (!failed) return null;
  return failed.errorCode ?? (failed.state === "cancelled" ? "cancelled" : "unknown");
}

export type SavePlan = { error: "too_long" } | { saveDraft: boolean };

/** Whether confirming first saves the text as a draft; a text over the limit sends nothing. */
export function planDescriptionSave(
  overlay: DescriptionOverlay | null,
  text: string,
  dirty: boolean,
  language: string,
): SavePlan {
  if (new TextEncoder().encode(text).length > descriptionByteLimit) return { error: "too_long" };
  const saveDraft =
    !overlay || text.trim() !== (overlay.draftText ?? "") || dirty || overlay.targetLanguage !== language;
  return { saveDraft };
}

/** Confirming waits for a text, for the work to end, and for a stale draft to be edited. */
export function canConfirmDescription(
  overlay: DescriptionOverlay | null,
  text: string,
  dirty: boolean,
  working: boolean,
): boolean {
  if (text.trim() === "" || working) return false;
  return !(overlay?.stale && !dirty);
}
