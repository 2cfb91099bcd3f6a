import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { I18nextProvider } from "react-i18next";
import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, type FakeAnswer } from "../harness/fakeBridge";
import { GitGate, copyFeedbackMilliseconds } from "../../src/gitGate/GitGate";
import type { GitRecommendation } from "../../src/bridge/records.generated";
import { deriveGate, type GitStartupSnapshot } from "../../src/gitGate/model";
import { texts } from "../../src/i18n/store";
import { StartupGateHost } from "../../src/shell/StartupGateHost";
import { ContributionButton } from "../../src/shell/contributions";

const allowed = { install: true, recheck: true, skip: true, copy: true, official: true, openGuide: true };
const homebrew: GitRecommendation = { reference: 7, installer: { id: "homebrew", name: "Homebrew", command: "brew install git" } };
const apt: GitRecommendation = { reference: 1, installer: { id: "apt", name: "APT", command: "sudo apt-get install git" } };

const gate = (extra: Partial<GitStartupSnapshot> = {}): GitStartupSnapshot => ({
  revision: 1,
  git: { state: "unavailable", code: "git_unavailable" },
  gate: "pending",
  operation: "idle",
  recommendation: homebrew,
  allowedActions: allowed,
  officialUrl: "https://git-scm.com/downloads",
  error: null,
  ...extra,
});

describe("derived values", () => {
  const cases: [string, Parameters<typeof deriveGate>[0], Record<string, unknown>][] = [
    ["before any snapshot", { snapshot: null, requestError: null, runningSince: null }, { checking: true, busy: null }],
    [
      "before any snapshot, after a failure",
      { snapshot: null, requestError: "startup_events_failed", runningSince: null },
      { checking: false, shownError: "startup_events_failed" },
    ],
    ["unknown git", { snapshot: gate({ git: { state: "unknown" } }), requestError: null, runningSince: null }, { checking: true }],
    [
      "installing",
      { snapshot: gate({ operation: "installing" }), requestError: null, runningSince: null },
      { busy: "install", effective: { ...allowed, install: false, recheck: false, skip: false } },
    ],
    ["terminating", { snapshot: gate({ operation: "terminating" }), requestError: null, runningSince: null }, { busy: "terminate" }],
    ["checking", { snapshot: gate({ operation: "checking" }), requestError: null, runningSince: null }, { busy: "recheck" }],
    [
      "an action running since this revision",
      { snapshot: gate({ revision: 3 }), requestError: null, runningSince: 3 },
      { pending: true, effective: { ...allowed, install: false, recheck: false, skip: false } },
    ],
    ["a newer snapshot arrived", { snapshot: gate({ revision: 4 }), requestError: null, runningSince: 3 }, { pending: false }],
    [
      "an installation error",
      { snapshot: gate({ error: { code: "install_incomplete", message: "install_incomplete" } }), requestError: "operation_failed", runningSince: null },
      { shownError: "install_incomplete", installationError: true },
    ],
    [
      "another error",
      { snapshot: gate(), requestError: "git_check_failed", runningSince: null },
      { shownError: "git_check_failed", installationError: false },
    ],
    ["the distribution's package", { snapshot: gate({ recommendation: apt }), requestError: null, runningSince: null }, { offersInstall: false }],
    [
      "a labelled installer that may not run",
      { snapshot: gate({ allowedActions: { ...allowed, install: false } }), requestError: null, runningSince: null },
      { offersInstall: false },
    ],
    ["a labelled installer", { snapshot: gate(), requestError: null, runningSince: null }, { offersInstall: true }],
    ["awaiting the user", { snapshot: gate({ operation: "awaiting_system" }), requestError: null, runningSince: null }, { awaitingUser: true }],
  ];
  it.each(cases)("%s", (_case, inputs, expected) => {
    expect(deriveGate(inputs)).toMatchObject(expected);
  });
});

function renderGate(scenario: Record<string, FakeAnswer>) {
  const fake = installFakeBridge(window, scenario);
  render(
    <I18nextProvider i18n={texts}>
      <StartupGateHost gates={[{ id: "git-install", Gate: GitGate }]}>
        <main>
          <h1>Product</h1>
          <section>
            <ContributionButton contributionId="git-install">Install Git</ContributionButton>
          </section>
        </main>
      </StartupGateHost>
    </I18nextProvider>,
  );
  return fake;
}

const sent = (fake: ReturnType<typeof installFakeBridge>, command: string) =>
  fake.calls.filter((call) => call.command === command).length;

afterEach(() => {
  vi.useRealTimers();
});

describe("the gate", () => {
  it("sends one install for two quick clicks", async () => {
    let answer: (value: unknown) => void = () => undefined;
    const fake = renderGate({
      initialize_git_startup: { result: gate() },
      install_recommended_git: () => new Promise((resolve) => (answer = resolve)),
    });
    const button = await screen.findByRole("button", { name: "Install with Homebrew" });
    fireEvent.click(button);
    fireEvent.click(button);
    expect(sent(fake, "install_recommended_git")).toBe(1);
    expect(fake.calls.find((call) => call.command === "install_recommended_git")?.args).toEqual({ reference: 7 });
    await act(async () => answer(gate({ revision: 2, operation: "installing" })));
    expect(await screen.findByText("Git will be checked again automatically after installation.")).toBeTruthy();
    expect((screen.getByRole("button", { name: /Skip without installing/ }) as HTMLButtonElement).disabled).toBe(true);
  });

  it("shows the distribution's command to copy, with the official page as the primary action", async () => {
    renderGate({
      initialize_git_startup: { result: gate({ recommendation: apt, allowedActions: { ...allowed, install: false } }) },
    });
    expect(await screen.findByText("sudo apt-get install git")).toBeTruthy();
    expect(screen.getByRole("heading", { name: "Install with APT" })).toBeTruthy();
    const official = screen.getByRole("button", { name: "Install from the Git website" });
    expect(official.className).toContain("primary");
    expect(screen.queryByRole("button", { name: /Install with/ })).toBeNull();
  });

  it("ends the copy feedback 2 s after the last copy", async () => {
    const writeText = vi.fn(() => Promise.resolve());
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    renderGate({ initialize_git_startup: { result: gate({ recommendation: apt }) } });
    const copy = await screen.findByRole("button", { name: "Copy command" });
    vi.useFakeTimers();
    await act(async () => fireEvent.click(copy));
    expect(screen.getByText("Installation command copied.")).toBeTruthy();
    await act(async () => vi.advanceTimersByTime(copyFeedbackMilliseconds - 500));
    await act(async () => fireEvent.click(copy));
    await act(async () => vi.advanceTimersByTime(copyFeedbackMilliseconds - 500));
    expect(screen.getByText("Installation command copied.")).toBeTruthy();
    await act(async () => vi.advanceTimersByTime(500));
    expect(screen.queryByText("Installation command copied.")).toBeNull();
    expect(writeText).toHaveBeenCalledWith("sudo apt-get install git");
  });

  it("keeps a copy's feedback over a snapshot of the same recommendation and ends it on a new one", async () => {
    Object.defineProperty(navigator, "clipboard", { value: { writeText: () => Promise.resolve() }, configurable: true });
    const fake = renderGate({
      initialize_git_startup: { result: gate({ recommendation: apt }) },
      git_startup_snapshot: {
        results: [{ result: gate({ revision: 2, recommendation: apt }) }, { result: gate({ revision: 3, recommendation: { ...apt, reference: 2 } }) }],
      },
    });
    // Copied at once after the gate shows: the feedback belongs to this click.
    const copy = await screen.findByRole("button", { name: "Copy command" });
    await act(async () => fireEvent.click(copy));
    expect(screen.getByText("Installation command copied.")).toBeTruthy();
    await act(async () => fake.emit("startup://git", { revision: 2, kind: "x", gitChanged: false }));
    await waitFor(() => expect(sent(fake, "git_startup_snapshot")).toBe(1));
    expect(screen.getByText("Installation command copied.")).toBeTruthy();
    await act(async () => fake.emit("startup://git", { revision: 3, kind: "x", gitChanged: false }));
    await waitFor(() => expect(sent(fake, "git_startup_snapshot")).toBe(2));
    await act(async () => undefined);
    expect(screen.queryByText("Installation command copied.")).toBeNull();
  });

  it("shows the product after a skip, and a recovery that ends skipped refocuses its opener", async () => {
    const fake = renderGate({
      initialize_git_startup: { result: gate() },
      skip_git_startup: { results: [{ result: gate({ revision: 2, gate: "skipped" }) }, { result: gate({ revision: 4, gate: "skipped" }) }] },
      open_git_startup: { result: gate({ revision: 3 }) },
    });
    fireEvent.click(await screen.findByRole("button", { name: /Skip without installing/ }));
    const opener = await screen.findByRole("button", { name: "Install Git" });
    expect(screen.queryByRole("heading", { name: "Git is required" })).toBeNull();
    opener.focus();
    fireEvent.click(opener);
    const heading = await screen.findByRole("heading", { name: "Git is required" });
    await waitFor(() => expect(document.activeElement).toBe(heading));
    expect(sent(fake, "open_git_startup")).toBe(1);
    expect((document.querySelector(".startup-product") as HTMLElement).hidden).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: /Skip without installing/ }));
    await waitFor(() => expect(document.activeElement).toBe(opener));
    expect((document.querySelector(".startup-product") as HTMLElement).hidden).toBe(false);
  });

  it("refetches on a newer event only, and shows a failed action's error with a fresh snapshot", async () => {
    const fake = renderGate({
      initialize_git_startup: { result: gate({ revision: 5 }) },
      git_startup_snapshot: { result: gate({ revision: 6 }) },
      recheck_git_startup: { error: { code: "install_incomplete", message: "x", retryable: true } },
    });
    await screen.findByRole("heading", { name: "Git is required" });
    await act(async () => fake.emit("startup://git", { revision: 5, kind: "x", gitChanged: false }));
    expect(sent(fake, "git_startup_snapshot")).toBe(0);
    fireEvent.click(screen.getAllByRole("button", { name: /Check again/ })[0]!);
    expect(await screen.findByText("Git installation is incomplete")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Retry installation" })).toBeTruthy();
    expect(sent(fake, "git_startup_snapshot")).toBe(1);
  });
});
