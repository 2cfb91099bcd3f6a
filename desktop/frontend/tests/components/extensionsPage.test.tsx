import { fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { I18nextProvider } from "react-i18next";
import { describe, expect, it } from "vitest";
import { installFakeBridge, type FakeAnswer } from "../harness/fakeBridge";
import { texts } from "../../src/i18n/store";
import ExtensionsPage from "../../src/pages/extensions/ExtensionsPage";

const record = (id: string, extra: Record<string, unknown> = {}) => ({
  id,
  agentId: id.replace(/^agent\./, ""),
  name: id,
  publisher: "Orvane",
  version: "1.0.0",
  packageHash: "ab".repeat(32),
  wasmHash: "",
  bundled: true,
  enabled: true,
  removed: false,
  permissions: [],
  requestedPermissions: [],
  diagnostic: null,
  sourceDescriptorJson: null,
  ...extra,
});

const github = record("source.github", {
  capability: "source-provider.v1",
  agentId: undefined,
  providerId: "github",
  name: "GitHub",
  description: "A description the built-in text replaces.",
  permissions: ["git_sources"],
  requestedPermissions: ["git_sources", "file_sources"],
});
const local = record("acme.tool", { agentId: "acme-agent", name: "Acme", publisher: "Acme Inc", bundled: false });

const snapshotOf = (records: unknown[], extra: Record<string, unknown> = {}) => ({
  revision: 3,
  records,
  activeIds: ["agent.codex", "source.github", "acme.tool"],
  pendingIds: [],
  relationshipCounts: { codex: 4 },
  ...extra,
});

const defaultRecords = [record("agent.codex", { name: "Codex" }), github, local];

function renderPage(scenario: Record<string, FakeAnswer> = {}) {
  const fake = installFakeBridge(window, { extension_snapshot: { result: snapshotOf(defaultRecords) }, ...scenario });
  render(
    <I18nextProvider i18n={texts}>
      <ExtensionsPage />
    </I18nextProvider>,
  );
  return fake;
}

const card = (id: string) => document.getElementById(`extension-card-${id}`) as HTMLButtonElement;
const details = (id: string) => within(document.getElementById(`extension-details-${id}`)!);
const sent = (fake: ReturnType<typeof installFakeBridge>, command: string) =>
  fake.calls.filter((call) => call.command === command).map((call) => call.args);

describe("Extensions page", () => {
  it("reads a record without a capability as an agent and keeps a built-in's own purpose", async () => {
    renderPage();
    await screen.findByText("Discover, manage, and invoke skills in Codex.");
    expect(screen.getByText("Discover and sync skills from GitHub repositories.")).toBeTruthy();
    expect(screen.queryByText("A description the built-in text replaces.")).toBeNull();
    expect(within(card("acme.tool")).getByText("Connects an agent for skill management and invocation.")).toBeTruthy();
    expect(card("acme.tool").textContent).toContain("v1.0.0 · Acme Inc · Local install");

    fireEvent.click(card("acme.tool"));
    expect(card("acme.tool").getAttribute("aria-expanded")).toBe("true");
    const info = details("acme.tool");
    const value = (term: string) => info.getByText(term).nextElementSibling?.textContent;
    expect(value("Capability")).toBe("agent.v1");
    expect(value("Agent ID")).toBe("acme-agent");
    expect(value("Publisher claim")).toBe("Acme Inc · Publisher not verified");
    expect(value("Wasm SHA-256")).toBe("—");
    expect(value("Retained relationships")).toBe("0");

    fireEvent.click(card("agent.codex"));
    expect(document.getElementById("extension-details-acme.tool")).toBeNull();
    expect(details("agent.codex").getByText("Retained relationships").nextElementSibling?.textContent).toBe("4");
  });

  it("searches names, publishers, provider ids and agent ids, and filters by state", async () => {
    renderPage({
      extension_snapshot: { result: snapshotOf(defaultRecords, { pendingIds: ["agent.codex"], activeIds: ["agent.codex"] }) },
    });
    await screen.findByText("Codex");
    const search = screen.getByLabelText("Search extensions");
    const shown = () => [...document.querySelectorAll(".extension-card")].map((element) => element.id.replace("extension-card-", ""));
    const cases: [string, string[]][] = [
      ["GITHUB", ["source.github"]],
      ["acme-agent", ["acme.tool"]],
      ["acme inc", ["acme.tool"]],
      ["", ["agent.codex", "source.github", "acme.tool"]],
    ];
    for (const [text, ids] of cases) {
      fireEvent.change(search, { target: { value: text } });
      expect(shown()).toEqual(ids);
    }
    fireEvent.change(screen.getByLabelText("Filter by status"), { target: { value: "pending" } });
    expect(shown()).toEqual(["agent.codex"]);
    fireEvent.change(search, { target: { value: "nothing like it" } });
    expect(screen.getByText("No matching extensions.")).toBeTruthy();
  });

  it("disables after a confirmation and lists the extension as waiting for a restart", async () => {
    const disabled = snapshotOf([record("agent.codex", { name: "Codex", enabled: false }), github], { revision: 4, pendingIds: ["agent.codex"] });
    const fake = renderPage({ set_extension_enabled: { result: disabled } });
    fireEvent.click(await screen.findByText("Codex"));
    const disable = details("agent.codex").getByRole("button", { name: "Disable" });
    fireEvent.click(disable);
    const dialog = screen.getByRole("alertdialog", { name: "Disable extension" });
    expect(within(dialog).getByText(/^Existing managed entries/)).toBeTruthy();
    fireEvent.click(within(dialog).getByRole("button", { name: "Confirm" }));
    await waitFor(() => expect(sent(fake, "set_extension_enabled")).toEqual([{ id: "agent.codex", enabled: false, revision: 3 }]));

    fireEvent.change(screen.getByLabelText("Filter by status"), { target: { value: "pending" } });
    await waitFor(() => expect(document.querySelectorAll(".extension-card")).toHaveLength(1));
    expect(card("agent.codex").textContent).toContain("Current state: Enabled");
    expect(card("agent.codex").textContent).toContain("After restart: Disabled");
    expect(card("agent.codex").textContent).toContain("Restart pending");
    expect(details("agent.codex").getByRole("button", { name: "Enable" })).toBeTruthy();
  });

  it("offers only a restore for a removed built-in and keeps a removed local one's buttons disabled", async () => {
    renderPage({
      extension_snapshot: {
        result: snapshotOf([record("agent.codex", { name: "Codex", removed: true }), { ...local, removed: true }]),
      },
    });
    fireEvent.click(await screen.findByText("Codex"));
    expect(details("agent.codex").getAllByRole("button").map((button) => button.textContent)).toEqual([
      "Close details",
      "Restore bundled extension",
    ]);
    fireEvent.click(card("acme.tool"));
    expect(details("acme.tool").getByRole("button", { name: "Disable" })).toHaveProperty("disabled", true);
    expect(details("acme.tool").getByRole("button", { name: "Remove" })).toHaveProperty("disabled", true);
    expect(details("acme.tool").queryByRole("button", { name: "Restore bundled extension" })).toBeNull();
  });

  it("saves the ticked permissions only when they differ from the granted ones", async () => {
    const fake = renderPage({ grant_extension: { result: snapshotOf(defaultRecords, { revision: 5 }) } });
    fireEvent.click(await screen.findByText("GitHub"));
    const panel = details("source.github");
    const save = panel.getByRole("button", { name: "Save permissions" }) as HTMLButtonElement;
    expect(save.disabled).toBe(true);
    expect(panel.getByText("Permissions unchanged")).toBeTruthy();
    const files = panel.getByLabelText("Read Skill source files");
    fireEvent.click(files);
    expect(save.disabled).toBe(false);
    expect(panel.queryByText("Permissions unchanged")).toBeNull();
    fireEvent.click(files);
    expect(save.disabled).toBe(true);
    expect(panel.getByText("Permissions unchanged")).toBeTruthy();

    fireEvent.click(panel.getByLabelText("Access Git sources"));
    fireEvent.click(files);
    fireEvent.click(save);
    await waitFor(() => expect(sent(fake, "grant_extension")).toEqual([{ id: "source.github", granted: ["file_sources"], revision: 3 }]));
  });

  it("shows the stale-revision text on every change until Refresh loads the registry again", async () => {
    const stale = { error: { code: "extension_stale_revision", message: "stale", retryable: false } };
    const fake = renderPage({
      extension_snapshot: { results: [{ result: snapshotOf(defaultRecords) }, { result: snapshotOf(defaultRecords, { revision: 9 }) }] },
      set_extension_enabled: stale,
      remove_extension: stale,
    });
    fireEvent.click(await screen.findByText("Acme"));
    const text = "Another window or CLI changed this state. Refresh and retry.";
    fireEvent.click(details("acme.tool").getByRole("button", { name: "Remove" }));
    fireEvent.click(within(screen.getByRole("alertdialog", { name: "Remove extension" })).getByRole("button", { name: "Confirm" }));
    expect((await screen.findByRole("alert")).textContent).toBe(text);
    fireEvent.click(screen.getByRole("button", { name: "Refresh" }));
    await waitFor(() => expect(screen.queryByText(text)).toBeNull());
    fireEvent.click(details("acme.tool").getByRole("button", { name: "Disable" }));
    fireEvent.click(within(screen.getByRole("alertdialog")).getByRole("button", { name: "Confirm" }));
    await waitFor(() => expect(sent(fake, "set_extension_enabled")).toEqual([{ id: "acme.tool", enabled: false, revision: 9 }]));
    expect((await screen.findByRole("alert")).textContent).toBe(text);
  });

  it("names the check that refused a package and the member at fault", async () => {
    renderPage({
      "plugin:dialog|open": { result: "/tmp/bad.orvx" },
      preview_extension_install: {
        error: {
          code: "extension_package_invalid",
          message: "x",
          field: "skill_root",
          detail_code: "manifest_skill_root_invalid",
          retryable: false,
        },
      },
    });
    await screen.findByText("Codex");
    fireEvent.click(screen.getByRole("button", { name: "Install locally" }));
    const alert = await screen.findByRole("alert");
    await waitFor(() => expect(alert.textContent).toContain("manifest_skill_root_invalid (skill_root)"));
  });

  it("shows what a refusal was about beside its message", async () => {
    renderPage({
      "plugin:dialog|open": { result: "/tmp/demo.orvx" },
      preview_extension_install: {
        error: {
          code: "extension_package_invalid",
          message: "x",
          detail: "invalid_manifest: skill_root .local/share/dev.orvane.desktop reaches the data directory /d",
          field: "skill_root",
          detail_code: "manifest_skill_root_in_data_directory",
          retryable: false,
        },
      },
    });
    await screen.findByText("Codex");
    fireEvent.click(screen.getByRole("button", { name: "Install locally" }));
    const alert = await screen.findByRole("alert");
    await waitFor(() =>
      expect(alert.textContent).toContain(
        "invalid_manifest: skill_root .local/share/dev.orvane.desktop reaches the data directory /d · " +
          "manifest_skill_root_in_data_directory (skill_root)",
      ),
    );
  });

  it("leaves no error when the file dialog is cancelled", async () => {
    const fake = renderPage({
      "plugin:dialog|open": { result: null },
      set_extension_enabled: { error: { code: "extension_agent_required", message: "x", retryable: false } },
    });
    fireEvent.click(await screen.findByText("Codex"));
    fireEvent.click(details("agent.codex").getByRole("button", { name: "Disable" }));
    fireEvent.click(within(screen.getByRole("alertdialog")).getByRole("button", { name: "Confirm" }));
    await screen.findByText("Keep at least one Agent extension enabled.");
    fireEvent.click(screen.getByRole("button", { name: "Install locally" }));
    await waitFor(() => expect(sent(fake, "plugin:dialog|open")).toHaveLength(1));
    expect(sent(fake, "plugin:dialog|open")[0]).toEqual({
      options: { multiple: false, filters: [{ name: "Orvane extension", extensions: ["orvx"] }] },
    });
    await waitFor(() => expect(screen.queryByRole("alert")).toBeNull());
    expect(sent(fake, "preview_extension_install")).toEqual([]);
  });
});
