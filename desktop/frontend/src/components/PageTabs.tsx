import { useRef, type KeyboardEvent, type ReactNode } from "react";

export interface PageTab {
  id: string;
  label: ReactNode;
  icon?: ReactNode;
  tabId: string;
  panelId: string;
  ariaLabel?: string;
}

interface Props {
  tabs: PageTab[];
  activeId: string;
  onSelect: (id: string) => void;
  ariaLabel: string;
  className?: string;
}

export function PageTabs({ tabs, activeId, onSelect, ariaLabel, className }: Props) {
  const list = useRef<HTMLDivElement>(null);

  const onKeyDown = (event: KeyboardEvent, index: number) => {
    const last = tabs.length - 1;
    const next =
      event.key === "ArrowRight" ? (index === last ? 0 : index + 1)
      : event.key === "ArrowLeft" ? (index === 0 ? last : index - 1)
      : event.key === "Home" ? 0
      : event.key === "End" ? last
      : -1;
    if (next < 0) return;
    event.preventDefault();
    const tab = tabs[next]!;
    list.current?.querySelector<HTMLButtonElement>(`#${CSS.escape(tab.tabId)}`)?.focus();
    onSelect(tab.id);
  };

  return (
    <div ref={list} role="tablist" aria-label={ariaLabel} className={["page-tabs", className].filter(Boolean).join(" ")}>
      {tabs.map((tab, index) => {
        const active = tab.id === activeId;
        return (
          <button
            key={tab.id}
            type="button"
            role="tab"
            id={tab.tabId}
            className={active ? "page-tab is-active" : "page-tab"}
            aria-selected={active}
            aria-controls={tab.panelId}
            aria-label={tab.ariaLabel}
            tabIndex={active ? 0 : -1}
            onClick={() => onSelect(tab.id)}
            onKeyDown={(event) => onKeyDown(event, index)}
          >
            {tab.icon}
            <span>{tab.label}</span>
          </button>
        );
      })}
    </div>
  );
}
