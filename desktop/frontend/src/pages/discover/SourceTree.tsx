// One listed source's row (disclosure, count, refresh, remove or More menu) and the rows of its
// folders and candidates; an open agent group shows its members and their folders under its row.
// Rows take their texts from the store directly (no subscription per row): the page re-renders them
// all when the language changes.
import { memo, useContext, useEffect, useMemo, useRef } from "react";
import {
  ActionMenu,
  AgentMark,
  useElementRows,
  Bot,
  ChevronDown,
  ChevronRight,
  Code,
  Ellipsis,
  Folder,
  GitHubMark,
  LoaderCircle,
  RefreshCw,
  StatusMark,
  iconDefaults,
  type MenuAction,
} from "../../components";
import { translate } from "../../i18n/store";
import { CandidateRow } from "./CandidateRow";
import { agentFilesystemProvider, type DisplayItem, type DisplayMember, type DisplaySource } from "./displayList";
import { discoveryError, updateHintText } from "./feedback";
import { buildItemTree, expansionKey, itemsUnder, type FolderNode } from "./itemTree";
import { SourcePanelContext, useDiscoverPage } from "./pageModel";
import { hasCapability, isUnavailable, labelOf, lacksGit, providerName, type Provider } from "./providers";

function badgeName(source: DisplaySource, provider: Provider | undefined): string | null {
  const own = typeof source.metadata.icon === "string" ? source.metadata.icon : undefined;
  if (source.providerId === agentFilesystemProvider) {
    if (own === "folder") return "folder";
    return source.groupKind === "agent" ? (own ?? null) : null;
  }
  return own ?? provider?.presentation.icon ?? "folder";
}

function SourceBadge({ source, provider }: { source: DisplaySource; provider: Provider | undefined }) {
  const agentId = typeof source.metadata.agentId === "string" ? source.metadata.agentId : "";
  if (source.providerId === agentFilesystemProvider && source.agentSourceKind !== "shared" && agentId !== "") {
    const icon = typeof source.metadata.icon === "string" ? source.metadata.icon : agentId;
    return <AgentMark agentId={agentId} icon={icon} className="source-badge source-badge-agent" />;
  }
  const name = badgeName(source, provider) ?? "folder";
  const Icon = name === "bot" ? Bot : name === "code" ? Code : Folder;
  return (
    <span className={`source-badge source-badge-${name}`} aria-hidden="true">
      {name === "github" ? <GitHubMark size={18} /> : <Icon {...iconDefaults} size={18} />}
    </span>
  );
}

function SourceErrorLine({ member, provider }: { member: { lastErrorCode: unknown }; provider: Provider | undefined }) {
  const t = translate;
  const code = member.lastErrorCode;
  if (typeof code !== "string" || code === "") return null;
  if (code === "git_unavailable" || code === "git_check_failed") return null;
  if (code === "provider_unavailable" && lacksGit(provider)) return null;
  return (
    <p className="source-error" role="alert">
      {t("discovery.sourceFailed", { message: discoveryError({ code }) })}
    </p>
  );
}

/** The count pill: Git missing, the live preview, pending candidates, or "0 Skills". */
function CountLabel({ source, provider, hidden }: { source: DisplaySource; provider: Provider | undefined; hidden: boolean }) {
  const t = translate;
  const full = useDiscoverPage().fullSource(source.id) ?? source;
  let content: React.ReactNode = null;
  if (lacksGit(provider)) {
    content = (
      <>
        <StatusMark tone="warning" />
        {t("gitPrerequisite.unavailableLabel")}
      </>
    );
  } else if (source.preview) {
    content =
      source.preview.phase === "scanning"
        ? t("discovery.scanningFound", { count: source.preview.count })
        : t("discovery.awaitingCommit");
  } else {
    const pending = full.items.filter((item) => item.decision === "pending").length;
    if (pending > 0) content = t("discovery.pendingCount", { count: pending });
    else if (full.items.length === 0) content = t("discovery.skillCount", { count: 0 });
  }
  if (content === null) return null;
  return (
    <span className={hidden ? "source-count is-hidden" : "source-count"} aria-live="polite">
      {content}
    </span>
  );
}

function RefreshButton({ source, provider }: { source: DisplaySource; provider: Provider | undefined }) {
  const t = translate;
  const page = useDiscoverPage();
  const memberIds = new Set(source.members.map((member) => member.id));
  const memberProviders = new Set(source.members.map((member) => member.providerId));
  const entry = [...page.tracker.entries.values()].find(
    (operation) =>
      operation.state === "running" &&
      operation.kind === "refresh_sources" &&
      (operation.targets.some((target) => memberIds.has(target)) ||
        (operation.sourceScope !== undefined &&
          operation.targets.includes(operation.sourceScope.providerId) &&
          memberProviders.has(operation.sourceScope.providerId))),
  );
  const label = labelOf(provider?.presentation.refreshLabelKey, "discovery.refreshSourceAction");
  const name = provider?.presentation.refreshLabelKey
    ? `${label} ${source.displayName}`
    : t("discovery.refreshSource", { name: source.displayName });
  if (entry) {
    const providerId = entry.sourceScope!.providerId;
    const cancelPending = entry.cancelRequested || page.tracker.cancelsInFlight.has(providerId);
    const text = cancelPending
      ? t("discovery.cancelling")
      : entry.cancellable
        ? t("discovery.cancelRefresh")
        : t("discovery.refreshState.running");
    return (
      <button
        type="button"
        className="button secondary source-refresh is-running"
        disabled={cancelPending || !entry.cancellable}
        onClick={() => page.cancel(providerId)}
      >
        <LoaderCircle {...iconDefaults} size={16} className="spin" />
        <span>{text}</span>
      </button>
    );
  }
  const tabProvider = page.providers.get(provider?.displayGroup ?? provider?.id ?? "");
  const disabled = page.isSourceBusy(source) || isUnavailable(provider) || isUnavailable(tabProvider);
  return (
    <button
      type="button"
      className="button secondary source-refresh"
      aria-label={name}
      title={name}
      disabled={disabled}
      onClick={() => page.refreshSource(source)}
    >
      <RefreshCw {...iconDefaults} size={16} />
      <span>{label}</span>
    </button>
  );
}

function RepositoryMenu({ source, provider }: { source: DisplaySource; provider: Provider | undefined }) {
  const t = translate;
  const page = useDiscoverPage();
  const busy = page.isSourceBusy(source);
  const unavailable = isUnavailable(provider);
  const described = page.sourceDescription(source.id) !== "";
  const actions: MenuAction[] = [
    {
      label: t(described ? "discovery.regenerateRepositoryDescription" : "discovery.generateRepositoryDescription"),
      onSelect: () => page.openRepositoryDialog(source, "generate"),
      disabled: busy || unavailable,
    },
    { label: t("discovery.editRepositoryDescription"), onSelect: () => page.openRepositoryDialog(source, "edit"), disabled: busy },
    { label: t("discovery.viewRepositoryAddress"), onSelect: () => page.openRepositoryDialog(source, "address"), separator: true },
  ];
  if (hasCapability(provider, "remote_address")) {
    actions.push({
      label: t("discovery.openSourceWebsite", { provider: providerName(provider) }),
      onSelect: () => page.openSourceBrowser(source),
    });
  }
  if (hasCapability(provider, "local_directory")) {
    actions.push({
      label: t("discovery.openRepositoryDirectory"),
      onSelect: () => page.openSourceDirectory(source),
      disabled: busy || unavailable,
    });
  }
  if (source.members.length === 1 && provider?.removable) {
    actions.push({
      label: t("discovery.removeSource"),
      onSelect: () => page.askRemove(source.members[0]!.id),
      disabled: busy,
      danger: true,
      separator: true,
    });
  }
  return (
    <ActionMenu actions={actions} label={t("discovery.repositoryMore", { name: source.displayName })} className="button secondary icon-button">
      <Ellipsis {...iconDefaults} size={16} />
    </ActionMenu>
  );
}

function UpdateHintButton({ source }: { source: DisplaySource }) {
  const t = translate;
  const page = useDiscoverPage();
  const hint = source.members.map((member) => page.tracker.hints.get(member.id)).find(Boolean);
  if (!hint) return null;
  const message = updateHintText(hint.counts);
  return (
    <button
      type="button"
      className="source-update-hint"
      aria-label={t("discovery.dismissSourceUpdate", { message })}
      onClick={() => page.dismissHint(hint.sourceId, hint.token)}
    >
      <span role="status">{message}</span>
    </button>
  );
}

interface SourceTreeProps {
  source: DisplaySource;
  /** Rows of its folders and candidates follow this one (the card goes on below it). */
  hasParts: boolean;
}

// A row list re-renders on every scroll step; a source whose row and page stay the same is kept.
const sameTree = (before: SourceTreeProps, after: SourceTreeProps) =>
  before.source === after.source && before.hasParts === after.hasParts;

export const SourceTree = memo(function SourceTree({ source, hasParts }: SourceTreeProps) {
  const t = translate;
  const page = useDiscoverPage();
  const provider = page.providers.get(source.providerId);
  const key = expansionKey(page.search, source.id);
  const containsPresented = page.presentingItemId !== null && source.items.some((item) => item.id === page.presentingItemId);
  const open = page.isExpanded(key, "source", containsPresented);
  const repository = hasCapability(provider, "description_input");
  const versioned = hasCapability(provider, "member_versions");
  const hinted = versioned && source.members.some((member) => page.tracker.hints.has(member.id));
  const toggleLabel = t(open ? "discovery.collapseSource" : "discovery.expandSource", { name: source.displayName });
  const description = page.sourceDescription(source.id);
  const disclosureRef = useRef<HTMLButtonElement>(null);

  const identity = (
    <>
      <SourceBadge source={source} provider={provider} />
      <span className="source-identity">
        <span className="source-name">{source.displayName}</span>
        {repository ? (
          <RepositoryDescriptionLine source={source} description={description} />
        ) : (
          <span className="source-locator">{source.locator}</span>
        )}
      </span>
      {!open && <CountLabel source={source} provider={provider} hidden={hinted} />}
      {open ? <ChevronDown {...iconDefaults} size={16} /> : <ChevronRight {...iconDefaults} size={16} />}
    </>
  );

  return (
    <section
      className={["source-tree", open ? "is-expanded" : "", hasParts ? "has-parts" : ""].filter(Boolean).join(" ")}
      data-source-id={source.id}
    >
      <div className="source-row" data-testid={`source-${source.id}`}>
        {repository ? (
          <div className="source-disclosure-region repository-disclosure-region">
            <button
              ref={disclosureRef}
              type="button"
              className="source-disclosure-hitbox"
              aria-expanded={open}
              aria-label={toggleLabel}
              title={description || source.displayName}
              data-source-disclosure={source.id}
              onClick={() => page.setExpanded(key, !open)}
            />
            {identity}
          </div>
        ) : (
          <button
            ref={disclosureRef}
            type="button"
            className="source-disclosure"
            aria-expanded={open}
            aria-label={toggleLabel}
            // A revision is a long hash: its first 12 characters tell one from another.
            title={[source.displayName, source.locator, source.revision ? String(source.revision).slice(0, 12) : ""].filter(Boolean).join("\n")}
            data-source-disclosure={source.id}
            onClick={() => page.setExpanded(key, !open)}
          >
            {identity}
          </button>
        )}
        {versioned && <UpdateHintButton source={source} />}
        <div className="source-row-actions">
          {provider?.refreshScopes.includes("source") && <RefreshButton source={source} provider={provider} />}
          {repository ? (
            <RepositoryMenu source={source} provider={provider} />
          ) : (
            source.members.length === 1 &&
            provider?.removable && (
              <button
                type="button"
                className="button danger source-remove"
                disabled={page.isSourceBusy(source)}
                onClick={() => page.askRemove(source.members[0]!.id)}
              >
                {t("discovery.removeSource")}
              </button>
            )
          )}
        </div>
      </div>
      {source.groupKind !== "agent" && <SourceErrorLine member={source} provider={provider} />}
      {open && source.groupKind === "agent" && <AgentGroupContent source={source} />}
    </section>
  );
}, sameTree);

function RepositoryDescriptionLine({ source, description }: { source: DisplaySource; description: string }) {
  const t = translate;
  const page = useDiscoverPage();
  const provider = page.providers.get(source.providerId);
  if (description !== "") {
    return (
      <span className="source-description" title={description}>
        {description}
      </span>
    );
  }
  return (
    <span className="source-description is-empty">
      <span className="source-description-missing">{t("discovery.noRepositoryDescription")}</span>
      <button
        type="button"
        className="link-button"
        disabled={page.pageBusy || page.isSourceBusy(source) || isUnavailable(provider)}
        onClick={() => page.openRepositoryDialog(source, "generate")}
      >
        {t("discovery.generateRepositoryDescription")}
      </button>
      <span aria-hidden="true">/</span>
      <button type="button" className="link-button" onClick={() => page.openRepositoryDialog(source, "edit")}>
        {t("discovery.writeRepositoryDescription")}
      </button>
    </span>
  );
}

const noItems: DisplayItem[] = [];

/** An open agent group: its user directories, then its system and extension directories. */
function AgentGroupContent({ source }: { source: DisplaySource }) {
  const t = translate;
  const byMember = useMemo(() => {
    const map = new Map<string, DisplayItem[]>();
    for (const item of source.items) map.set(item.originSourceId, [...(map.get(item.originSourceId) ?? []), item]);
    return map;
  }, [source.items]);
  const byKind = (kind: string) => source.members.filter((member) => member.metadata && (member.metadata as Record<string, unknown>).agentSourceKind === kind);
  const memberItems = (member: DisplayMember) => byMember.get(member.id) ?? noItems;
  const section = (kind: "system" | "official_plugin", titleKey: string) => {
    const members = byKind(kind);
    if (members.length === 0) return null;
    return (
      <section className="source-member-section">
        <h3>{t(titleKey)}</h3>
        {members.map((member) => (
          <MemberContent key={member.id} source={source} member={member} items={memberItems(member)} withRow />
        ))}
      </section>
    );
  };
  return (
    <div className="source-content">
      {byKind("user").map((member) => (
        <MemberContent key={member.id} source={source} member={member} items={memberItems(member)} />
      ))}
      {section("system", "discovery.systemDirectory")}
      {section("official_plugin", "discovery.officialExtensionDirectories")}
    </div>
  );
}

function MemberContent({
  source,
  member,
  items,
  withRow = false,
}: {
  source: DisplaySource;
  member: DisplayMember;
  items: DisplayItem[];
  withRow?: boolean;
}) {
  const t = translate;
  const page = useDiscoverPage();
  const provider = page.providers.get(member.providerId);
  const full = page.fullSource(source.id)?.items ?? source.items;
  const allItems = useMemo(
    () => full.filter((item) => item.originSourceId === member.id).map((item) => ({ ...item, relativePath: item.originRelativePath })),
    [full, member.id],
  );
  const tree = useMemo(() => buildItemTree(items.map((item) => ({ ...item, relativePath: item.originRelativePath }))), [items]);
  return (
    <div className="source-member" data-member-id={member.id}>
      {withRow && (
        <div className="source-member-row">
          <span className="source-locator">{member.locator}</span>
          {provider?.removable && (
            <button
              type="button"
              className="button danger source-remove"
              disabled={page.isSourceBusy(source)}
              onClick={() => page.askRemove(member.id)}
            >
              {t("discovery.removeSource")}
            </button>
          )}
        </div>
      )}
      <SourceErrorLine member={member} provider={provider} />
      <FolderContent source={source} memberId={member.id} node={tree} allItems={allItems} />
    </div>
  );
}

function FolderContent({
  source,
  memberId,
  node,
  allItems,
}: {
  source: DisplaySource;
  memberId?: string;
  node: FolderNode<DisplayItem>;
  allItems: DisplayItem[];
}) {
  const panel = useContext(SourcePanelContext);
  const list = useRef<HTMLUListElement>(null);
  const rows = useElementRows(panel, {
    count: node.items.length,
    estimateSize: 52,
    getKey: (index) => node.items[index].id,
    anchor: list,
  });
  return (
    <ul className="source-folder-list" role="list" ref={list} onFocus={rows.onFocus}>
      {rows.map((index, measure) => {
        const item = node.items[index];
        return (
          <li key={item.id} {...measure}>
            <CandidateRow item={item} source={source} />
          </li>
        );
      }, "li")}
      {node.folders.map((folder) => (
        <li key={folder.path}>
          <FolderRow source={source} memberId={memberId} folder={folder} allItems={allItems} />
        </li>
      ))}
    </ul>
  );
}

/** A folder's checkbox and disclosure; `nested` shows its content inside it (else its rows follow it). */
export const FolderRow = memo(function FolderRow({
  source,
  memberId,
  folder,
  allItems,
  nested = true,
}: {
  source: DisplaySource;
  memberId?: string;
  folder: FolderNode<DisplayItem>;
  allItems: DisplayItem[];
  nested?: boolean;
}) {
  const t = translate;
  const page = useDiscoverPage();
  const key = expansionKey(page.search, source.id, memberId, folder.path);
  const under = itemsUnder(allItems, folder.path);
  const containsPresented = page.presentingItemId !== null && under.some((item) => item.id === page.presentingItemId);
  const open = page.isExpanded(key, "folder", containsPresented);
  const selectedCount = under.filter((item) => page.selection.has(item.id)).length;
  const all = under.length > 0 && selectedCount === under.length;
  const checkbox = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (checkbox.current) checkbox.current.indeterminate = selectedCount > 0 && !all;
  }, [selectedCount, all]);
  return (
    <div className={open ? "source-folder is-expanded" : "source-folder"}>
      <div className="source-folder-row">
        <input
          ref={checkbox}
          type="checkbox"
          aria-label={t("discovery.selectDirectory", { name: folder.name })}
          checked={all}
          disabled={under.length === 0}
          onChange={() => page.select(under.map((item) => item.id), !all)}
        />
        <button
          type="button"
          className="source-folder-disclosure"
          aria-expanded={open}
          aria-label={t(open ? "discovery.collapseSource" : "discovery.expandSource", { name: folder.name })}
          onClick={() => page.setExpanded(key, !open)}
        >
          <Folder {...iconDefaults} size={16} />
          <span>{folder.name}/</span>
        </button>
      </div>
      {open && nested && <FolderContent source={source} memberId={memberId} node={folder} allItems={allItems} />}
    </div>
  );
});
