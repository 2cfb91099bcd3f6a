import { afterEach, describe, expect, it, vi } from "vitest";
import { waitFor } from "@testing-library/react";
import { accountApi } from "../../src/bridge/api";
import { AccountModel } from "../../src/account/accountModel";
import { installFakeBridge, type FakeAnswer } from "../harness/fakeBridge";
import { activeMembership, activity, deferred, failure, fixedNow, signedIn, signedOut, waitingLogin } from "./accountFixtures";

let model: AccountModel | undefined;

afterEach(() => {
  model?.stop();
  model = undefined;
  vi.useRealTimers();
});

function start(scenario: Record<string, FakeAnswer>, clock = () => fixedNow) {
  const fake = installFakeBridge(window, {
    account_view: { result: signedOut() },
    account_sync_status: { result: null },
    recheck_account: { result: null },
    ...scenario,
  });
  model = new AccountModel(accountApi, { language: () => "en", clock });
  model.start();
  return { fake, model };
}

const sent = (fake: ReturnType<typeof installFakeBridge>, command: string) =>
  fake.calls.filter((call) => call.command === command);

describe("account model", () => {
  it.each([
    ["another account", { owner: { accountId: "acct-2", deviceId: "dev-1" } }, false],
    ["another device", { owner: { accountId: "acct-1", deviceId: "dev-9" } }, false],
    ["this account and device", {}, true],
  ])("keeps a status record of %s only when it is this session's", async (_name, owner, kept) => {
    const { model } = start({ account_view: { result: signedIn() }, account_sync_status: { result: activity(owner) } });
    await waitFor(() => expect(model.getState().view).toBeDefined());
    await model.load();
    expect(model.getState().syncActivity !== null).toBe(kept);
  });

  it("drops a sync pressed while a recheck runs", async () => {
    const recheck = deferred();
    const { fake, model } = start({ account_view: { result: signedIn() }, recheck_account: () => recheck.promise });
    await waitFor(() => expect(model.getState().view).toBeDefined());
    void model.recheck();
    void model.sync();
    expect(model.getState().action).toBe("recheck");
    recheck.resolve(null);
    await waitFor(() => expect(model.getState().action).toBeUndefined());
    expect(sent(fake, "synchronize_account")).toHaveLength(0);
    expect(model.getState().notice).toBe("verified");
  });

  it("sends a cancel pressed before the pending sign-in shows, once, as soon as it shows", async () => {
    const login = deferred();
    const { fake, model } = start({ login_account: () => login.promise, cancel_account_login: { result: true } });
    await waitFor(() => expect(model.getState().view).toBeDefined());
    void model.login();
    model.cancel();
    expect(model.getState().cancelling).toBe(true);
    expect(sent(fake, "cancel_account_login")).toHaveLength(0);
    // The back end reports the pending sign-in; the next load shows it.
    fake.setAnswer("account_view", { result: waitingLogin() });
    void model.load();
    await waitFor(() => expect(sent(fake, "cancel_account_login")).toHaveLength(1));
    fake.setAnswer("account_view", { result: waitingLogin({ cancelRequested: true }) });
    void model.load();
    void model.load();
    await waitFor(() => expect(model.getState().view?.login.cancelRequested).toBe(true));
    login.reject(failure("account_login_cancelled"));
    fake.setAnswer("account_view", { result: signedOut() });
    await waitFor(() => expect(model.getState().action).toBeUndefined());
    expect(sent(fake, "cancel_account_login")).toHaveLength(1);
    expect(model.getState()).toMatchObject({ notice: "cancelled", error: undefined, accountError: undefined });
  });

  it("ends a sign-in whose recheck fails with the notice signedIn and the recheck's code", async () => {
    const { model } = start({
      login_account: { result: signedIn().session },
      recheck_account: { error: failure("account_service_unavailable") },
    });
    await waitFor(() => expect(model.getState().view).toBeDefined());
    await model.login();
    expect(model.getState()).toMatchObject({
      notice: "signedIn",
      error: "account_service_unavailable",
      verificationError: "account_service_unavailable",
    });
  });

  it("turns a membership expiring while open into expired within a minute, without a load", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval", "setTimeout", "clearTimeout", "Date"] });
    vi.setSystemTime(fixedNow);
    const view = signedIn({ membership: activeMembership({ expiresAtUnixMillis: fixedNow + 30_000 }) });
    const { fake, model } = start({ account_view: { result: view } }, () => Date.now());
    await vi.waitFor(() => expect(model.getState().view).toBeDefined());
    const { membershipStatus } = await import("../../src/account/derived");
    expect(membershipStatus(model.getState().view, model.getState().now)).toBe("active");
    // Nothing new comes from the back end; only the clock moves.
    fake.setAnswer("account_view", { pending: true });
    vi.advanceTimersByTime(60_000);
    expect(membershipStatus(model.getState().view, model.getState().now)).toBe("expired");
  });

  it.each([
    ["a background result after the manual one replaces it", 60, { state: "conflicts" }],
    ["a background result before the manual one does not", -60, { state: "confirmed" }],
  ])("%s", async (_name, offsetSeconds, shown) => {
    const { fake, model } = start({
      account_view: { result: signedIn() },
      synchronize_account: { result: { report: { state: "confirmed" }, presentationProblem: null } },
    });
    await waitFor(() => expect(model.getState().view).toBeDefined());
    await model.sync();
    expect(model.getState().syncReceipt?.report.state).toBe("confirmed");
    const attempt = Math.floor(fixedNow / 1000) + offsetSeconds;
    fake.setAnswer("account_sync_status", {
      result: activity({ lastAttemptAt: attempt, report: { state: "conflicts" } }),
    });
    await model.load();
    expect(model.getState().syncReceipt?.report).toMatchObject(shown);
  });

  it("records a failed periodic verification for its owner only", async () => {
    const { fake, model } = start({
      account_view: { result: signedIn() },
      recheck_account: { error: failure("account_service_unavailable") },
    });
    await waitFor(() => expect(model.getState().verificationError).toBe("account_service_unavailable"));
    expect(model.getState().error).toBeUndefined();
    fake.setAnswer("account_view", { result: { ...signedIn(), session: { ...signedIn().session, deviceId: "dev-2" } } });
    fake.setAnswer("recheck_account", { pending: true });
    await model.load();
    expect(model.getState().verificationError).toBeUndefined();
  });

  it("starts no load from the event or the poll while credential recovery runs", async () => {
    const recovery = deferred();
    const { fake, model } = start({
      account_view: { error: failure("account_credentials_unavailable") },
      recover_account_credentials: () => recovery.promise,
    });
    await waitFor(() => expect(model.getState().error).toBe("account_credentials_unavailable"));
    await waitFor(() => expect(fake.listeners("account://invalidated")).toBe(1));
    void model.recoverCredentials();
    const before = sent(fake, "account_view").length;
    fake.emit("account://invalidated", "account_view");
    window.dispatchEvent(new Event("focus"));
    expect(sent(fake, "account_view")).toHaveLength(before);
    fake.setAnswer("account_view", { result: signedIn() });
    recovery.resolve(null);
    await waitFor(() => expect(model.getState().view).toBeDefined());
    expect(model.getState().error).toBeUndefined();
  });

  it("marks a restore that left problems as needing attention, and stores a confirmed receipt", async () => {
    const { model } = start({ account_view: { result: signedIn() } });
    await waitFor(() => expect(model.getState().view).toBeDefined());
    model.restored({ accepted: { revision: "r" }, imported: { cleanupPending: false, deviceProblems: [] }, sourceProblems: [], presentationProblem: null }, "acct-1:dev-1", "historyRestored");
    expect(model.getState()).toMatchObject({ notice: "historyRestored", syncReceipt: { report: { state: "confirmed" } } });
    model.restored({ imported: { cleanupPending: true, deviceProblems: [] }, sourceProblems: [] }, "acct-1:dev-1");
    expect(model.getState().notice).toBe("cloudRestoreNeedsAttention");
  });
});
