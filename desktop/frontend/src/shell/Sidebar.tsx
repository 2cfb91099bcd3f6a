// The sidebar: brand, one link per page, and the account slot at its foot.
import type { ComponentType } from "react";
import { useTranslation } from "react-i18next";
import { ProductMark, iconDefaults } from "../components";
import type { PageEntry } from "./registry";

export const shortDisplayName = "Orvane";

export function Sidebar({
  pages,
  activeId,
  Footer,
}: {
  pages: readonly PageEntry[];
  activeId: string;
  Footer: ComponentType;
}) {
  const { t } = useTranslation();
  const name = t("appName");
  const longName = name.endsWith(` ${shortDisplayName}`) ? name.slice(0, -shortDisplayName.length - 1) : name;
  return (
    <aside className="sidebar">
      <div className="sidebar-brand">
        <ProductMark className="brand-star" />
        <div className="sidebar-brand-text">
          <strong className="sidebar-brand-name">{longName}</strong>
          {longName !== shortDisplayName && <small className="sidebar-brand-meta">{shortDisplayName}</small>}
        </div>
      </div>
      <nav className="sidebar-navigation" aria-label={t("navigation")}>
        {pages.map((page) => {
          const active = page.id === activeId;
          const Icon = page.icon;
          return (
            <a
              key={page.id}
              className={active ? "nav-item is-active" : "nav-item"}
              href={`#${page.id}`}
              data-navigation-position={page.navigationPosition ?? "main"}
              aria-current={active ? "page" : undefined}
            >
              <Icon {...iconDefaults} size={23} />
              <span>{t(page.labelKey)}</span>
            </a>
          );
        })}
      </nav>
      <div className="sidebar-footer">
        <Footer />
      </div>
    </aside>
  );
}
