// The editor of one subagent (or a new one): name, usage description with agent drafting, role
// prompt, member Skills, the changes against the saved definition, and the save footer.
import { useContext, useEffect, useRef, useState, type FormEvent } from "react";
import { useTranslation } from "react-i18next";
import { ArrowLeft, FormField, iconDefaults } from "../../components";
import { settingsApi } from "../../bridge/api";
import { messages, withDetail } from "../../i18n/messages";
import { colon } from "../../i18n/store";
import { PageApisContext } from "../../shell/pageApis";
import { DescriptionDrafting } from "./DescriptionDrafting";
import { hasInvalidField, type Draft, type Validation } from "./editorModel";
import { MemberPicker } from "./MemberPicker";
import type { SubagentView } from "./model";
import { useDescriptionDrafting, type DescriptionApi } from "./useDescriptionDrafting";

export type { DescriptionApi } from "./useDescriptionDrafting";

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

  const drafting = useDescriptionDrafting({ api, settings, latestDraft, changes, change });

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
            {api.generateDescription && <DescriptionDrafting drafting={drafting} busy={busy} description={draft.description} />}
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

        <MemberPicker
          validation={validation}
          memberNames={draft.memberNames}
          setMembers={(memberNames) => change({ ...draft, memberNames })}
          busy={busy}
          editing={editing !== undefined}
        />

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
