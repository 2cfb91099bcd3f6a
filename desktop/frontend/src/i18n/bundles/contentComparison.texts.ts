// Texts of the content comparison shared by the Discover and Skills pages.
import type { Bundle } from "../store";

export const contentComparisonTexts: Bundle = {
  en: {
    contentComparison: {
      view: "View differences",
      loading: "Reading both versions…",
      failed: "Could not read complete content. Try again.",
      retry: "Read again",
      library: "Library version",
      incoming: "Incoming or existing Agent version",
      noDescription: "No description provided",
      bodyUnavailable: "The body is not displayable UTF-8 text.",
      truncated: "This body is long. Only the beginning is shown.",
      changes: "Changed files and directories ({{count}})",
      limited: "Showing the first {{count}} changes.",
      added: "Added",
      removed: "Removed",
      modified: "Modified",
      addedSide: "only in the incoming or Agent version",
      removedSide: "only in the library version",
      same: "Both versions have the same content.",
      note: "For comparison only. Current content is checked again when applying a choice.",
    },
  },
  "zh-CN": {
    contentComparison: {
      view: "查看差异",
      loading: "正在读取双方内容…",
      failed: "无法读取完整内容，请重试。",
      retry: "重新读取",
      library: "技能库版本",
      incoming: "待添加或当前位置的版本",
      noDescription: "未提供描述",
      bodyUnavailable: "正文不是可显示的 UTF-8 文本。",
      truncated: "正文较长，仅显示开头部分。",
      changes: "变更文件与目录（{{count}}）",
      limited: "当前显示前 {{count}} 项变更。",
      added: "新增",
      removed: "移除",
      modified: "修改",
      addedSide: "仅在待添加或当前位置的版本中",
      removedSide: "仅在技能库版本中",
      same: "双方内容相同。",
      note: "仅供比较，提交操作时会重新检查当前内容。",
    },
  },
};
