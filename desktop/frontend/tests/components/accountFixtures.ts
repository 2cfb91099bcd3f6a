// Account records for the account, Cloud sync and backup tests.
import type { AccountView, Membership, MembershipPlan } from "../../src/account/types";

export const day = 86_400_000;
export const fixedNow = Date.UTC(2026, 5, 1, 12, 0, 0);

export const plan: MembershipPlan = { tier: "basic", deviceLimit: 3, capacityBytes: 52_428_800, versionRetentionMonths: 6 };

// As the back end writes it: a notice and a renewal failure are left out when there is none.
export const activeMembership = (extra: Partial<Membership> = {}): Membership => ({
  plan,
  cloudUsage: { usedBytes: 1, checkedAtUnixMillis: fixedNow - 60_000 },
  verifiedAtUnixMillis: fixedNow - 60_000,
  expiresAtUnixMillis: fixedNow + 30 * day,
  cloudDeletionAtUnixMillis: fixedNow + 120 * day,
  ...extra,
});

export function signedIn(profile: Record<string, unknown> = {}, login: Partial<AccountView["login"]> = {}): AccountView {
  return {
    session: {
      state: "signed_in",
      accountId: "acct-1",
      deviceId: "dev-1",
      profile: {
        accountId: "acct-1",
        deviceId: "dev-1",
        email: "ada@example.com",
        displayName: "Ada",
        membership: activeMembership(),
        syncAccess: { state: "ready", deviceLimit: 3, occupiedSeats: 1, verifiedAtUnixMillis: fixedNow - 60_000 },
        ...profile,
      },
    },
    login: { state: "idle", cancelRequested: false, ...login },
  };
}

export const signedOut = (login: Partial<AccountView["login"]> = {}, state = "signed_out"): AccountView => ({
  session: { state },
  login: { state: "idle", cancelRequested: false, ...login },
});

export const waitingLogin = (extra: Partial<AccountView["login"]> = {}) =>
  signedOut({ state: "waiting", prompt: { authorizationUri: "https://accounts.example/device?code=AB12" }, ...extra });

export const activity = (extra: Record<string, unknown> = {}) => ({
  owner: { accountId: "acct-1", deviceId: "dev-1", serviceOrigin: "https://sync.example" },
  lastAttemptAt: Math.floor(fixedNow / 1000) - 600,
  lastSuccessAt: Math.floor(fixedNow / 1000) - 600,
  report: null,
  problem: null,
  consecutiveFailures: 0,
  ...extra,
});

/** A promise with its settling functions, for answers a test releases when it wants. */
export function deferred<T = unknown>() {
  let resolve!: (value: T) => void;
  let reject!: (failure: unknown) => void;
  const promise = new Promise<T>((done, fail) => {
    resolve = done;
    reject = fail;
  });
  return { promise, resolve, reject };
}

export const failure = (code: string, extra: Record<string, unknown> = {}) => ({ code, message: code, retryable: false, ...extra });
