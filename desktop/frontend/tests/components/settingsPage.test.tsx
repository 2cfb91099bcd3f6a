import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { I18nextProvider } from "react-i18next";
import { describe, expect, it } from "vitest";
import { installFakeBridge, type FakeAnswer } from "../harness/fakeBridge";
import { createAnalyticsClient, createAnalyticsStateStore, inertTransport } from "../../src/analytics";
import { backupApi } from "../../src/bridge/api";
import { texts } from "../../src/i18n/store";
import SettingsPage from "../../src/pages/settings/SettingsPage";
import { buildAgentRows } from "../../src/pages/settings/agentRows";
import { PageApisContext } from "../../src/shell/pageApis";
import { createUsageWrappers } from "../../src/shell/usageWrappers";

const preferences = (revision: number, extra: Record<string, unknown> = {}) => ({
  revision,
  theme: "light",
  language: "en",
  showTray: true,
  keepRunning: false,
  hideOnLogin: false,
  analyticsConsent: "undecided",
  defaultInvocationAgentId: null,
  agentInvocationArguments: { codex: [{ flag: "--prompt", value: "two words" }] },
  ...extra,
});
const snapshot = (revision: number, extra: Record<string, unknown> = {}, loginEnabled: boolean | null = false) => ({
  preferences: preferences(revision, extra),
  loginEnabled,
});

const product = { platform: "linux", name: "Orvane", version: "0.2.51", updateCheckAvailable: true, links: {} };

function renderPage(scenario: Record<string, FakeAnswer>) {
  const fake = installFakeBridge(window, {
    product_information: { result: product },
    discovery_snapshot: { result: { sources: [] } },
    description_translation_agents: {
      result: [{ agentId: "codex", displayName: "Codex", available: true }],
    },
    skills_snapshot: { result: { agents: [{ id: "codex", displayName: "Codex", icon: "codex" }] } },
    ...scenario,
  });
  const analytics = createAnalyticsClient(inertTransport, createAnalyticsStateStore());
  const apis = { ...createUsageWrappers(analytics), backup: backupApi };
  render(
    <I18nextProvider i18n={texts}>
      <PageApisContext.Provider value={apis}>
        <SettingsPage />
      </PageApisContext.Provider>
    </I18nextProvider>,
  );
  return fake;
}

const changes = (fake: ReturnType<typeof installFakeBridge>) =>
  fake.calls.filter((call) => call.command === "change_setting").map((call) => call.args.change);

describe("Settings page", () => {
  it("refuses a second change of one setting while the first is in flight", async () => {
    let answer: (value: unknown) => void = () => undefined;
    const fake = renderPage({
      settings_snapshot: { result: snapshot(1) },
      change_setting: () => new Promise((resolve) => (answer = resolve)),
    });
    fireEvent.click(await screen.findByRole("radio", { name: "Dark" }));
    fireEvent.click(within(screen.getByRole("radiogroup", { name: "Theme" })).getByRole("radio", { name: "System" }));
    expect(changes(fake)).toEqual([{ setting: "theme", value: "dark" }]);
    expect(screen.getByText("Saving…")).toBeTruthy();
    expect(screen.getByRole("radiogroup", { name: "Theme" }).getAttribute("aria-disabled")).toBe("true");
    await act(async () => answer(snapshot(2, { theme: "dark" })));
    expect(screen.getByText("Saved.")).toBeTruthy();
    expect((screen.getByRole("radio", { name: "Dark" }) as HTMLInputElement).checked).toBe(true);
  });

  it("never lets an older revision replace the one shown", async () => {
    const fake = renderPage({
      settings_snapshot: { results: [{ result: snapshot(5, { keepRunning: true }) }, { result: snapshot(4) }] },
    });
    const keepRunning = await screen.findByRole("switch", { name: "Keep running after closing the window" });
    expect(keepRunning.getAttribute("aria-checked")).toBe("true");
    await waitFor(() => expect(fake.listeners("settings://invalidated")).toBe(1));
    await act(async () => fake.emit("settings://invalidated", "settings_snapshot"));
    await waitFor(() => expect(fake.calls.filter((call) => call.command === "settings_snapshot")).toHaveLength(2));
    expect(screen.getByRole("switch", { name: "Keep running after closing the window" }).getAttribute("aria-checked")).toBe(
      "true",
    );
  });

  it("shows hiding at login only while launching at login is on, and the Linux tray help", async () => {
    renderPage({ settings_snapshot: { results: [{ result: snapshot(1) }, { result: snapshot(2, {}, true) }] } });
    await screen.findByRole("switch", { name: "Launch at login" });
    expect(screen.queryByRole("switch", { name: "Hide main window at login" })).toBeNull();
    expect(await screen.findByText("Show an icon in the system status area for quick access.")).toBeTruthy();
    await act(async () => window.dispatchEvent(new Event("focus")));
    expect(await screen.findByRole("switch", { name: "Hide main window at login" })).toBeTruthy();
  });

  it("shows an unreadable login item as unavailable, and undecided consent as off", async () => {
    const fake = renderPage({
      settings_snapshot: { result: snapshot(1, {}, null) },
      change_setting: { result: snapshot(2, { analyticsConsent: "granted" }, null) },
    });
    expect(await screen.findByRole("button", { name: "Launch at login: unavailable" })).toBeTruthy();
    const consent = screen.getByRole("switch", { name: "Share usage analytics" });
    expect(consent.getAttribute("aria-checked")).toBe("false");
    fireEvent.click(consent);
    await waitFor(() => expect(changes(fake)).toEqual([{ setting: "analyticsConsent", value: "granted" }]));
  });

  it("saves a parsed argument line, refuses a broken one, and shows saved values in line form", async () => {
    const fake = renderPage({
      settings_snapshot: { result: snapshot(1) },
      change_setting: { result: snapshot(2) },
    });
    const field = (await screen.findByRole("textbox", { name: "Custom arguments for Codex" })) as HTMLInputElement;
    expect(field.value).toBe('--prompt "two words"');
    // A Claude model's name is no example for Codex.
    expect(field.getAttribute("placeholder")).toBe("--model MODEL");
    fireEvent.change(field, { target: { value: "model sonnet" } });
    fireEvent.blur(field);
    expect(screen.getByText("Start with an argument flag, such as --model sonnet.")).toBeTruthy();
    expect(field.getAttribute("aria-invalid")).toBe("true");
    fireEvent.change(field, { target: { value: "--model sonnet" } });
    fireEvent.keyDown(field, { key: "Enter" });
    await waitFor(() =>
      expect(changes(fake)).toEqual([
        { setting: "agentInvocationArguments", value: { agentId: "codex", arguments: [{ flag: "--model", value: "sonnet" }] } },
      ]),
    );
  });
});

describe("agent rows", () => {
  it("merge discovered, library and invocable agents, known ones first", () => {
    const rows = buildAgentRows(
      {
        sources: [
          { providerId: "agent-filesystem", name: "src", metadata: { agentId: " opencode ", icon: "oc" } },
          { providerId: "agent-filesystem", name: "shared", metadata: { agentId: "zed", agentSourceKind: "shared" } },
          { providerId: "local-directory", name: "x", metadata: { agentId: "nope" } },
        ] as never,
      },
      [
        { agentId: "agent-10", displayName: "Agent 10", available: true },
        { agentId: "agent-9", displayName: "Agent 9", available: true },
        { agentId: "hidden", displayName: "Hidden", available: false },
      ],
      { agents: [{ id: "claude-code", displayName: "Claude Code", icon: "cc" }] },
      "en",
    );
    expect(rows.map((row) => [row.id, row.name])).toEqual([
      ["claude-code", "Claude Code"],
      ["opencode", "OpenCode"],
      ["agent-9", "Agent 9"],
      ["agent-10", "Agent 10"],
    ]);
  });
});
