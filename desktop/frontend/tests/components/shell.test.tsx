import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { useState } from "react";
import { I18nextProvider } from "react-i18next";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installFakeBridge, type FakeAnswer, type FakeBridge } from "../harness/fakeBridge";
import { createAnalyticsClient, createAnalyticsStateStore, inertTransport } from "../../src/analytics";
import { usePageActivation } from "../../src/components";
import { changeLanguage, texts } from "../../src/i18n/store";
import { useNavigationGuard } from "../../src/shell/contributions";
import { createPageRegistry, type PageEntry } from "../../src/shell/registry";
import { Shell } from "../../src/shell/Shell";
import { invoke } from "../../src/bridge/shell";

const settings = (revision = 1, consent = "granted") => ({
  preferences: { revision, theme: "light", language: "en", analyticsConsent: consent },
  loginEnabled: false,
});

const baseScenario = (): Record<string, FakeAnswer> => ({
  initialize_settings: { result: settings() },
  sync_desktop_language: { result: null },
  desktop_interface_ready: { result: null },
  desktop_interface_failed: { result: null },
  ui_contributions: { result: { startup: [], pages: [] } },
  set_navigation_guard: { result: null },
  complete_navigation_leave: { result: null },
});

let holding = false;

function Counter({ name }: { name: string }) {
  const [count, setCount] = useState(0);
  const { activationCount } = usePageActivation();
  useNavigationGuard(holding ? () => undefined : null);
  return (
    <main>
      <h1>{name}</h1>
      <button type="button" onClick={() => setCount((value) => value + 1)}>
        {`${name} clicked ${count}`}
      </button>
      <span>{`${name} shown ${activationCount}`}</span>
    </main>
  );
}

const page = (id: string, extra: Partial<PageEntry> = {}): PageEntry => ({
  id,
  labelKey: `navigationItems.${id}`,
  icon: () => null,
  Page: () => <Counter name={id} />,
  ...extra,
});

const registry = createPageRegistry({
  pages: [page("discover", { labelKey: "appName" }), page("skills"), page("settings", { navigationPosition: "bottom" })],
  startup: [],
});

let fake: FakeBridge;

function start(overrides: Record<string, FakeAnswer> = {}) {
  fake = installFakeBridge(window, { ...baseScenario(), ...overrides });
  const analytics = createAnalyticsClient(inertTransport, createAnalyticsStateStore());
  render(
    <I18nextProvider i18n={texts}>
      <Shell registry={registry} analytics={analytics} />
    </I18nextProvider>,
  );
}

const commands = () => fake.calls.map((call) => call.command).filter((name) => !name.startsWith("plugin:"));

beforeEach(() => {
  holding = false;
  window.history.replaceState(null, "", "/");
});
afterEach(() => changeLanguage("en"));

describe("boot", () => {
  it("shows a local-data failure without Retry and reports the interface failed", async () => {
    start({ initialize_settings: { error: { code: "busy", message: "x", retryable: false } } });
    expect(await screen.findByText("Error code: busy")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Retry" })).toBeNull();
    expect(screen.getByText("Local data is in use. Wait for other operations to finish, then retry.")).toBeTruthy();
    await waitFor(() => expect(commands()).toContain("desktop_interface_failed"));
  });

  it("shows a data folder that is not a library without Retry", async () => {
    start({ initialize_settings: { error: { code: "data_directory_unrecognized", message: "x", retryable: false } } });
    expect(await screen.findByText("Error code: data_directory_unrecognized")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Retry" })).toBeNull();
    expect(screen.getByText(/The data folder holds other files and no library/)).toBeTruthy();
  });

  it.each([
    [
      "damaged",
      {
        code: "state_failed",
        message: "The state database is damaged: /d/state.sqlite3. Restore a backup, or move the data directory aside to start with an empty library.",
        detail: "state database is damaged: /d/state.sqlite3: file is not a database",
        retryable: false,
      },
      "The library's state database is damaged. Restore a backup, or move the data folder aside to start with an empty library.",
    ],
    [
      "missing",
      {
        code: "state_missing",
        message: "The state database is missing while library content is present: /d/state.sqlite3. Restore a backup, or move the data directory aside to start with an empty library.",
        detail: "state database is missing while library content is present: /d/state.sqlite3",
        retryable: false,
      },
      "The library's state database is missing while its content is still there. Restore a backup, or move the data folder aside to start with an empty library.",
    ],
  ])("names the place and the reason of a %s database, and quits from there", async (_label, failure, text) => {
    start({ initialize_settings: { error: failure }, quit_desktop: { result: null } });
    expect(await screen.findByText(text)).toBeTruthy();
    expect(screen.getByText("Location: /d/state.sqlite3")).toBeTruthy();
    expect(screen.getByText(failure.detail)).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Quit" }));
    await waitFor(() => expect(commands()).toContain("quit_desktop"));
  });

  it("says once for the window that the library cannot be written, naming its folder, after a change is refused so", async () => {
    start({
      change_setting: {
        error: {
          code: "data_directory_read_only",
          message: "The data directory is not writable: /srv/library.",
          detail: "data directory is not writable: /srv/library (Read-only file system (os error 30))",
          retryable: false,
        },
      },
    });
    expect(await screen.findByRole("heading", { name: "discover" })).toBeTruthy();
    expect(document.querySelector(".read-only-banner")).toBeNull();
    await act(async () => {
      await invoke("change_setting", { change: {} }).catch(() => undefined);
    });
    const banner = await screen.findByText(/The library cannot be written: its data folder \/srv\/library is read-only\./);
    expect(banner.closest(".read-only-banner")?.textContent).toContain("(Read-only file system (os error 30))");
  });

  it("names an unknown failure settings_read_failed and boots again on Retry", async () => {
    start({
      initialize_settings: {
        results: [{ error: { code: "skill_not_found", message: "x", retryable: false } }, { result: settings() }],
      },
    });
    expect(await screen.findByText("Error code: settings_read_failed")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Retry" }));
    expect(await screen.findByRole("heading", { name: "discover" })).toBeTruthy();
    expect(commands().filter((name) => name === "initialize_settings")).toHaveLength(2);
    expect(commands()).toContain("desktop_interface_ready");
    expect(document.documentElement.getAttribute("data-theme")).toBe("light");
  });

  it("applies the language before reporting ready", async () => {
    start({ initialize_settings: { result: { ...settings(), preferences: { ...settings().preferences, language: "zh-CN" } } } });
    await screen.findByRole("heading", { name: "discover" });
    const order = commands();
    expect(order.indexOf("sync_desktop_language")).toBeLessThan(order.indexOf("desktop_interface_ready"));
    expect(fake.calls.find((call) => call.command === "sync_desktop_language")?.args).toEqual({
      language: "zh-CN",
      revision: 1,
    });
    expect(document.documentElement.lang).toBe("zh-CN");
  });
});

describe("routes and pages", () => {
  it("shows Discover for an unknown route and keeps the address", async () => {
    window.history.replaceState(null, "", "/#nowhere");
    start();
    expect(await screen.findByRole("heading", { name: "discover" })).toBeTruthy();
    expect(window.location.hash).toBe("#nowhere");
    expect(document.querySelector(".nav-item.is-active")?.getAttribute("href")).toBe("#discover");
  });

  it("keeps a visited page's state while hidden and counts its activations", async () => {
    start();
    await screen.findByRole("heading", { name: "discover" });
    const go = async (hash: string) => {
      await act(async () => {
        window.location.hash = hash;
        window.dispatchEvent(new HashChangeEvent("hashchange"));
      });
    };
    await go("#skills");
    fireEvent.click(await screen.findByRole("button", { name: "skills clicked 0" }));
    await go("#discover");
    const skillsHost = document.querySelector("[data-page-id='skills']") as HTMLElement;
    expect(skillsHost.hidden).toBe(true);
    expect(skillsHost.hasAttribute("inert")).toBe(true);
    await go("#skills");
    expect(screen.getByRole("button", { name: "skills clicked 1" })).toBeTruthy();
    expect(screen.getByText("skills shown 2")).toBeTruthy();
    expect(document.querySelector(".nav-item.is-active")?.getAttribute("aria-current")).toBe("page");
  });

  it("holds the route and a leave request while a guard does not continue", async () => {
    holding = true;
    start();
    await screen.findByRole("heading", { name: "discover" });
    await waitFor(() => expect(fake.listeners("navigation://leave-requested")).toBe(1));
    await act(async () => {
      window.location.hash = "#skills";
      window.dispatchEvent(new HashChangeEvent("hashchange"));
    });
    expect(window.location.hash).toBe("");
    expect(screen.queryByRole("heading", { name: "skills" })).toBeNull();
    await act(async () => fake.emit("navigation://leave-requested", "leave-1"));
    expect(commands()).not.toContain("complete_navigation_leave");
    expect(fake.calls.find((call) => call.command === "set_navigation_guard")?.args).toEqual({ enabled: true });
  });

  it("answers a leave request at once when no guard holds it", async () => {
    start();
    await screen.findByRole("heading", { name: "discover" });
    await waitFor(() => expect(fake.listeners("navigation://leave-requested")).toBe(1));
    await act(async () => fake.emit("navigation://leave-requested", "leave-2"));
    await waitFor(() =>
      expect(fake.calls.find((call) => call.command === "complete_navigation_leave")?.args).toEqual({
        requestId: "leave-2",
      }),
    );
  });

  it("opens Settings on the back end's request", async () => {
    start();
    await screen.findByRole("heading", { name: "discover" });
    await waitFor(() => expect(fake.listeners("settings://open")).toBe(1));
    await act(async () => {
      fake.emit("settings://open");
      window.dispatchEvent(new HashChangeEvent("hashchange"));
    });
    expect(await screen.findByRole("heading", { name: "settings" })).toBeTruthy();
  });
});
