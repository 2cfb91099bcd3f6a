// Answers of the fake bridge for the application shell: a booted back end with settings, the
// Git gate, product information and a few agents. Tests override single commands.
import assert from "node:assert/strict";

export const settings = (revision = 1, extra = {}, loginEnabled = true) => ({
  preferences: {
    revision,
    theme: "light",
    language: "en",
    showTray: true,
    keepRunning: true,
    hideOnLogin: false,
    analyticsConsent: "granted",
    sourceScanConcurrency: 4,
    defaultInvocationAgentId: "codex",
    agentInvocationArguments: { codex: [{ flag: "--model", value: "gpt 5" }] },
    agentInvocationConcurrency: 2,
    ...extra,
  },
  loginEnabled,
  loginError: null,
});

const allowed = { install: false, recheck: true, skip: true, copy: true, official: true, openGuide: true };

export const gate = (extra = {}) => ({
  revision: 1,
  git: { state: "unavailable" },
  gate: "pending",
  operation: "idle",
  recommendation: { reference: 1, installer: { id: "apt", name: "APT", command: "sudo apt-get install git" } },
  allowedActions: allowed,
  officialUrl: "https://git.example/install",
  ...extra,
});

export const satisfiedGate = gate({ git: { state: "ready" }, gate: "satisfied", recommendation: null });

export function shellScenario({ preferences = {}, git = satisfiedGate, ...overrides } = {}) {
  return {
    initialize_settings: { result: settings(1, preferences) },
    settings_snapshot: { result: settings(1, preferences) },
    change_setting: { result: settings(2, preferences) },
    sync_desktop_language: { result: null },
    desktop_interface_ready: { result: null },
    desktop_interface_failed: { result: null },
    ui_contributions: { result: { startup: ["git-install"], pages: [] } },
    initialize_git_startup: { result: git },
    open_git_startup: { result: { ...git, revision: git.revision + 1, gate: "pending" } },
    git_startup_snapshot: { result: git },
    skip_git_startup: { result: { ...git, revision: git.revision + 5, gate: "skipped" } },
    open_git_installation_page: { result: null },
    set_navigation_guard: { result: null },
    complete_navigation_leave: { result: null },
    record_usage_event: { result: null },
    product_information: {
      result: { platform: "linux", name: "Orvane", version: "0.2.51", updateCheckAvailable: true, links: {} },
    },
    check_updates: { result: { status: "upToDate", currentVersion: "0.2.51", latestVersion: "0.2.51" } },
    open_maintenance: { error: { code: "maintenance_unavailable", message: "none", retryable: false } },
    description_translation_agents: {
      result: [
        { agentId: "claude-code", displayName: "Claude Code", available: true },
        { agentId: "codex", displayName: "Codex", available: true },
        { agentId: "opencode", displayName: "OpenCode", available: false, unavailableReason: "agent_probe_failed" },
      ],
    },
    discovery_snapshot: {
      result: {
        providers: [],
        operations: [],
        sources: [
          {
            id: "a1",
            provider_id: "agent-filesystem",
            provider_key: "agent-filesystem",
            name: "OpenClaw skills",
            locator: "/home/u/.openclaw/skills",
            revision: 1,
            metadata: { agentId: "openclaw", icon: "openclaw" },
            status: "ready",
            items: [],
          },
        ],
      },
    },
    skills_snapshot: {
      result: {
        agents: [
          { id: "claude-code", displayName: "Claude Code", icon: "claude-code" },
          { id: "codex", displayName: "Codex", icon: "codex" },
          { id: "opencode", displayName: "OpenCode", icon: "opencode" },
        ],
        skills: [],
      },
    },
    // Signed out, with nothing pending: the sidebar's account trigger offers a sign-in.
    account_view: { result: { session: { state: "signed_out" }, login: { state: "idle", cancelRequested: false } } },
    account_sync_status: { result: null },
    ...overrides,
  };
}

/** What every page test asserts: nothing went wrong, nothing left the origin, no tag, no cookie. */
export async function assertClean(opened) {
  const page = opened.page;
  const state = await page.evaluate(() => ({
    cookie: document.cookie,
    outsideScripts: [...document.scripts]
      .filter((script) => script.src && new URL(script.src).origin !== location.origin)
      .map((script) => script.src),
    dataLayer: "dataLayer" in window,
  }));
  assert.deepEqual(state, { cookie: "", outsideScripts: [], dataLayer: false });
  assert.deepEqual(opened.problems, []);
}

export const calls = (page, command) =>
  page.evaluate((name) => window.__fakeBridge.calls.filter((call) => call.command === name), command);
