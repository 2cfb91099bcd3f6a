// A candidate's description with its translation: what is shown, the translate button or menu,
// errors and outdated notices, and the inline editor of the draft.
import { useState } from "react";
import { ActionMenu, Languages, iconDefaults, type MenuAction } from "../../components";
import { messages } from "../../i18n/messages";
import { currentLanguage, translate } from "../../i18n/store";
import { useAgentChoice } from "./agentChoice";
import type { DisplayItem } from "./displayList";
import { useDiscoverPage } from "./pageModel";

/** Translating is offered while the provider is available and the content is readable and safe. */
export function translationAllowed(item: DisplayItem, providerUnavailable: boolean): boolean {
  const code = item.contentReadIssue?.code;
  return !providerUnavailable && code !== "candidate_missing" && code !== "unsafe_content";
}

/**
 * Whether a text already reads in the interface language, so that translating it would give it back:
 * Chinese for a Chinese interface when most of its letters are Chinese characters; English when it
 * has Latin letters and no Chinese, Japanese or Korean characters.
 */
export function alreadyInLanguage(text: string, language: string): boolean {
  const cjk = (text.match(/[\u3040-\u30ff\u3400-\u9fff\uac00-\ud7af]/g) ?? []).length;
  const latin = (text.match(/[A-Za-z]/g) ?? []).length;
  if (cjk + latin === 0) return false;
  if (language.startsWith("zh")) return cjk / (cjk + latin / 4) >= 0.5;
  return cjk === 0 && latin > 0;
}

export function CandidateDescription({
  item,
  providerUnavailable,
  compact,
}: {
  item: DisplayItem;
  providerUnavailable: boolean;
  compact: boolean;
}) {
  const t = translate;
  const page = useDiscoverPage();
  const agents = useAgentChoice();
  const [showOriginal, setShowOriginal] = useState(false);
  const translation = page.translation;
  const state = page.translationState;
  const overlay = translation.overlay(item.id);
  const draft = state.drafts.get(item.id);
  const busy = state.busy.has(item.id);
  const editorOpen = state.editor === item.id;
  const original = item.description ?? "";
  const hasDraft = overlay?.draftText !== undefined;
  const confirmed = overlay?.confirmedText;
  const allowed = translationAllowed(item, providerUnavailable);
  const offered = allowed && !alreadyInLanguage(item.description ?? "", currentLanguage());
  const controlsDisabled = page.pageBusy || !agents.selected;
  const startTranslation = () => {
    translation.openEditor(null);
    void translation.translate([item.id], agents.language, agents.selected);
  };

  const shown = showOriginal ? original : draft?.hasText ? draft.text : (confirmed ?? original);
  const errorCodeShown = draft?.error ?? state.confirmErrors.get(item.id) ?? state.itemErrors.get(item.id);
  const menu: MenuAction[] = [];
  if (hasDraft) menu.push({ label: t("discovery.translation.edit"), onSelect: () => translation.openEditor(item.id) });
  if (confirmed !== undefined || (hasDraft && overlay?.stale)) {
    menu.push({
      label: t(showOriginal ? "discovery.translation.showTranslation" : "discovery.translation.viewOriginal"),
      onSelect: () => setShowOriginal((was) => !was),
    });
  }
  if (allowed) {
    menu.push({ label: t("discovery.translation.retranslate"), onSelect: startTranslation, disabled: busy || controlsDisabled });
  }

  return (
    <div className="candidate-description">
      <p className="candidate-description-text" title={shown}>
        {shown}
      </p>
      {hasDraft && !editorOpen && <span className="candidate-draft-label">{t("discovery.translation.draft")}</span>}
      {!hasDraft && confirmed === undefined && offered && (
        <button
          type="button"
          className={compact ? "link-button icon-only" : "link-button"}
          aria-label={compact ? labelOf(t, busy, errorCodeShown) : undefined}
          title={labelOf(t, busy, errorCodeShown)}
          disabled={busy || controlsDisabled}
          onClick={startTranslation}
        >
          <Languages {...iconDefaults} size={14} />
          {!compact && <span>{labelOf(t, busy, errorCodeShown)}</span>}
        </button>
      )}
      {(hasDraft || confirmed !== undefined) && menu.length > 0 && (
        <ActionMenu actions={menu} label={t("discovery.translation.actions")} className="link-button">
          <Languages {...iconDefaults} size={14} />
          {!compact && <span>{t("discovery.translation.actions")}</span>}
        </ActionMenu>
      )}
      {!editorOpen && errorCodeShown && (
        <p className="candidate-translation-error" role="alert">
          {messages.translationItem(errorCodeShown)}
        </p>
      )}
      {!editorOpen && overlay?.stale && (
        <p className="candidate-translation-stale" role="status">
          {t(showOriginal ? "discovery.translation.sourceUpdatedOriginal" : "discovery.translation.sourceUpdated")}
        </p>
      )}
      {editorOpen && hasDraft && (
        <TranslationEditor item={item} allowed={allowed} onTranslate={startTranslation} />
      )}
    </div>
  );
}

function labelOf(t: (key: string) => string, busy: boolean, error: string | undefined) {
  return t(busy ? "discovery.translation.translating" : error ? "discovery.translation.retry" : "discovery.translation.translate");
}

function TranslationEditor({ item, allowed, onTranslate }: { item: DisplayItem; allowed: boolean; onTranslate: () => void }) {
  const t = translate;
  const page = useDiscoverPage();
  const translation = page.translation;
  const state = page.translationState;
  const overlay = translation.overlay(item.id);
  const draft = state.drafts.get(item.id);
  const busy = state.busy.has(item.id);
  const error = draft?.error ?? state.confirmErrors.get(item.id);
  const confirmDisabled = busy || overlay?.stale === true || !draft?.hasText || state.confirmRunning;
  return (
    <div className="translation-review">
      <div className="translation-review-original">
        <h4>{t("discovery.translation.original")}</h4>
        <p>{item.description}</p>
      </div>
      <div className="translation-review-draft">
        <label htmlFor={`translation-editor-${item.id}`}>{t("discovery.translation.editDraft")}</label>
        <textarea
          id={`translation-editor-${item.id}`}
          rows={4}
          value={draft?.text ?? ""}
          disabled={busy}
          onChange={(event) => translation.edit(item.id, event.target.value)}
          onBlur={() => translation.flush(item.id).catch(() => undefined)}
        />
        {overlay?.stale && <p role="status">{t("discovery.translation.sourceUpdated")}</p>}
        {error && (
          <p role="alert" className="candidate-translation-error">
            {messages.translationItem(error)}
          </p>
        )}
      </div>
      <footer className="translation-review-footer">
        <span className="translation-review-meta">{[overlay?.targetLanguage, overlay?.agentId].filter(Boolean).join(" · ")}</span>
        <button type="button" className="button secondary" onClick={() => translation.openEditor(null)}>
          {t("discovery.translation.collapse")}
        </button>
        <button
          type="button"
          className="button secondary"
          onClick={() => void translation.discard(item.id).then(() => translation.openEditor(null)).catch(() => undefined)}
        >
          {t("discovery.translation.discardDraft")}
        </button>
        {allowed && (
          <button type="button" className="button secondary" disabled={busy} onClick={onTranslate}>
            {t("discovery.translation.retranslate")}
          </button>
        )}
        <button
          type="button"
          className="button primary"
          disabled={confirmDisabled}
          onClick={() =>
            void translation.confirmOne(item.id).then((done) => {
              if (done) translation.openEditor(null);
            })
          }
        >
          {t("discovery.translation.confirm")}
        </button>
      </footer>
    </div>
  );
}
