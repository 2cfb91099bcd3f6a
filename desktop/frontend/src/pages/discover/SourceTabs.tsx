// The provider tabs over the source list, each named with the count of sources it lists.
import { useTranslation } from "react-i18next";
import { GitHubMark, PageTabs } from "../../components";
import { providerName, type Provider } from "./providers";

interface Props {
  tabs: readonly Provider[];
  activeId: string;
  onSelect: (id: string) => void;
  countOf: (tabId: string) => number;
}

export function SourceTabs({ tabs, activeId, onSelect, countOf }: Props) {
  const { t } = useTranslation();
  return (
    <PageTabs
      className="source-tabs"
      ariaLabel={t("discovery.sources")}
      activeId={activeId}
      onSelect={onSelect}
      tabs={tabs.map((provider) => {
        const name = providerName(provider);
        return {
          id: provider.id,
          label: name,
          icon: provider.presentation.icon === "github" ? <GitHubMark size={16} /> : undefined,
          tabId: `source-tab-${provider.id}`,
          panelId: `source-panel-${provider.id}`,
          ariaLabel: t("discovery.sourceTab", { name, count: countOf(provider.id) }),
        };
      })}
    />
  );
}
