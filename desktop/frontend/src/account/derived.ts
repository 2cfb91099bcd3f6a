// Values every account view computes the same way from the model's state.
import type { AccountProfile, AccountView, Membership } from "./types";

export type MembershipStatus = "unknown" | "expired" | "active" | "unpaid";

export const isSignedIn = (view: AccountView | undefined): boolean => view?.session.state === "signed_in";

export const profileOf = (view: AccountView | undefined): AccountProfile | undefined =>
  isSignedIn(view) ? (view?.session.profile ?? undefined) : undefined;

export const membershipOf = (view: AccountView | undefined): Membership | undefined =>
  profileOf(view)?.membership ?? undefined;

export function membershipStatus(view: AccountView | undefined, now: number): MembershipStatus {
  const profile = profileOf(view);
  if (!profile || profile.membershipError) return "unknown";
  const membership = profile.membership;
  if (!membership) return "unpaid";
  return (membership.expiresAtUnixMillis ?? 0) <= now ? "expired" : "active";
}

export const tierOf = (membership: Membership | undefined): string => membership?.plan?.tier ?? "member";

/** True when the membership would read as not verified only because its check has not answered yet. */
export function membershipPending(view: AccountView | undefined, now: number, verificationError: string | undefined, checking?: boolean): boolean {
  return checking === true && (verificationError !== undefined || membershipStatus(view, now) === "unknown");
}

/** The key of the membership label under `membershipUi`. */
export function membershipLabelKey(view: AccountView | undefined, now: number, verificationError?: string, checking?: boolean): string {
  if (membershipPending(view, now, verificationError, checking)) return "membershipUi.checking";
  if (verificationError) return "membershipUi.unknown";
  const status = membershipStatus(view, now);
  return `membershipUi.${status === "active" ? tierOf(membershipOf(view)) : status}`;
}

/** The profile's display name or e-mail; undefined when both are blank (views show `membershipUi.account`). */
export function displayNameOf(view: AccountView | undefined): string | undefined {
  const profile = profileOf(view);
  for (const candidate of [profile?.displayName, profile?.email]) {
    if (typeof candidate === "string" && candidate.trim() !== "") return candidate;
  }
  return undefined;
}

export function syncReady(view: AccountView | undefined): boolean {
  const profile = profileOf(view);
  return profile?.syncAccess?.state === "ready" && !profile.syncAccessError;
}

export function ownerKeyOf(view: AccountView | undefined): string | undefined {
  if (!view || !isSignedIn(view)) return undefined;
  return `${view.session.accountId}:${view.session.deviceId}`;
}

/** Megabytes of 1,000,000 bytes, rounded down (capacities) or up (usage). */
export const megabytesDown = (bytes: number): number => Math.floor(bytes / 1_000_000);
export const megabytesUp = (bytes: number): number => Math.ceil(bytes / 1_000_000);

/** Codes under which signing in cannot help: access, credentials or the installation need repair first. */
export const blockingCredentialCodes: readonly string[] = [
  "account_credentials_unavailable",
  "account_credentials_invalid",
  "account_installation_invalid",
];
