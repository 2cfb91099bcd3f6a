import { fireEvent, screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import CloudSyncPage, { shownSyncProblem, syncHeadline } from "../../src/pages/cloud-sync/CloudSyncPage";
import { appendPage, type HistoryPage } from "../../src/pages/cloud-sync/historyModel";
import type { AccountState } from "../../src/account/accountModel";
import { renderWithAccount } from "./renderWithAccount";
import { activity, failure, fixedNow, signedIn } from "./accountFixtures";
import { installFakeBridge } from "../harness/fakeBridge";

const sent = (fake: ReturnType<typeof installFakeBridge>, command: string) =>
  fake.calls.filter((call) => call.command === command);

const version = (revision: string, extra: Record<string, unknown> = {}) => ({
  revision,
  snapshotDigest: `digest-${revision}`,
  acceptedAtUnixMicros: (fixedNow - 3_600_000) * 1000,
  current: false,
  ...extra,
});
const page = (versions: ReturnType<typeof version>[], extra: Partial<HistoryPage> = {}): HistoryPage => ({
  accountId: "acct-1",
  generation: 4,
  versions,
  nextCursor: null,
  ...extra,
});

const reviewPreview = (confirmation = "token-1") => ({
  confirmation,
  remote: { revision: "c0ffee0123456789" },
  targetFiles: 12,
  changes: [{ kind: "skill", key: "s1", action: "replace", beforeName: "Writer", afterName: "Writer" }],
  sources: [{ sourceKey: "src-1", name: "Notes", locator: { type: "homeRelative", path: "~/notes" }, problemCode: null }],
});

describe("sync headline and problem", () => {
  const base: AccountState = { accessRevision: 1, syncActivity: null, waiting: false, cancelling: false, now: fixedNow };
  const problem = (retryable: boolean, consecutiveFailures: number) =>
    activity({ problem: { code: "snapshot_remote_unavailable", retryable }, consecutiveFailures }) as AccountState["syncActivity"];
  it.each<[string, Partial<AccountState>, string, string | undefined]>([
    ["one retryable failure", { syncActivity: problem(true, 1) }, "blocked", undefined],
    ["a second retryable failure", { syncActivity: problem(true, 2) }, "blocked", "snapshot_remote_unavailable"],
    ["a failure that is not retryable", { syncActivity: problem(false, 1) }, "blocked", "snapshot_remote_unavailable"],
    ["a status read failure", { syncStatusError: "snapshot_sync_status_unavailable" }, "blocked", "snapshot_sync_status_unavailable"],
    ["syncing", { action: "sync", syncActivity: problem(false, 3) }, "syncing", "snapshot_remote_unavailable"],
    ["a confirmed receipt", { syncReceipt: { report: { state: "confirmed" } } }, "confirmed", undefined],
    ["another receipt", { syncReceipt: { report: { state: "conflicts" } } }, "pending", undefined],
    ["nothing yet", {}, "saved", undefined],
  ])("%s", (_name, state, headline, shown) => {
    expect(syncHeadline({ ...base, ...state })).toBe(headline);
    expect(shownSyncProblem({ ...base, ...state })).toBe(shown);
  });
});

describe("history pages", () => {
  it.each<[string, HistoryPage[], HistoryPage, boolean, string | number]>([
    ["a first page", [], page([version("a"), version("b")]), true, 2],
    ["a page that follows", [page([version("a")])], page([version("b")]), false, 2],
    ["a page of another account", [], page([version("a")], { accountId: "acct-2" }), true, "snapshot_remote_binding_mismatch"],
    ["another generation", [page([version("a")])], page([version("b")], { generation: 5 }), false, "snapshot_remote_binding_mismatch"],
    ["a repeated revision", [page([version("a")])], page([version("a")]), false, "account_invalid_response"],
    ["a revision repeated inside a page", [], page([version("a"), version("a")]), true, "account_invalid_response"],
  ])("%s", (_name, loaded, next, first, expected) => {
    const result = appendPage(loaded, next, "acct-1", first);
    if (typeof expected === "string") expect(result).toEqual({ code: expected });
    else expect("pages" in result && result.pages.flatMap((entry) => entry.versions)).toHaveLength(expected);
  });
});

describe("Cloud sync page", () => {
  it("shows 1 byte used as 1 MB of 52 MB, and the last success time", async () => {
    renderWithAccount(<CloudSyncPage />, {
      account_view: { result: signedIn() },
      account_sync_status: { result: activity() },
      account_history_page: { result: page([]) },
    });
    await screen.findByText("About 1 MB used / 52 MB");
    expect(screen.getByText("Local data saved").tagName).toBe("H2");
    expect(document.querySelector(".account-background-status time")?.getAttribute("datetime")).toBe(
      new Date((Math.floor(fixedNow / 1000) - 600) * 1000).toISOString(),
    );
  });

  it.each([
    ["confirmed", false],
    ["confirmation_pending", false],
    ["apply_required", true],
    ["initialization_required", true],
  ])("offers the review entry for a report %s: %s", async (state, offered) => {
    renderWithAccount(<CloudSyncPage />, {
      account_view: { result: signedIn() },
      account_sync_status: { result: activity({ lastAttemptAt: Math.floor(fixedNow / 1000) + 5, report: { state } }) },
      account_history_page: { result: page([]) },
    });
    await waitFor(() => expect(document.querySelector(".cloud-sync-outcomes p")).not.toBeNull());
    expect(screen.queryByRole("button", { name: "Review cloud state" }) !== null).toBe(offered);
  });

  it("keeps a cloud restore disabled for a backup folder name of spaces, and applies with the chosen protection", async () => {
    const fake = renderWithAccount(<CloudSyncPage />, {
      account_view: { result: signedIn() },
      account_sync_status: { result: activity({ lastAttemptAt: Math.floor(fixedNow / 1000) + 5, report: { state: "apply_required" } }) },
      account_history_page: { result: page([]) },
      preview_account_sync_review: { result: reviewPreview() },
      "plugin:dialog|open": { result: "/home/u/safe" },
      apply_account_sync_review: { result: { accepted: { revision: "r2" }, imported: { cleanupPending: false, deviceProblems: [] }, sourceProblems: [], presentationProblem: null } },
    });
    fireEvent.click(await screen.findByRole("button", { name: "Review cloud state" }));
    const dialog = await screen.findByRole("dialog", { name: "Review cloud state" });
    await within(dialog).findByText("The backup contains 12 files.");
    const restore = within(dialog).getByRole("button", { name: "Apply cloud state" }) as HTMLButtonElement;
    fireEvent.click(within(dialog).getByLabelText("Save existing local state to a local folder first"));
    fireEvent.click(within(dialog).getByRole("checkbox"));
    fireEvent.click(within(dialog).getByRole("button", { name: "Choose location" }));
    await within(dialog).findByText("/home/u/safe");
    const name = within(dialog).getByRole("textbox") as HTMLInputElement;
    expect(name.value).toBe("Before-cloud-restore");
    fireEvent.change(name, { target: { value: "   " } });
    expect(restore.disabled).toBe(true);
    fireEvent.change(name, { target: { value: "kept" } });
    expect(restore.disabled).toBe(false);
    fireEvent.click(restore);
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(sent(fake, "apply_account_sync_review")[0]!.args).toEqual({
      request: { confirmation: "token-1", mappings: {}, protection: { type: "localBackup", folder: { parent: "/home/u/safe", name: "kept" } } },
    });
    await screen.findByText("Cloud content and settings applied. Complete state synchronized.");
  });

  it("keeps the rows when a later history page repeats a revision", async () => {
    const fake = renderWithAccount(<CloudSyncPage />, {
      account_view: { result: signedIn() },
      account_history_page: {
        results: [{ result: page([version("aaaaaaaaaaaaaaaa1")], { nextCursor: "next" }) }, { result: page([version("aaaaaaaaaaaaaaaa1")]) }],
      },
    });
    await screen.findByText("aaaaaaaaaaaa");
    fireEvent.click(screen.getByRole("button", { name: "Load more" }));
    await screen.findByText("The service response could not be verified. Account state was not replaced. Retry sign-in.");
    expect(document.querySelectorAll(".history-version-row")).toHaveLength(1);
    expect(sent(fake, "account_history_page").map((call) => call.args)).toEqual([{ cursor: "" }, { cursor: "next" }]);
  });

  it("explains a history restore left pending after the cloud accepted it", async () => {
    const selected = version("bbbbbbbbbbbbbbbb2");
    const fake = renderWithAccount(<CloudSyncPage />, {
      account_view: { result: signedIn() },
      account_history_page: { result: page([selected]) },
      preview_account_history_restore: {
        result: { ...reviewPreview("h-1"), accountId: "acct-1", deviceId: "dev-1", generation: 4, selected },
      },
      apply_account_history_restore: {
        error: failure("snapshot_publication_pending", { history_restore: { candidate: { revision: "x" }, accepted: { revision: "y" } } }),
      },
    });
    fireEvent.click(await screen.findByRole("button", { name: "View" }));
    fireEvent.click(screen.getByRole("button", { name: "Review restoration" }));
    const dialog = await screen.findByRole("dialog", { name: "Restore a retained version" });
    await within(dialog).findByText("The backup contains 12 files.");
    fireEvent.click(within(dialog).getByLabelText("Save as a cloud synchronization version (uses account space and synchronization retention)"));
    fireEvent.click(within(dialog).getByRole("checkbox"));
    fireEvent.click(within(dialog).getByRole("button", { name: "Restore this version" }));
    await within(dialog).findByText(
      "History restoration did not fully complete. The cloud accepted a new restoration version. Local application has not finished. Review the current state again before continuing.",
    );
    expect(within(dialog).queryByText("The backup contains 12 files.")).toBeNull();
    expect(sent(fake, "apply_account_history_restore")[0]!.args).toEqual({
      revision: selected.revision,
      request: { confirmation: "h-1", mappings: {}, protection: { type: "cloudVersion" } },
    });
  });

  it("refuses a history preview of another version", async () => {
    const selected = version("cccccccccccccccc3");
    renderWithAccount(<CloudSyncPage />, {
      account_view: { result: signedIn() },
      account_history_page: { result: page([selected]) },
      preview_account_history_restore: {
        result: { ...reviewPreview("h-1"), accountId: "acct-1", deviceId: "dev-1", generation: 4, selected: { ...selected, snapshotDigest: "other" } },
      },
    });
    fireEvent.click(await screen.findByRole("button", { name: "View" }));
    fireEvent.click(screen.getByRole("button", { name: "Review restoration" }));
    const dialog = await screen.findByRole("dialog", { name: "Restore a retained version" });
    await within(dialog).findByText("The account or cloud repository changed. Close this dialog and reopen history.");
    expect(within(dialog).queryByRole("checkbox")).toBeNull();
  });
});
