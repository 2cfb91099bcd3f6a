// The bundles the entry script adds at load, in this order. A page adds its own bundles with
// its code (addBundle). Every bundle lives in a file named `*.texts.ts`, so that the parity test
// finds it.
import type { Bundle } from "../store";
import { shellTexts } from "./shell.texts";
import { agentNameTexts } from "./agents.texts";
import { contentComparisonTexts } from "./contentComparison.texts";
import { settingsPageTexts } from "../../pages/settings/settings.texts";
import { pageTitleTexts } from "../../pages/placeholders/pageTitles.texts";
import { gitGateTexts } from "../../gitGate/gitGate.texts";
import { discoveryTexts } from "../../pages/discover/discovery.texts";
import { localFolderTexts } from "../../pages/discover/localFolder.texts";
import { accountTexts } from "../../account/account.texts";
import { backupTexts } from "../../backup/backup.texts";

export const entryBundles: readonly Bundle[] = [
  shellTexts,
  agentNameTexts,
  settingsPageTexts,
  contentComparisonTexts,
  pageTitleTexts,
  gitGateTexts,
  discoveryTexts,
  localFolderTexts,
  accountTexts,
  backupTexts,
];
