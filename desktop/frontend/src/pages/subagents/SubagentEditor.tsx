// The editor of one subagent (or a new one): name, usage description with agent drafting, role
// prompt, member Skills, the changes against the saved definition, and the save footer.
import { memo, useCallback, useContext, useEffect, useMemo, useRef, useState, type FormEvent, type KeyboardEvent } from "react";
import { colon } from "../../i18n/store";
import { useTranslation } from "react-i18next";
import { ArrowLeft, FormField, Search, iconDefaults, useElementRows, type RowMeasure } from "../../components";
import { settingsApi } from "../../bridge/api";
import { messages, withDetail } from "../../i18n/messages";
import { PageApisContext } from "../../shell/pageApis";
import {
  hasInvalidField,
  invertCurrentResults,
  selectCurrentResults,
  selectionTools,
  toggleMember,
  visibleMembers,
  type Draft,
  type Validation,
} from "./editorModel";
import { MemberText, memberTexts, type MemberTexts } from "./MemberText";
import { newRequestId, type SubagentMemberView, type SubagentView } from "./model";

export interface DescriptionApi {
  descriptionAgents?: () => Promise<unknown>;
  generateDescription?: (request: unknown) => Promise<unknown>;
  cancelDescription?: (requestId: string) => Promise<unknown>;
}

interface DraftingAgent {
  agentId: string;
  displayName: string;
  available: boolean;
}

interface Props {
  editing: SubagentView | undefined;
  draft: Draft;
  onDraft: (draft: Draft) => void;
  validation: Validation;
  busy: boolean;
  error: string | undefined;
  /** The back end's account of the error, shown beside its text. */
  errorDetail?: string | null;
  installedNames: string[];
  api: DescriptionApi;
  onSave: () => void;
  onLeave: () => void;
}

const readAgents = (value: unknown): DraftingAgent[] =>
  Array.isArray(value)
    ? value.filter(
        (entry): entry is DraftingAgent =>
          typeof entry === "object" && entry !== null && typeof entry.agentId === "string" && typeof entry.displayName === "string",
      )
    : [];

export function SubagentEditor({ editing, draft, onDraft, validation, busy, error, errorDetail, installedNames, api, onSave, onLeave }: Props) {
  const { t } = useTranslation();
  const pageApis = useContext(PageApisContext);
  const settings = pageApis?.settings ?? settingsApi;
  const nameInput = useRef<HTMLInputElement>(null);
  const [nameTouched, setNameTouched] = useState(false);
  // A new form shows no error before the user has typed into or left a field.
  const [descriptionTouched, setDescriptionTouched] = useState(false);

  // Every new draft value counts, so that a drafted description arriving late can tell it is stale.
  const changes = useRef(0);
  const latestDraft = useRef(draft);
  latestDraft.current = draft;
  const change = (next: Draft) => {
    changes.current += 1;
    latestDraft.current = next;
    onDraft(next);
  };

  useEffect(() => {
    nameInput.current?.focus({ preventScroll: true });
  }, []);

  // --- drafting the description with an agent ---------------------------------------------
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

  // --- members --------------------------------------------------------------------------------
  const { i18n } = useTranslation();
  const [memberSearch, setMemberSearch] = useState("");
  const [selectedOnly, setSelectedOnly] = useState(false);
  const [anchor, setAnchor] = useState<string | undefined>(undefined);
  const visible = visibleMembers(validation.all, memberSearch, selectedOnly, validation.selected, i18n.language);
  const tools = selectionTools(draft.memberNames, visible);
  const setMembers = (memberNames: string[]) => change({ ...draft, memberNames });
  // One handler for every row, so that rows whose state did not change are not drawn again.
  const toggleRef = useRef<(index: number, shift: boolean) => void>(() => undefined);
  toggleRef.current = (index, shift) => {
    const next = toggleMember(draft.memberNames, visible, index, shift, anchor);
    setAnchor(next.anchor);
    setMembers(next.memberNames);
  };
  const onToggle = useCallback((index: number, shift: boolean) => toggleRef.current(index, shift), []);
  const rowTexts = useMemo(() => memberTexts(t), [t]);
  const addedText = t("subagents.added");
  const memberList = useRef<HTMLUListElement>(null);
  const memberRows = useElementRows(memberList, {
    count: visible.length,
    estimateSize: 42,
    gap: 8,
    getKey: (index) => visible[index].nameKey,
  });
  const onMemberKey = (event: KeyboardEvent) => {
    if ((event.ctrlKey || event.metaKey) && event.key.toLowerCase() === "a") {
      event.preventDefault();
      if (!busy) setMembers(selectCurrentResults(draft.memberNames, visible));
    }
  };

  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (!busy && validation.dirty && !hasInvalidField(validation)) onSave();
  };
  const installed = installedNames.length > 0;
  const submitLabel = busy
    ? t("subagents.saving")
    : editing
      ? t(installed ? "subagents.saveUpdate" : "subagents.save")
      : t("subagents.create");
  const names = (list: { name: string }[]) => (list.length === 0 ? "—" : list.map((entry) => entry.name).join(", "));

  return (
    <section className="subagent-editor">
      <button type="button" className="subagent-back" disabled={busy} onClick={onLeave}>
        <ArrowLeft {...iconDefaults} size={16} />
        {t("subagents.back")}
      </button>
      <h2>{t(editing ? "subagents.edit" : "subagents.create")}</h2>
      <form onSubmit={submit}>
        <div className="subagent-editor-fields">
          <FormField
            id="subagent-name"
            label={t("subagents.name")}
            help={t("subagents.nameHelp")}
            error={validation.invalidName && (nameTouched || draft.name !== "") ? t("subagents.invalidName") : undefined}
          >
            {(control) => (
              <input
                {...control}
                ref={nameInput}
                type="text"
                value={draft.name}
                disabled={busy}
                autoComplete="off"
                spellCheck={false}
                onBlur={() => setNameTouched(true)}
                onChange={(event) => change({ ...draft, name: event.target.value })}
              />
            )}
          </FormField>
          <div className="subagent-description-field">
            <FormField
              id="subagent-description"
              label={t("subagents.description")}
              help={t("subagents.descriptionHelp")}
              error={
                validation.invalidDescription && (descriptionTouched || draft.description !== "" || editing !== undefined)
                  ? t("subagents.descriptionInvalid")
                  : undefined
              }
            >
              {(control) => (
                <textarea
                  {...control}
                  rows={4}
                  value={draft.description}
                  disabled={busy}
                  onBlur={() => setDescriptionTouched(true)}
                  onChange={(event) => change({ ...draft, description: event.target.value })}
                />
              )}
            </FormField>
            {api.generateDescription && (
              <div className="subagent-description-actions">
                {agents.length > 0 ? (
                  <>
                    <label htmlFor="subagent-description-agent">{t("subagents.descriptionAgent")}</label>
                    <select
                      id="subagent-description-agent"
                      value={agentId ?? ""}
                      disabled={busy || running !== undefined}
                      onChange={(event) => setAgentId(event.target.value)}
                    >
                      {agents.map((agent) => (
                        <option key={agent.agentId} value={agent.agentId}>
                          {agent.displayName}
                        </option>
                      ))}
                    </select>
                    <button type="button" className="button secondary" disabled={busy || running !== undefined} onClick={() => void drafting("fill")}>
                      {t("subagents.descriptionFill")}
                    </button>
                    <button
                      type="button"
                      className="button secondary"
                      disabled={busy || running !== undefined || draft.description.trim() === ""}
                      onClick={() => void drafting("polish")}
                    >
                      {t("subagents.descriptionPolish")}
                    </button>
                  </>
                ) : (
                  <p className="subagent-muted">{t("subagents.descriptionUnavailable")}</p>
                )}
                {running !== undefined && (
                  <p className="subagent-muted" role="status">
                    {t("subagents.descriptionRunning")}
                  </p>
                )}
                {notice && (
                  <p className="subagent-notice" role="alert">
                    {notice}
                  </p>
                )}
              </div>
            )}
          </div>
          <div className="subagent-prompt">
            <FormField
              id="subagent-role-prompt"
              label={t("subagents.rolePrompt")}
              help={t("subagents.promptHelp")}
              error={validation.invalidPrompt ? t("subagents.invalidPrompt") : undefined}
            >
              {(control) => (
                <textarea
                  {...control}
                  rows={8}
                  value={draft.rolePrompt}
                  disabled={busy}
                  onChange={(event) => change({ ...draft, rolePrompt: event.target.value })}
                />
              )}
            </FormField>
          </div>
        </div>

        <div className="subagent-member-section">
          <div className="subagent-member-heading">
            <h3>{t("subagents.members")}</h3>
            <span>{t("subagents.selected", { count: validation.selected.size })}</span>
          </div>
          <label className="subagent-member-search">
            <Search {...iconDefaults} size={16} />
            <span className="visually-hidden">{t("subagents.searchMembers")}</span>
            <input
              type="search"
              value={memberSearch}
              placeholder={t("subagents.searchMembers")}
              onChange={(event) => {
                setMemberSearch(event.target.value);
                setAnchor(undefined);
              }}
            />
          </label>
          {validation.all.length > 0 && (
            <div className="subagent-member-selection-tools">
              <button
                type="button"
                className="button text"
                disabled={busy || !tools.canSelect}
                onClick={() => setMembers(selectCurrentResults(draft.memberNames, visible))}
              >
                {t("subagents.selectCurrentResults")}
              </button>
              <button
                type="button"
                className="button text"
                disabled={busy || !tools.canInvert}
                onClick={() => setMembers(invertCurrentResults(draft.memberNames, visible))}
              >
                {t("subagents.invertCurrentResults")}
              </button>
              <button
                type="button"
                className="button text"
                disabled={busy || !tools.canClear}
                onClick={() => {
                  setMembers([]);
                  setAnchor(undefined);
                }}
              >
                {t("subagents.clearSelection")}
              </button>
              <label className="subagent-selected-only">
                <input
                  type="checkbox"
                  checked={selectedOnly}
                  disabled={busy}
                  onChange={(event) => {
                    setSelectedOnly(event.target.checked);
                    setAnchor(undefined);
                  }}
                />
                {t("subagents.showSelectedOnly")}
              </label>
            </div>
          )}
          {validation.all.length === 0 ? (
            <div className="subagent-no-members">
              <p className="subagent-muted">{t("subagents.noMembers")}</p>
              <a className="button primary" href="#discover">
                {t("subagents.discover")}
              </a>
            </div>
          ) : visible.length === 0 ? (
            <p className="subagent-muted">{t("subagents.noMemberResults")}</p>
          ) : (
            <ul ref={memberList} className="subagent-members is-selectable" onKeyDown={onMemberKey} onFocus={memberRows.onFocus}>
              {memberRows.map((index, measure) => {
                const member = visible[index];
                const checked = validation.selected.has(member.nameKey);
                return (
                  <MemberRow
                    key={member.nameKey}
                    member={member}
                    measure={measure}
                    index={index}
                    checked={checked}
                    disabled={busy || (Boolean(member.reasonCode) && !checked)}
                    marker={editing !== undefined && checked && !validation.original.has(member.nameKey) ? addedText : undefined}
                    texts={rowTexts}
                    onToggle={onToggle}
                  />
                );
              }, "li")}
            </ul>
          )}
        </div>

        {editing && (
          <details className="subagent-changes">
            <summary>{t("subagents.changes")}</summary>
            <p>{`${t("subagents.added")}${colon()}${names(validation.added)}`}</p>
            <p>{`${t("subagents.removed")}${colon()}${names(validation.removed)}`}</p>
          </details>
        )}

        {error && (
          <p className="app-error" role="alert">
            {withDetail(messages.subagents(error), { detail: errorDetail })}
          </p>
        )}

        <footer className="subagent-editor-actions">
          <p className="subagent-muted">
            {editing
              ? installed
                ? t("subagents.updateAgents", { names: installedNames.join(", ") })
                : null
              : t("subagents.createdInactive")}
          </p>
          <button type="button" className="button secondary" disabled={busy} onClick={onLeave}>
            {t("subagents.cancel")}
          </button>
          <button type="submit" className="button primary" disabled={busy || !validation.dirty || hasInvalidField(validation)}>
            {submitLabel}
          </button>
        </footer>
      </form>
    </section>
  );
}

const MemberRow = memo(function MemberRow({
  member,
  measure,
  index,
  checked,
  disabled,
  marker,
  texts,
  onToggle,
}: {
  member: SubagentMemberView;
  measure: RowMeasure;
  index: number;
  checked: boolean;
  disabled: boolean;
  marker: string | undefined;
  texts: MemberTexts;
  onToggle: (index: number, shift: boolean) => void;
}) {
  return (
    <li {...measure}>
      <label>
        <input
          type="checkbox"
          checked={checked}
          disabled={disabled}
          onChange={(event) => onToggle(index, (event.nativeEvent as MouseEvent).shiftKey === true)}
        />
        <MemberText member={member} texts={texts} marker={marker} />
      </label>
    </li>
  );
});
