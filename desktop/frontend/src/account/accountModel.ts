// The one account state of the front end: loads the account view and this device's sync status,
// keeps them fresh, runs at most one account action at a time and turns outcomes into notice
// names and error codes. It holds no texts and renders nothing.
import type { accountApi } from "../bridge/api";
import { errorCode } from "../bridge/failure";
import type { Release } from "../bridge/shell";
import { isSignedIn, ownerKeyOf } from "./derived";
import type { AccountView, ReviewReceipt, SyncActivity, SyncReceipt } from "./types";

export type AccountApi = typeof accountApi;

export type ActionName = "login" | "recheck" | "sync" | "recover" | "reset" | "qualification" | "logout" | "website";

export interface AccountState {
  view?: AccountView;
  accessRevision: number;
  syncActivity: SyncActivity | null;
  syncStatusError?: string;
  action?: ActionName;
  notice?: string;
  error?: string;
  verificationError?: string;
  /** A membership check is running (the periodic one, a recheck or the one after signing in). */
  checking?: boolean;
  accountError?: string;
  waiting: boolean;
  cancelling: boolean;
  syncReceipt?: SyncReceipt;
  now: number;
}

export interface AccountModelOptions {
  language: () => "zh-CN" | "en";
  clock?: () => number;
  pollInterval?: number;
  verificationInterval?: number;
  clockInterval?: number;
}

interface ManualReceipt {
  owner: string | undefined;
  receipt: SyncReceipt;
  completedAt: number;
}

/** A body's failure that still names the notice to show (a sign-in whose recheck failed). */
class FailureWithNotice {
  constructor(
    readonly failure: unknown,
    readonly notice: string,
  ) {}
}

const withoutErrorOf = (names: readonly ActionName[], last: ActionName | undefined) =>
  last !== undefined && names.includes(last);

export class AccountModel {
  private readonly api: AccountApi;
  private readonly options: Required<AccountModelOptions>;
  private listeners = new Set<() => void>();
  private alive = false;
  private cleanups: (() => void)[] = [];

  private view?: AccountView;
  private accessRevision = 0;
  private syncActivity: SyncActivity | null = null;
  private syncStatusError?: string;
  private loadError?: string;
  private action?: ActionName;
  private lastAction?: ActionName;
  private actionError?: string;
  private failurePoint = 0;
  private notice?: string;
  private localCancel = false;
  private manualReceipt?: ManualReceipt;
  private verificationFailure?: { owner: string; code: string };
  private now: number;

  private loadSequence = 0;
  private triggerLoading = false;
  private cancelling = false;
  /** A cancellation was sent for the running sign-in; a later load does not send it again. */
  private deferredCancelSent = false;
  private verifying = false;
  private verificationEpoch = 0;
  private verificationKey: string | null = null;
  private verificationTimer?: ReturnType<typeof setInterval>;
  private state: AccountState;

  /** The account command interface, for the few commands views call directly. */
  get commands(): AccountApi {
    return this.api;
  }

  constructor(api: AccountApi, options: AccountModelOptions) {
    this.api = api;
    this.options = {
      clock: () => Date.now(),
      pollInterval: 5_000,
      verificationInterval: 60_000,
      clockInterval: 60_000,
      ...options,
    };
    this.now = this.options.clock();
    this.state = this.derive();
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  getState = (): AccountState => this.state;

  /** Starts listening, polling and the first load; safe to call again after `stop`. */
  start(): void {
    if (this.alive) return;
    this.alive = true;
    let release: Release | undefined;
    let released = false;
    this.api
      .subscribe(() => this.triggeredLoad("event"))
      .then(
        (done) => {
          if (released) void done().catch(() => undefined);
          else release = done;
        },
        (failure) => {
          if (!this.alive) return;
          this.loadError = errorCode(failure);
          this.changed();
        },
      );
    this.cleanups.push(() => {
      released = true;
      void release?.().catch(() => undefined);
    });
    queueMicrotask(() => this.triggeredLoad("mount"));

    const poll = setInterval(() => this.triggeredLoad("poll"), this.options.pollInterval);
    const clock = setInterval(() => {
      this.now = this.options.clock();
      this.changed();
    }, this.options.clockInterval);
    const onFocus = () => this.triggeredLoad("poll");
    window.addEventListener("focus", onFocus);
    document.addEventListener("visibilitychange", onFocus);
    this.cleanups.push(() => {
      clearInterval(poll);
      clearInterval(clock);
      window.removeEventListener("focus", onFocus);
      document.removeEventListener("visibilitychange", onFocus);
      this.stopVerification();
    });
  }

  stop(): void {
    if (!this.alive) return;
    this.alive = false;
    this.loadSequence += 1;
    for (const cleanup of this.cleanups.splice(0)) cleanup();
    this.verificationKey = null;
  }

  // ---- loading -------------------------------------------------------------------------------

  load = (): Promise<void> => this.loadOnce();

  /** Loads started by the event, mounting, the poll, focus or visibility; none while "recover" runs. */
  private triggeredLoad(trigger: "event" | "mount" | "poll"): void {
    if (!this.alive || this.action === "recover") return;
    if (trigger !== "poll") {
      void this.loadOnce();
      return;
    }
    if (document.visibilityState === "hidden" || this.triggerLoading) return;
    this.triggerLoading = true;
    void this.loadOnce().finally(() => {
      this.triggerLoading = false;
    });
  }

  private async loadOnce(): Promise<void> {
    if (!this.alive) return;
    const sequence = ++this.loadSequence;
    const stale = () => !this.alive || sequence !== this.loadSequence;
    let view: AccountView;
    try {
      view = (await this.api.view()) as AccountView;
    } catch (failure) {
      if (stale()) return;
      this.loadError = errorCode(failure);
      this.changed();
      return;
    }
    if (stale()) return;
    this.view = view;
    this.accessRevision = sequence;
    this.loadError = undefined;
    // The credential store answered again: a failed recovery's error is no longer current.
    if (this.lastAction === "recover" && this.actionError && sequence > this.failurePoint) this.actionError = undefined;
    this.changed();
    this.continuePendingCancel();

    let status: SyncActivity | null = null;
    let statusError: string | undefined;
    try {
      status = ((await this.api.syncStatus()) as SyncActivity | null) ?? null;
    } catch (failure) {
      statusError = errorCode(failure);
    }
    if (stale()) return;
    const session = this.view.session;
    const owned =
      status !== null &&
      isSignedIn(this.view) &&
      status.owner?.accountId === session.accountId &&
      status.owner?.deviceId === session.deviceId;
    this.syncActivity = owned ? status : null;
    this.syncStatusError = statusError;
    this.changed();
  }

  // ---- actions -------------------------------------------------------------------------------

  private async run(name: ActionName, body: () => Promise<string | undefined>): Promise<void> {
    if (this.action !== undefined || !this.alive) return;
    this.loadSequence += 1;
    this.action = name;
    this.lastAction = name;
    this.localCancel = false;
    this.deferredCancelSent = false;
    this.actionError = undefined;
    this.notice = undefined;
    if (name === "login" || name === "logout" || name === "sync") this.manualReceipt = undefined;
    this.changed();
    try {
      const notice = await body();
      if (notice) this.notice = notice;
    } catch (caught) {
      const failure = caught instanceof FailureWithNotice ? caught.failure : caught;
      if (caught instanceof FailureWithNotice) this.notice = caught.notice;
      this.failurePoint = this.loadSequence;
      const code = errorCode(failure);
      if (code === "account_login_cancelled") this.notice = "cancelled";
      else this.actionError = code;
    } finally {
      this.action = undefined;
      this.localCancel = false;
      this.changed();
      void this.loadOnce();
    }
  }

  login = (language = this.options.language()): Promise<void> =>
    this.run("login", async () => {
      await this.api.login(null, language);
      this.clearVerification();
      try {
        await this.api.recheck();
      } catch (failure) {
        throw new FailureWithNotice(failure, "signedIn");
      }
      return "verified";
    });

  recheck = (): Promise<void> =>
    this.run("recheck", async () => {
      await this.api.recheck();
      this.clearVerification();
      return "verified";
    });

  sync = (): Promise<void> =>
    this.run("sync", async () => {
      if (!isSignedIn(this.view)) return undefined;
      const owner = ownerKeyOf(this.view);
      const receipt = (await this.api.sync()) as SyncReceipt;
      this.manualReceipt = { owner, receipt, completedAt: this.options.clock() };
      this.changed();
      await this.api.recheck().catch(() => undefined);
      return undefined;
    });

  recoverCredentials = (): Promise<void> =>
    this.run("recover", async () => {
      await this.api.recoverCredentials();
      this.clearVerification();
      return undefined;
    });

  resetCredentials = (): Promise<void> =>
    this.run("reset", async () => {
      await this.api.resetCredentials();
      return "signedOut";
    });

  acquireSync = (): Promise<void> =>
    this.run("qualification", async () => {
      await this.api.recheck();
      await this.api.acquireSync();
      this.clearVerification();
      return undefined;
    });

  logout = (): Promise<void> =>
    this.run("logout", async () => {
      const result = (await this.api.logout()) as { serverProblem?: string | null } | null;
      return result?.serverProblem ? "remoteLogoutProblem" : "signedOut";
    });

  website = (language = this.options.language()): Promise<void> =>
    this.run("website", async () => {
      await this.api.openWebsite(language);
      return undefined;
    });

  // ---- pending sign-in -----------------------------------------------------------------------

  cancel = (): void => {
    this.localCancel = true;
    this.changed();
    if (this.cancelling || this.view?.login.cancelRequested) return;
    const state = this.view?.login.state;
    if (state === undefined || state === "idle") {
      // Nothing pending yet: a running sign-in is cancelled as soon as a view shows it.
      if (this.action !== "login") {
        this.localCancel = false;
        this.changed();
      }
      return;
    }
    this.sendCancel();
  };

  private continuePendingCancel(): void {
    const login = this.view?.login;
    if (!this.localCancel || this.cancelling || this.deferredCancelSent || this.action !== "login") return;
    if (!login || login.state === "idle" || login.cancelRequested) return;
    this.sendCancel();
  }

  private sendCancel(): void {
    this.cancelling = true;
    this.deferredCancelSent = true;
    this.api.cancel().then(
      () => {
        this.cancelling = false;
        void this.loadOnce();
      },
      (failure) => {
        this.cancelling = false;
        if (!this.alive) return;
        this.actionError = errorCode(failure);
        this.localCancel = false;
        this.changed();
      },
    );
  }

  // ---- restores ------------------------------------------------------------------------------

  restored = (result: ReviewReceipt, owner: string | undefined, notice = "cloudRestored"): void => {
    if (!this.alive) return;
    this.manualReceipt = {
      owner,
      completedAt: this.options.clock(),
      receipt: {
        report: { state: "confirmed", accepted: result?.accepted },
        presentationProblem: result?.presentationProblem ?? null,
        sourceRescan: result?.sourceRescan ?? null,
      },
    };
    const imported = result?.imported;
    const needsAttention =
      imported?.cleanupPending === true ||
      (imported?.deviceProblems?.length ?? 0) > 0 ||
      (result?.sourceProblems?.length ?? 0) > 0 ||
      (result?.sourceRescan?.required?.length ?? 0) > 0 ||
      (result?.presentationProblem !== undefined && result?.presentationProblem !== null);
    this.notice = needsAttention ? "cloudRestoreNeedsAttention" : notice;
    this.changed();
    void this.loadOnce();
  };

  // ---- periodic verification ----------------------------------------------------------------

  private clearVerification(): void {
    this.verificationFailure = undefined;
    this.verificationEpoch += 1;
  }

  private updateVerification(): void {
    if (!this.alive) return;
    const session = this.view?.session;
    const key =
      isSignedIn(this.view) && this.action !== "recover"
        ? `${session?.accountId}:${session?.deviceId}:${this.syncActivity?.lastSuccessAt ?? ""}`
        : null;
    if (key === this.verificationKey) return;
    this.verificationKey = key;
    this.stopVerification();
    if (key === null) return;
    this.verify();
    this.verificationTimer = setInterval(() => this.verify(), this.options.verificationInterval);
  }

  private stopVerification(): void {
    if (this.verificationTimer !== undefined) clearInterval(this.verificationTimer);
    this.verificationTimer = undefined;
  }

  private verify(): void {
    if (this.verifying || !this.alive) return;
    const owner = ownerKeyOf(this.view);
    if (owner === undefined) return;
    this.verifying = true;
    this.publish();
    const epoch = this.verificationEpoch;
    this.api.recheck().then(
      () => this.verified(epoch, undefined),
      (failure) => this.verified(epoch, { owner, code: errorCode(failure) }),
    );
  }

  private verified(epoch: number, failure: { owner: string; code: string } | undefined): void {
    this.verifying = false;
    if (!this.alive || epoch !== this.verificationEpoch) return;
    this.verificationFailure = failure;
    this.changed();
    this.triggeredLoad("event");
  }

  // ---- state ---------------------------------------------------------------------------------

  /** Derives the state again and tells the views, without touching the periodic verification. */
  private publish(): void {
    if (!this.alive) return;
    this.state = this.derive();
    for (const listener of [...this.listeners]) listener();
  }

  private derive(): AccountState {
    const view = this.view;
    const login = view?.login;
    const owner = ownerKeyOf(view);
    const actionError = this.actionError;
    const verificationFailure =
      this.verificationFailure && this.verificationFailure.owner === owner ? this.verificationFailure.code : undefined;
    const manual = this.manualReceipt && this.manualReceipt.owner === owner ? this.manualReceipt : undefined;
    let syncReceipt: SyncReceipt | undefined = manual?.receipt;
    const activity = this.syncActivity;
    if (activity && activity.lastAttemptAt * 1000 > (manual?.completedAt ?? 0)) {
      syncReceipt = activity.report ? { report: activity.report, presentationProblem: null } : undefined;
    }
    const pending = login !== undefined && login.state !== "idle";
    return {
      view,
      accessRevision: this.accessRevision,
      syncActivity: activity,
      syncStatusError: this.syncStatusError,
      action: this.action,
      notice: this.notice,
      error: actionError ?? this.loadError,
      verificationError:
        (withoutErrorOf(["login", "recheck"], this.lastAction) ? actionError : undefined) ??
        this.loadError ??
        verificationFailure,
      accountError:
        (withoutErrorOf(["sync", "qualification"], this.lastAction) ? undefined : actionError) ?? this.loadError,
      checking: this.verifying || this.action === "recheck" || this.action === "login",
      waiting: this.action === "login" || pending,
      cancelling: this.localCancel || (pending && login?.cancelRequested === true),
      syncReceipt,
      now: this.now,
    };
  }

  private changed(): void {
    if (!this.alive) return;
    this.publish();
    this.updateVerification();
  }
}
