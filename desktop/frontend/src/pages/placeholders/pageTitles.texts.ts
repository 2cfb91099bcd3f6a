// Navigation labels whose namespaces the pages themselves will bring in full.
import type { Bundle } from "../../i18n/store";

export const pageTitleTexts: Bundle = {
  en: { discovery: { title: "Discover" }, membershipUi: { cloudTitle: "Cloud sync" } },
  "zh-CN": { discovery: { title: "发现" }, membershipUi: { cloudTitle: "云端同步" } },
};
