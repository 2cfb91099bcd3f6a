// The account records the front end reads; only the fields in use are typed.
import type { SourceRescan } from "../backup/ImportFollowUps";

export type LoginState = "idle" | "starting" | "waiting";

export interface MembershipPlan {
  tier?: string;
  deviceLimit?: number;
  capacityBytes?: number;
  versionRetentionMonths?: number;
}

export interface Membership {
  plan?: MembershipPlan | null;
  expiresAtUnixMillis?: number;
  verifiedAtUnixMillis?: number;
  cloudDeletionAtUnixMillis?: number | null;
  notice?: string | null;
  automaticFailure?: string | null;
  cloudUsage?: { usedBytes: number; checkedAtUnixMillis: number } | null;
}

export interface SyncAccess {
  state: string;
  deviceLimit?: number;
  occupiedSeats?: number;
}

export interface AccountProfile {
  email?: string | null;
  displayName?: string | null;
  membership?: Membership | null;
  membershipError?: string | null;
  syncAccess?: SyncAccess | null;
  syncAccessError?: string | null;
}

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
