// The buttons a provider's tab offers: refresh, add, add a local folder, scan a folder or history;
// a running operation turns its own button into its cancel.
import { useTranslation } from "react-i18next";
import { FolderPlus, FolderSearch, History, LoaderCircle, Plus, RefreshCw, iconDefaults } from "../../components";
import { translate } from "../../i18n/store";
import type { OperationTracker } from "./operationTracker";
import { labelOf, providerName, type Provider } from "./providers";

interface Tool {
  key: string;
  icon: React.ReactNode;
  label: string;
  description: string;
  onClick: () => void;
  disabled: boolean;
  spinning?: boolean;
}
type IdleTool = Pick<Tool, "icon" | "label" | "onClick" | "disabled">;

interface ToolsProps {
  provider: Provider;
  disabled: boolean;
  entry: ReturnType<OperationTracker["getState"]>["entries"] extends ReadonlyMap<string, infer E> ? E | undefined : never;
  cancelPending: boolean;
  hasSources: boolean;
  onRefreshAll: () => void;
  onAdd: () => void;
  /** Offered when a provider of the tab adds local folders by their path. */
  onAddLocalFolder?: () => void;
  onDiscover: (scope: "all" | "directory") => void;
  onCancel: () => void;
}

export function ProviderTools({ provider, disabled, entry, cancelPending, hasSources, onRefreshAll, onAdd, onAddLocalFolder, onDiscover, onCancel }: ToolsProps) {
  const { t } = useTranslation();
  const presentation = provider.presentation;
  const running = entry?.state === "running";
  const tools: Tool[] = [];
  // A tool whose operation is running becomes a spinner that cancels it, when it may be cancelled.
  const operationTool = (key: string, description: string, busy: { cancel: string; running: string } | null, idle: IdleTool): Tool =>
    busy
      ? {
          key,
          icon: <LoaderCircle {...iconDefaults} size={16} className="spin" />,
          label: (cancelPending ? t("discovery.cancelling") : entry?.cancellable ? busy.cancel : null) ?? busy.running,
          description,
          onClick: onCancel,
          disabled: cancelPending || !entry!.cancellable,
          spinning: true,
        }
      : { key, description, ...idle };

  if (provider.refreshScopes.includes("provider") || presentation.refreshAllSources === true) {
    const description = t(
      provider.discoveryScopes.length > 0 || provider.addForm ? "discovery.refreshSourcesHelp" : "discovery.scanLocalHelp",
    );
    const mine = running && entry!.kind === "refresh_sources" && entry!.targets.includes(entry!.sourceScope?.providerId ?? "");
    tools.push(
      operationTool("refresh", description, mine ? { cancel: t("discovery.cancelRefresh"), running: t("discovery.refreshState.running") } : null, {
        icon: <RefreshCw {...iconDefaults} size={16} />,
        label: labelOf(presentation.refreshAllLabelKey, "discovery.refreshAll"),
        onClick: onRefreshAll,
        disabled: disabled || (presentation.refreshAllSources === true && !hasSources),
      }),
    );
  }
  if (provider.addForm) {
    const description = labelOf(presentation.addDescriptionKey, "discovery.addSourceHelp");
    const adding = running && entry!.kind === "add_source";
    tools.push(
      operationTool("add", description, adding ? { cancel: t("discovery.cancel"), running: t("discovery.addingSources") } : null, {
        icon: <Plus {...iconDefaults} size={16} />,
        label: presentation.addLabelKey
          ? translate(presentation.addLabelKey)
          : t("discovery.addFromProvider", { provider: providerName(provider) }),
        onClick: onAdd,
        disabled,
      }),
    );
  }
  if (onAddLocalFolder) {
    tools.push({
      key: "local-folder",
      icon: <FolderPlus {...iconDefaults} size={16} />,
      label: t("localFolder.add"),
      description: t("localFolder.addHelp"),
      onClick: onAddLocalFolder,
      disabled,
    });
  }
  if (provider.discoveryScopes.includes("directory")) {
    tools.push({
      key: "directory",
      icon: <FolderSearch {...iconDefaults} size={16} />,
      label: labelOf(presentation.discoverDirectoryLabelKey, "discovery.addSpecifiedDirectory"),
      description: t("discovery.addSpecifiedDirectoryHelp"),
      onClick: () => onDiscover("directory"),
      disabled,
    });
  }
  if (provider.discoveryScopes.includes("all")) {
    tools.push({
      key: "all",
      icon: <History {...iconDefaults} size={16} />,
      label: labelOf(presentation.discoverAllLabelKey, "discovery.scanHistoricalProjects"),
      description: t("discovery.scanHistoricalProjectsHelp"),
      onClick: () => onDiscover("all"),
      disabled,
    });
  }
  if (tools.length === 0) return null;
  return (
    <div className="source-tools" role="group" aria-label={t("discovery.sourceActions")}>
      {tools.map((tool, index) => (
        <button
          key={tool.key}
          type="button"
          className={index === 0 ? "button primary source-tool is-primary" : "button secondary source-tool"}
          title={`${tool.label} — ${tool.description}`}
          aria-description={tool.description}
          disabled={tool.disabled}
          onClick={tool.onClick}
        >
          {tool.icon}
          <span className="source-tool-label">{tool.label}</span>
        </button>
      ))}
    </div>
  );
}
