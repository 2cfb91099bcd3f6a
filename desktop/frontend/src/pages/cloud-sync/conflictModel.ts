// Conflict records and the choices the conflict dialog sends.

export interface ConflictLocation {
  path: string;
  pointer: string;
  kind?: string;
}

export type ConflictValue =
  | { type: "missing" }
  | { type: "json"; value: unknown }
  | { type: "object"; files: { path: string; value: unknown }[] }
  | { type: "text"; content: string; bytes: number; executable: boolean; sha256: string }
  | { type: "binary"; bytes: number; executable: boolean; sha256: string };

export interface RelatedLocation {
  location: ConflictLocation;
  base: ConflictValue;
  local: ConflictValue;
  remote: ConflictValue;
}

export interface ConflictView {
  conflict: ConflictLocation;
  base: ConflictValue;
  local: ConflictValue;
  remote: ConflictValue;
  related?: RelatedLocation[];
}

export interface ConflictPreview {
  conflicts?: ConflictView[];
  decisions?: { conflict: ConflictLocation; value: ConflictValue; related?: { location: ConflictLocation; value: ConflictValue }[] }[];
  impact?: { targetFiles?: number; changes?: never[]; sources?: never[] } | null;
  confirmation?: string;
}

export type JsonChange = { type: "set"; value: unknown } | { type: "remove" };

export type ConflictChoice =
  | { type: "base" | "local" | "remote" | "delete" }
  | { type: "json"; value: unknown }
  | { type: "text"; value: string; executable: boolean }
  | { type: "fields"; edits: { location: ConflictLocation; change: JsonChange }[] };

export interface Resolution {
  conflict: ConflictLocation;
  choice: ConflictChoice;
}

export const sameConflict = (a: ConflictLocation, b: ConflictLocation) =>
  a.path === b.path && a.pointer === b.pointer && a.kind === b.kind;

export const isContentPath = (path: string) => path.includes("/content/");

/** JSON mode for a non-empty pointer or a field conflict; text mode otherwise. */
export const editsAsJson = (location: ConflictLocation, kind: string | undefined) =>
  location.pointer !== "" || kind === "field";

/** The text an editor starts from. */
export function editorText(value: ConflictValue): string {
  if (value.type === "text") return value.content;
  if (value.type === "json") return JSON.stringify(value.value, null, 2);
  return "null";
}

/** Parses an edited JSON text; undefined when it does not parse (an empty text does not). */
export function parseEdited(text: string): { value: unknown } | undefined {
  try {
    return { value: JSON.parse(text) };
  } catch {
    return undefined;
  }
}

/** A related location is edited from its local value, or the cloud one when the local is missing. */
export const relatedStart = (related: RelatedLocation): ConflictValue =>
  related.local.type === "missing" ? related.remote : related.local;
