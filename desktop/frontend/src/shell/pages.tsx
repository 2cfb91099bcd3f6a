// The pages and start-up gates of this build, in navigation order. Discover comes with the entry
// script; every other page is loaded when it is first shown.
import { lazy } from "react";
import { Blocks, Cloud, Files, Layers, Search, SlidersHorizontal } from "../components/icons";
import { GitGate } from "../gitGate/GitGate";
import DiscoverPage from "../pages/discover/DiscoverPage";
import { createPageRegistry } from "./registry";
import { shellSlots, usePageApis } from "./pageApis";
// Account and backups: the model around the page area, the sidebar trigger, the backup section.
import { MembershipProvider } from "../account/MembershipProvider";
import { SidebarAccount } from "../account/SidebarAccount";
import { BackupSection } from "../backup/BackupSection";

shellSlots.BackupSection = BackupSection;

const SkillsPage = lazy(() => import("../pages/skills/SkillsPage"));
const SubagentsPage = lazy(() => import("../pages/subagents/SubagentsPage"));
const ExtensionsPage = lazy(() => import("../pages/extensions/ExtensionsPage"));
const CloudSyncPage = lazy(() => import("../pages/cloud-sync/CloudSyncPage"));
const SettingsPage = lazy(() => import("../pages/settings/SettingsPage"));

function SettingsWithBackup() {
  const Backup = shellSlots.BackupSection;
  return <SettingsPage backupSection={Backup ? <Backup /> : null} />;
}

function SubagentsWithApi() {
  return <SubagentsPage api={usePageApis().subagents} />;
}

export const pageRegistry = createPageRegistry({
  pages: [
    { id: "discover", labelKey: "discovery.title", icon: Search, Page: DiscoverPage },
    { id: "skills", labelKey: "navigationItems.skills", icon: Files, Page: SkillsPage },
    { id: "subagents", labelKey: "navigationItems.subagents", icon: Layers, Page: SubagentsWithApi },
    { id: "extensions", labelKey: "navigationItems.extensions", icon: Blocks, Page: ExtensionsPage },
    { id: "cloud-sync", labelKey: "membershipUi.cloudTitle", icon: Cloud, Page: CloudSyncPage },
    {
      id: "settings",
      labelKey: "navigationItems.settings",
      icon: SlidersHorizontal,
      Page: SettingsWithBackup,
      navigationPosition: "bottom",
    },
  ],
  startup: [{ id: "git-install", Gate: GitGate }],
  Provider: MembershipProvider,
  SidebarFooter: SidebarAccount,
});
