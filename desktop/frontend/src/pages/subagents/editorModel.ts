// The editor's draft, its validation against the limits the back end enforces, and the rules of
// the member list (search, Shift ranges, select, invert, clear).
import type { SubagentFields, SubagentMemberView, SubagentView, SubagentsSnapshot } from "./model";

export type Draft = SubagentFields;

export const nameLimitPattern = /^[A-Za-z0-9_][A-Za-z0-9_-]{0,255}$/;
export const descriptionByteLimit = 65_536;
export const promptByteLimit = 1_048_576;

const encoder = new TextEncoder();
export const utf8Length = (text: string) => encoder.encode(text).length;
const nameIdentity = (name: string) => name.trim().normalize("NFC").toLowerCase();

export function draftOf(view: SubagentView | undefined): Draft {
  if (!view) return { name: "", description: "", rolePrompt: "", memberNames: [] };
  return {
    name: view.subagent.name,
    description: view.subagent.description,
    rolePrompt: view.subagent.rolePrompt,
    memberNames: view.members.map((member) => member.nameKey),
  };
}

export interface Validation {
  selected: ReadonlySet<string>;
  original: ReadonlySet<string>;
  all: SubagentMemberView[];
  added: SubagentMemberView[];
  removed: SubagentMemberView[];
  dirty: boolean;
  invalidName: boolean;
  invalidDescription: boolean;
  invalidPrompt: boolean;
  unavailable: boolean;
}

export function validate(draft: Draft, editing: SubagentView | undefined, snapshot: SubagentsSnapshot | undefined): Validation {
  const selected = new Set(draft.memberNames);
  const original = new Set(editing?.members.map((member) => member.nameKey) ?? []);
  const library = snapshot?.members ?? [];
  const known = new Set(library.map((member) => member.nameKey));
  // A member that left the library stays listed with its reason, so that it can be taken out.
  const missing = (editing?.members ?? [])
    .filter((member) => !known.has(member.nameKey))
    .map((member) => ({ ...member, reasonCode: member.reasonCode || "center_content_missing" }));
  const all = [...library, ...missing];
  const added = all.filter((member) => selected.has(member.nameKey) && !original.has(member.nameKey));
  const removed = all.filter((member) => original.has(member.nameKey) && !selected.has(member.nameKey));
  const sameMembers = selected.size === original.size && [...selected].every((key) => original.has(key));
  const dirty =
    !editing ||
    draft.name !== editing.subagent.name ||
    draft.description !== editing.subagent.description ||
    draft.rolePrompt !== editing.subagent.rolePrompt ||
    !sameMembers;
  const trimmedName = draft.name.trim();
  const takenBy = (snapshot?.subagents ?? []).some(
    (view) => view.subagent.id !== editing?.subagent.id && nameIdentity(view.subagent.name) === nameIdentity(trimmedName),
  );
  const trimmedDescription = draft.description.trim();
  const usable = new Set(all.filter((member) => !member.reasonCode).map((member) => member.nameKey));
  return {
    selected,
    original,
    all,
    added,
    removed,
    dirty,
    invalidName: !nameLimitPattern.test(trimmedName) || takenBy,
    invalidDescription: trimmedDescription === "" || utf8Length(trimmedDescription) > descriptionByteLimit,
    invalidPrompt: utf8Length(draft.rolePrompt) > promptByteLimit,
    unavailable: draft.memberNames.some((key) => !usable.has(key)),
  };
}

export const hasInvalidField = (validation: Validation) =>
  validation.invalidName || validation.invalidDescription || validation.invalidPrompt || validation.unavailable;

/** Whether leaving would lose work: an edit with changes, or a new subagent with anything entered. */
export function hasUnsavedChanges(draft: Draft, editing: SubagentView | undefined, validation: Validation): boolean {
  if (editing) return validation.dirty;
  return draft.name !== "" || draft.description !== "" || draft.rolePrompt !== "" || draft.memberNames.length > 0;
}

export function visibleMembers(
  all: readonly SubagentMemberView[],
  search: string,
  selectedOnly: boolean,
  selected: ReadonlySet<string>,
  locale: string,
): SubagentMemberView[] {
  const wanted = search.toLocaleLowerCase(locale);
  return all.filter(
    (member) => member.name.toLocaleLowerCase(locale).includes(wanted) && (!selectedOnly || selected.has(member.nameKey)),
  );
}

const withAdded = (memberNames: readonly string[], keys: readonly string[]) => {
  const present = new Set(memberNames);
  return [...memberNames, ...keys.filter((key) => !present.has(key))];
};
const withRemoved = (memberNames: readonly string[], keys: readonly string[]) => {
  const gone = new Set(keys);
  return memberNames.filter((key) => !gone.has(key));
};
const usableKeys = (members: readonly SubagentMemberView[]) => members.filter((member) => !member.reasonCode).map((member) => member.nameKey);

/** Toggles the visible member at `index`; with Shift from a visible anchor, the whole range. */
export function toggleMember(
  memberNames: readonly string[],
  visible: readonly SubagentMemberView[],
  index: number,
  shift: boolean,
  anchor: string | undefined,
): { memberNames: string[]; anchor: string | undefined } {
  const clicked = visible[index];
  if (!clicked) return { memberNames: [...memberNames], anchor };
  const selecting = !memberNames.includes(clicked.nameKey);
  const anchorIndex = anchor === undefined ? -1 : visible.findIndex((member) => member.nameKey === anchor);
  const covered =
    shift && anchorIndex >= 0
      ? visible.slice(Math.min(anchorIndex, index), Math.max(anchorIndex, index) + 1)
      : [clicked];
  const next = selecting
    ? withAdded(memberNames, usableKeys(covered))
    : withRemoved(memberNames, covered.map((member) => member.nameKey));
  return { memberNames: next, anchor: shift ? anchor : clicked.nameKey };
}

export const selectCurrentResults = (memberNames: readonly string[], visible: readonly SubagentMemberView[]) =>
  withAdded(memberNames, usableKeys(visible));

export function invertCurrentResults(memberNames: readonly string[], visible: readonly SubagentMemberView[]): string[] {
  const selected = new Set(memberNames);
  const removed = withRemoved(memberNames, visible.filter((member) => selected.has(member.nameKey)).map((member) => member.nameKey));
  return withAdded(removed, usableKeys(visible.filter((member) => !selected.has(member.nameKey))));
}

export function selectionTools(memberNames: readonly string[], visible: readonly SubagentMemberView[]) {
  const selected = new Set(memberNames);
  return {
    canSelect: visible.some((member) => !member.reasonCode && !selected.has(member.nameKey)),
    canInvert: visible.some((member) => selected.has(member.nameKey) || !member.reasonCode),
    canClear: memberNames.length > 0,
  };
}
