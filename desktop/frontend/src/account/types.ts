// The account records the front end reads; those without a record table type only the fields in use.
import type { SourceRescan } from "../backup/ImportFollowUps";
import type { AccountMembership, AccountMembershipPlan, AccountProfile } from "../bridge/records.generated";

export type LoginState = "idle" | "starting" | "waiting";

// The profile and its membership as the back end writes them, from its record tables.
export type { AccountProfile, SyncAccess } from "../bridge/records.generated";
export type MembershipPlan = AccountMembershipPlan;
export type Membership = AccountMembership;

export interface AccountView {
  session: { state: string; accountId?: string; deviceId?: string; profile?: AccountProfile | null };
  login: {
    state: LoginState;
    cancelRequested?: boolean;
    prompt?: { authorizationUri: string } | null;
    browserError?: string | null;
  };
}

export interface SyncReport {
  state: string;
  accepted?: unknown;
  [key: string]: unknown;
}

export interface SyncActivity {
  owner: { accountId: string; deviceId: string };
  lastAttemptAt: number;
  lastSuccessAt?: number | null;
  report?: SyncReport | null;
  problem?: { code: string; retryable: boolean } | null;
  consecutiveFailures: number;
}

export interface SyncReceipt {
  report: SyncReport;
  presentationProblem?: string | null;
  /** The sources an import left to scan, when it left any. */
  sourceRescan?: SourceRescan | null;
}

/** The receipt of a restore from the cloud (review, conflicts, history). */
export interface ReviewReceipt {
  accepted?: unknown;
  imported?: { cleanupPending?: boolean; deviceProblems?: unknown[] } | null;
  sourceProblems?: unknown[] | null;
  presentationProblem?: string | null;
  protection?: unknown;
  sourceRescan?: SourceRescan | null;
}
