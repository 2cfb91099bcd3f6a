// The add-source dialog's fields become the inputs of one `add_sources` batch.
import { inputWithoutUrlCredentials } from "../../bridge/urlCredentials";

export interface AddFormField {
  key: string;
  label?: string;
  labelKey?: string;
  kind: string;
  required?: boolean;
  defaultValue?: string | null;
  options?: { value: string; label?: string; labelKey?: string }[];
  cardinality?: string;
}

export type AddInput = Record<string, string>;

/** The batch's inputs, or none while a required single-value field is empty. */
export function buildAddInputs(fields: AddFormField[], values: Record<string, string>, language: string): AddInput[] {
  const multiple = fields.find((field) => field.cardinality === "multiple");
  const single: AddInput = {};
  for (const field of fields) {
    if (field === multiple || field.cardinality === "multiple") continue;
    const value = (values[field.key] ?? "").trim();
    if (field.required && value === "") return [];
    single[field.key] = value;
  }
  if (!multiple) return [single];
  const seen = new Set<string>();
  const inputs: AddInput[] = [];
  for (const line of (values[multiple.key] ?? "").split(/\r?\n/)) {
    const value = line.trim();
    const folded = value.toLocaleLowerCase(language);
    if (value === "" || seen.has(folded)) continue;
    seen.add(folded);
    inputs.push({ ...single, [multiple.key]: value });
  }
  return inputs;
}

/** The dialog's starting values: the failed inputs' values one per line on a retry, else the defaults. */
export function initialAddValues(fields: AddFormField[], failedInputs?: AddInput[]): Record<string, string> {
  const values: Record<string, string> = {};
  for (const field of fields) {
    values[field.key] = failedInputs
      ? failedInputs
          .map((input) => input[field.key] ?? "")
          .filter((value) => value !== "")
          .join("\n")
      : (field.defaultValue ?? "");
  }
  return values;
}

export interface AddResult {
  succeeded: { index: number }[];
  failed: { index: number; error: unknown }[];
}

export type NormalizedAddResult =
  | { valid: true; succeeded: AddInput[]; failed: { input: AddInput; error: unknown }[] }
  | { valid: false };

const errorCode = (error: unknown): unknown =>
  error && typeof error === "object" ? (error as { code?: unknown }).code : undefined;

/**
 * Maps a batch answer back to its inputs; cancelled inputs are dropped, a stray index spoils the whole answer.
 * A failed input, shown in the list of failures and put back for a retry, keeps no URL's user and password.
 */
export function normalizeAddResult(
  inputs: AddInput[],
  outcome: { ok: true; value: AddResult } | { ok: false; error: unknown },
): NormalizedAddResult {
  if (!outcome.ok) {
    if (errorCode(outcome.error) === "cancelled") return { valid: true, succeeded: [], failed: [] };
    return {
      valid: true,
      succeeded: [],
      failed: inputs.map((input) => ({ input: inputWithoutUrlCredentials(input), error: outcome.error })),
    };
  }
  const inRange = (index: number) => Number.isInteger(index) && index >= 0 && index < inputs.length;
  const succeeded = outcome.value.succeeded ?? [];
  const failed = outcome.value.failed ?? [];
  if (![...succeeded, ...failed].every((entry) => inRange(entry.index))) return { valid: false };
  return {
    valid: true,
    succeeded: succeeded.map((entry) => inputs[entry.index]),
    failed: failed
      .filter((entry) => errorCode(entry.error) !== "cancelled")
      .map((entry) => ({ input: inputWithoutUrlCredentials(inputs[entry.index]), error: entry.error })),
  };
}
