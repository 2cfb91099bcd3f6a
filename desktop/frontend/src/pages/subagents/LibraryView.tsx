// The library: a search over names and one card per subagent with its installation state.
import { useRef, type Ref, type SyntheticEvent } from "react";
import { useTranslation } from "react-i18next";
import { Ellipsis, Layers, PageSearchField, Plus, iconDefaults, type SearchInputHandle } from "../../components";
import { agentName, usageLine, type SubagentView, type SubagentsSnapshot } from "./model";

/** Buttons take keyboard focus when clicked (some web views leave it where it was), without scrolling. */
export function focusClickedButton(event: SyntheticEvent) {
  const button = (event.target as HTMLElement).closest?.("button");
  if (button instanceof HTMLButtonElement && !button.disabled) button.focus({ preventScroll: true });
}

export function SubagentIcon() {
  return (
    <span className="subagent-icon" aria-hidden="true">
      <Layers {...iconDefaults} size={24} />
    </span>
  );
}

/** The card menu: a disclosure whose panel holds Edit (library cards only) and Delete. */
export function CardMenu({ name, onEdit, onDelete }: { name: string; onEdit?: () => void; onDelete: () => void }) {
  const { t } = useTranslation();
  const menu = useRef<HTMLDetailsElement>(null);
  const close = () => {
    if (menu.current) menu.current.open = false;
  };
  return (
    <details
      ref={menu}
      className="subagent-menu"
      onKeyDown={(event) => {
        if (event.key !== "Escape" || !menu.current?.open) return;
        event.preventDefault();
        event.stopPropagation();
        close();
        menu.current.querySelector("summary")?.focus();
      }}
    >
      <summary aria-label={t("subagents.more", { name })}>
        <Ellipsis {...iconDefaults} size={18} />
      </summary>
      <div className="subagent-menu-panel">
        {onEdit && (
          <button
            type="button"
            className="subagent-menu-item"
            onClick={() => {
              close();
              onEdit();
            }}
          >
            {t("subagents.edit")}
          </button>
        )}
        <button
          type="button"
          className="subagent-menu-item is-danger"
          onClick={() => {
            close();
            onDelete();
          }}
        >
          {t("subagents.delete")}
        </button>
      </div>
    </details>
  );
}

interface Props {
  snapshot: SubagentsSnapshot;
  search: string;
  onSearch: (value: string) => void;
  searchRef: Ref<SearchInputHandle>;
  onCreate: () => void;
  onOpen: (view: SubagentView) => void;
  onEdit: (view: SubagentView) => void;
  onDelete: (view: SubagentView) => void;
  hidden: boolean;
}

export function LibraryView({ snapshot, search, onSearch, searchRef, onCreate, onOpen, onEdit, onDelete, hidden }: Props) {
  const { t, i18n } = useTranslation();
  const wanted = search.toLocaleLowerCase(i18n.language);
  const matches = snapshot.subagents.filter((view) => view.subagent.name.toLocaleLowerCase(i18n.language).includes(wanted));
  return (
    <section className="subagent-library" aria-label={t("subagents.library")} hidden={hidden} onClickCapture={focusClickedButton}>
      <div className="subagent-library-tools">
        <PageSearchField
          label={t("subagents.search")}
          placeholder={t("subagents.search")}
          clearLabel={t("subagents.clear")}
          value={search}
          onChange={onSearch}
          inputRef={searchRef}
          modalFallback
        />
        <button type="button" className="button primary" onClick={onCreate}>
          <Plus {...iconDefaults} size={16} />
          {t("subagents.create")}
        </button>
      </div>
      {search !== "" && (
        <p className="subagent-matches" role="status">
          {t("subagents.matches", { count: matches.length })}
        </p>
      )}
      <div className="subagent-card-grid">
        {matches.map((view) => (
          <article key={view.subagent.id} className="content-surface subagent-card" data-subagent-id={view.subagent.id}>
            <div className="subagent-card-heading">
              <SubagentIcon />
              <div className="subagent-card-title">
                <button type="button" className="subagent-name-link" onClick={() => onOpen(view)}>
                  {view.subagent.name}
                </button>
                <span className="subagent-count">{t("subagents.count", { count: view.members.length })}</span>
              </div>
              <CardMenu name={view.subagent.name} onEdit={() => onEdit(view)} onDelete={() => onDelete(view)} />
            </div>
            <p className="subagent-description">{view.subagent.description}</p>
            <p className="subagent-usage">{usageLine(snapshot, view.agentIds)}</p>
            {view.installations.length > 0 && (
              <ul className="subagent-agent-statuses">
                {view.installations.map((installation) => (
                  <li key={installation.agentId}>
                    {[
                      agentName(snapshot, installation.agentId),
                      t(`subagents.configuration.${installation.configurationState}`, { defaultValue: installation.configurationState }),
                      ...(installation.installed && installation.dependencyIssues.length > 0 ? [t("subagents.dependencyIssue")] : []),
                    ].join(" · ")}
                  </li>
                ))}
              </ul>
            )}
          </article>
        ))}
      </div>
      {snapshot.subagents.length === 0 ? (
        <p className="subagent-empty">{t("subagents.empty")}</p>
      ) : (
        matches.length === 0 && <p className="subagent-empty">{t("subagents.noResults")}</p>
      )}
    </section>
  );
}
