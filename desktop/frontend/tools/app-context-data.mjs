// Fixed values of the generated application context: the main window, the page's policy and the
// commands the page may invoke. tools/app-context.mjs adds the asset table made from the build.

export const productName = "Orvane";
export const version = "0.2.51";

export const mainWindow = {
  label: "main",
  page: "index.html",
  title: productName,
  width: 1495,
  height: 1052,
  minWidth: 720,
  minHeight: 640,
  createAtStart: false,
  visible: false,
  hiddenTitle: true,
  devtools: true,
};

/** Only the page's own origin (the bridge is a message handler, not a connection); inline styles allowed. */
export const contentSecurityPolicy = [
  "default-src 'self'",
  "connect-src 'self'",
  "img-src 'self'",
  "script-src 'self'",
  "style-src 'self' 'unsafe-inline'",
].join("; ");

/** Each set in its order; together they hold every back-end command the page may invoke once. */
export const permissionSets = {
  "account-read": ["account_view", "account_sync_status", "account_history_page"],
  "account-write": [
    "preview_account_history_restore", "apply_account_history_restore", "login_account", "cancel_account_login",
    "recheck_account", "reopen_account_login", "recover_account_credentials", "reset_account_credentials",
    "acquire_account_sync", "logout_account", "open_account_website", "synchronize_account",
    "preview_account_sync_review", "apply_account_sync_review", "preview_account_sync_conflicts",
    "apply_account_sync_conflicts",
  ],
  "app-shell": [
    "ui_contributions", "set_navigation_guard", "complete_navigation_leave", "desktop_interface_ready",
    "desktop_interface_failed", "quit_desktop", "sync_desktop_language", "record_usage_event",
  ],
  "backup-read": ["preview_account_backup"],
  "backup-write": ["export_account_backup", "import_account_backup"],
  "discovery-read": [
    "discovery_snapshot", "source_providers", "desktop_presentation_context", "source_operation_status",
    "source_operation_preview", "preview_discovery_decisions", "compare_discovery_content",
    "description_translation_agents", "description_translation_operation", "source_browser_address",
    "source_update_results", "source_description_operation",
  ],
  "discovery-write": [
    "add_source", "add_sources", "discover_sources", "refresh_sources", "remove_source", "set_discovery_decisions",
    "resolve_discovery_conflict", "cancel_source_operation", "start_description_translation",
    "prepare_source_directory", "open_source_directory", "open_source_browser", "start_source_description",
    "cancel_source_description", "save_source_description_draft", "confirm_source_description",
    "discard_source_description_draft", "cancel_description_translation", "save_description_translation_draft",
    "confirm_description_translation", "discard_description_translation_draft",
  ],
  "extensions-read": ["extension_snapshot", "preview_extension_install"],
  "extensions-write": [
    "commit_extension_install", "set_extension_enabled", "remove_extension", "restore_bundled_extension",
    "grant_extension",
  ],
  "settings-read": ["settings_snapshot", "product_information", "check_updates"],
  "settings-write": ["initialize_settings", "change_setting", "open_maintenance", "open_update_website"],
  "skills-read": [
    "skills_snapshot", "skill_application_operation", "skill_detail", "preview_skill_removal",
    "preview_source_conflict", "preview_agent_conflict", "compare_agent_content", "preview_agent_original_restore",
  ],
  "skills-write": [
    "command_skill_application", "install_builtin_skill", "set_builtin_skill_hidden", "set_skill_applications",
    "reveal_skill_location", "recover_managed_state", "check_skill_source", "sync_skill_source",
    "resolve_agent_conflict", "restore_agent_original", "export_agent_original", "restore_skill_version",
    "save_skill_local_content", "remove_skill",
  ],
  "startup-read": ["git_startup_snapshot"],
  "startup-write": [
    "initialize_git_startup", "open_git_startup", "recheck_git_startup", "skip_git_startup",
    "install_recommended_git", "open_git_installation_page",
  ],
  "subagents-read": ["subagents_snapshot", "subagent_description_agents", "preview_subagent", "subagent_operation"],
  "subagents-write": ["command_subagent", "subagent_description_draft", "cancel_subagent_description_draft"],
};

/** The window's own commands the page may invoke; the page opens no address itself. */
export const shellCommands = ["plugin:event|listen", "plugin:event|unlisten", "plugin:dialog|open", "plugin:dialog|save"];

/** Every name the window lets the page invoke. */
export const permittedNames = () => [...Object.values(permissionSets).flat(), ...shellCommands];
