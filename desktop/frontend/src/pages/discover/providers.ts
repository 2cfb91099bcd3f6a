// The provider descriptors as the page reads them, and the tabs they make.
import { translate } from "../../i18n/store";
import type { AddFormField } from "./addInputs";
import type { EmptySourceVisibility } from "./displayList";

export interface Presentation {
  icon?: string;
  refreshLabelKey?: string;
  refreshAllLabelKey?: string;
  addLabelKey?: string;
  addDescriptionKey?: string;
  refreshAllSources?: boolean;
  discoverAllLabelKey?: string;
  discoverDirectoryLabelKey?: string;
  emptySourceVisibility?: EmptySourceVisibility;
}

export interface Provider {
  id: string;
  displayName: string;
  displayNameKey?: string;
  tabVisible: boolean;
  tabOrder: number;
  displayGroup: string | null;
  availability: { state: string; code?: string; message?: string };
  refreshScopes: string[];
  discoveryScopes: string[];
  discoveryMode: string;
  addForm?: { fields: AddFormField[] };
  removable: boolean;
  managementCapabilities: string[];
  presentation: Presentation;
}

type Raw = Record<string, unknown>;
const isRecord = (value: unknown): value is Raw => typeof value === "object" && value !== null && !Array.isArray(value);
const texts = (value: unknown) => (Array.isArray(value) ? value.filter((v): v is string => typeof v === "string") : []);
const text = (value: unknown) => (typeof value === "string" ? value : undefined);

function readPresentation(value: unknown): Presentation {
  if (!isRecord(value)) return {};
  const visibility = value.emptySourceVisibility;
  const presentation: Presentation = {};
  for (const key of [
    "icon",
    "refreshLabelKey",
    "refreshAllLabelKey",
    "addLabelKey",
    "addDescriptionKey",
    "discoverAllLabelKey",
    "discoverDirectoryLabelKey",
  ] as const) {
    const found = text(value[key]);
    if (found) presentation[key] = found;
  }
  if (typeof value.refreshAllSources === "boolean") presentation.refreshAllSources = value.refreshAllSources;
  if (visibility === "visible" || visibility === "hidden" || visibility === "hidden_always") {
    presentation.emptySourceVisibility = visibility;
  }
  return presentation;
}

function readAddForm(value: unknown): Provider["addForm"] {
  if (!isRecord(value) || !Array.isArray(value.fields)) return undefined;
  const fields = value.fields.filter(isRecord).map(
    (field): AddFormField => ({
      key: String(field.key ?? ""),
      ...(text(field.label) !== undefined ? { label: text(field.label) } : {}),
      ...(text(field.labelKey) !== undefined ? { labelKey: text(field.labelKey) } : {}),
      kind: text(field.kind) ?? "text",
      required: field.required === true,
      defaultValue: text(field.defaultValue) ?? null,
      options: Array.isArray(field.options)
        ? field.options.filter(isRecord).map((option) => ({
            value: String(option.value ?? ""),
            ...(text(option.label) !== undefined ? { label: text(option.label) } : {}),
            ...(text(option.labelKey) !== undefined ? { labelKey: text(option.labelKey) } : {}),
          }))
        : [],
      cardinality: text(field.cardinality) ?? "single",
    }),
  );
  return { fields };
}

export function readProviders(value: unknown): Provider[] {
  if (!Array.isArray(value)) return [];
  return value.filter(isRecord).flatMap((raw): Provider[] => {
    if (typeof raw.id !== "string") return [];
    const availability = isRecord(raw.availability) ? raw.availability : {};
    return [
      {
        id: raw.id,
        displayName: text(raw.displayName) ?? raw.id,
        ...(text(raw.displayNameKey) ? { displayNameKey: text(raw.displayNameKey) } : {}),
        tabVisible: raw.tabVisible === true,
        tabOrder: typeof raw.tabOrder === "number" ? raw.tabOrder : 0,
        displayGroup: text(raw.displayGroup) ?? null,
        availability: {
          state: text(availability.state) ?? "available",
          ...(text(availability.code) ? { code: text(availability.code) } : {}),
          ...(text(availability.message) ? { message: text(availability.message) } : {}),
        },
        refreshScopes: texts(raw.refreshScopes),
        discoveryScopes: texts(raw.discoveryScopes),
        discoveryMode: text(raw.discoveryMode) ?? "enumerated",
        ...(readAddForm(raw.addForm) ? { addForm: readAddForm(raw.addForm) } : {}),
        removable: raw.removable === true,
        managementCapabilities: texts(raw.managementCapabilities),
        presentation: readPresentation(raw.presentation),
      },
    ];
  });
}

/** The provider's name: its key translated, with its own name as the default. */
export function providerName(provider: Provider | undefined, fallbackId = ""): string {
  if (!provider) return fallbackId;
  return provider.displayNameKey
    ? translate(provider.displayNameKey, { defaultValue: provider.displayName })
    : provider.displayName;
}

/** A presentation label key's text, or the default text when the provider names none. */
export function labelOf(key: string | undefined, fallbackKey: string, values?: Record<string, unknown>): string {
  return translate(key ?? fallbackKey, values);
}

/** The tab a provider's sources are listed in. */
export const tabOf = (provider: Provider): string => provider.displayGroup ?? provider.id;

/** The tabs, in their order. */
export function tabProviders(providers: readonly Provider[]): Provider[] {
  return providers
    .filter((provider) => provider.tabVisible)
    .sort((a, b) => a.tabOrder - b.tabOrder || (a.displayName < b.displayName ? -1 : a.displayName > b.displayName ? 1 : 0));
}

export const hasCapability = (provider: Provider | undefined, capability: string) =>
  provider?.managementCapabilities.includes(capability) === true;

export const isUnavailable = (provider: Provider | undefined) => provider?.availability.state === "unavailable";

/** Unavailable because Git is missing: the page shows its Git notice instead of the error. */
export const lacksGit = (provider: Provider | undefined) =>
  isUnavailable(provider) &&
  (provider?.availability.code === "git_unavailable" || provider?.availability.code === "git_check_failed");
