// Texts of the window shell that the entry script brings.
import type { Bundle } from "../store";

export const shellTexts: Bundle = {
  en: {
    settings: {
      loading: "Loading settings…",
      closing: "Quitting. Waiting for current tasks to finish safely…",
      retry: "Retry",
      feedback: "Report an issue",
      startupRecovery:
        "Do not delete local data. Quit the app and address the cause above. If reopening still fails, report the error code below.",
      errorCode: "Error code: {{code}}",
      errorPlace: "Location: {{place}}",
      quit: "Quit",
      errors: {
        unknown: "Could not complete the operation. Try again.",
        settings_initialization_delayed: "Startup is taking longer than expected. You can wait or close the window.",
        state_failed: "Local app data could not be read. Startup did not complete.",
        state_damaged:
          "The library's state database is damaged. Restore a backup, or move the data folder aside to start with an empty library.",
        state_missing:
          "The library's state database is missing while its content is still there. Restore a backup, or move the data folder aside to start with an empty library.",
        data_directory_unrecognized:
          "The data folder holds other files and no library, so the app left it as it is. Move those files elsewhere, or make the data folder lead to an empty folder or to an existing library.",
        unsupported_state: "Local data is incompatible with this app version. Use a version that supports your data.",
        state_incomplete: "A previous content operation is incomplete and needs recovery before startup.",
        busy: "Local data is in use. Wait for other operations to finish, then retry.",
        runtime_closing: "The app is quitting. Wait for it to close, then reopen it.",
        runtime_initializing: "The app is starting. Try again shortly.",
        settings_read_failed: "Could not read settings. Try again.",
        settings_busy: "Settings are busy. Try again shortly.",
        settings_system_unavailable: "System settings are unavailable. Try again.",
        settings_reconcile_required:
          "Settings were not saved and the system state could not be restored. Retry to reapply settings.",
        maintenance_open_failed: "Could not open the link. Try again.",
      },
    },
    appName: "Orvane",
    navigation: "Primary navigation",
    loadingPage: "Loading {{page}}…",
    navigationItems: {
      skills: "Skills",
      subagents: "Subagents",
      extensions: "Extensions",
      settings: "Settings",
    },
    terms: { agent: "Agent", skill: "Skill", subagent: "Subagent" },
    agentConflict: {
      loading: "Reading conflict choices…",
      submitting: "Submitting…",
      recheck: "Reload conflict choices",
      stale: "Content or state changed. Reload conflict choices.",
      failed: "Conflict handling failed. Reload conflict choices.",
      same: "The Agent location and library contain the same Skill content.",
      different: "This Agent already has another Skill with the same name.",
      useCenter: "Use library Skill",
      keepInDiscovery: "Keep existing Skill in Discover",
      useCenterEffect:
        "Save the original content, then enable the library version in this Agent. Restore the original from Skill details.",
    },
    errors: {
      unknown: "An unknown error occurred",
      plugin_failed: "Product features could not be loaded. Restart the application.",
      internal: "An internal error occurred. Restart the application.",
      withDetail: "{{text}} ({{detail}})",
    },
    storageErrors: {
      data_directory_read_only: "The library's data folder cannot be written, so nothing was changed.",
      storage_full: "The disk is full, so the change could not be saved. Free some space on it, then try again.",
    },
    readOnlyLibrary: {
      banner:
        "The library cannot be written: its data folder {{folder}} is read-only. Every change is refused until the folder can be written and the app is restarted.",
      bannerUnnamed:
        "The library cannot be written: its data folder is read-only. Every change is refused until the folder can be written and the app is restarted.",
    },
    startup: { checking: "Checking Git" },
    analyticsConsent: {
      title: "Help improve the product",
      description:
        "Allow Google Analytics to collect screen usage and basic technical information? Files, projects, and Skill content are never sent. You can change this in Settings.",
      accept: "Allow",
      decline: "Decline",
      saveFailed: "Your choice could not be saved. Analytics remains off.",
    },
  },
  "zh-CN": {
    settings: {
      loading: "正在读取设置…",
      closing: "正在退出，等待当前任务安全结束…",
      retry: "重试",
      feedback: "问题反馈",
      startupRecovery:
        "不要删除本地数据。请先退出应用，再根据上方原因处理；重新打开后仍无法启动时，通过问题反馈提供下方错误码。",
      errorCode: "错误码：{{code}}",
      errorPlace: "位置：{{place}}",
      quit: "退出",
      errors: {
        unknown: "无法完成操作，请重试。",
        settings_initialization_delayed: "应用启动时间超出预期，可以继续等待或关闭窗口。",
        state_failed: "无法读取本地应用数据，启动未完成。",
        state_damaged: "技能库的状态数据库已损坏。请恢复备份，或将数据文件夹移到别处后以空技能库重新开始。",
        state_missing: "技能库的状态数据库缺失，但其内容仍在。请恢复备份，或将数据文件夹移到别处后以空技能库重新开始。",
        data_directory_unrecognized:
          "数据文件夹中有其他文件但没有技能库，应用未做任何改动。请将这些文件移到别处，或让数据文件夹指向一个空文件夹或已有的技能库。",
        unsupported_state: "本地数据版本与当前应用不兼容，请使用与数据匹配的应用版本。",
        state_incomplete: "上一次内容操作尚未完成，需要恢复后再启动。",
        busy: "本地数据正在使用中，请等待其他操作结束后重试。",
        runtime_closing: "应用正在退出，请等待退出后重新打开。",
        runtime_initializing: "应用正在启动，请稍后重试。",
        settings_read_failed: "无法读取设置，请重试。",
        settings_busy: "设置正在处理中，请稍后重试。",
        settings_system_unavailable: "无法访问系统设置，请重试。",
        settings_reconcile_required: "设置未保存，系统实际状态未能恢复；请重试以重新应用设置。",
        maintenance_open_failed: "无法打开链接，请重试。",
      },
    },
    appName: "Orvane",
    navigation: "主导航",
    loadingPage: "正在加载{{page}}…",
    navigationItems: {
      skills: "技能库",
      subagents: "子代理",
      extensions: "扩展",
      settings: "设置",
    },
    terms: { agent: "智能体", skill: "技能", subagent: "子代理" },
    agentConflict: {
      loading: "正在读取冲突选项…",
      submitting: "正在提交…",
      recheck: "重新读取冲突选项",
      stale: "内容或状态已变化，请重新读取冲突选项。",
      failed: "冲突处理失败，请重新读取冲突选项。",
      same: "当前位置与技能库同名且内容相同。",
      different: "此智能体已有另一个同名技能。",
      useCenter: "使用技能库版本",
      keepInDiscovery: "去发现页保留现有技能",
      useCenterEffect: "先保存原内容，再为此智能体启用技能库版本；可在技能详情中恢复原内容。",
    },
    errors: {
      unknown: "发生未知错误",
      plugin_failed: "无法加载产品功能，请重新启动应用。",
      internal: "发生内部错误，请重新启动应用。",
      withDetail: "{{text}}（{{detail}}）",
    },
    storageErrors: {
      data_directory_read_only: "技能库的数据文件夹无法写入，未做任何更改。",
      storage_full: "磁盘已满，无法保存更改。请释放一些空间后重试。",
    },
    readOnlyLibrary: {
      banner: "无法写入技能库：数据文件夹 {{folder}} 是只读的。在该文件夹可写并重新启动应用之前，所有更改都会被拒绝。",
      bannerUnnamed: "无法写入技能库：数据文件夹是只读的。在该文件夹可写并重新启动应用之前，所有更改都会被拒绝。",
    },
    startup: { checking: "正在检查 Git" },
    analyticsConsent: {
      title: "帮助改进产品",
      description:
        "是否允许使用 Google Analytics 收集页面使用情况和基础技术信息？不会发送文件、项目或技能内容；可随时在设置中撤回。",
      accept: "同意",
      decline: "拒绝",
      saveFailed: "无法保存选择，请重试。分析功能仍保持关闭。",
    },
  },
};
