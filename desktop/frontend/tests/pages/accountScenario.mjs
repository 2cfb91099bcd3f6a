// Answers of the fake bridge for the account, the Cloud sync page and the backup dialogs, on top of
// a booted shell.
import { shellScenario } from "./shellScenario.mjs";

export const now = Date.now();
const day = 86_400_000;

export const plan = { tier: "basic", deviceLimit: 3, capacityBytes: 52_428_800, versionRetentionMonths: 6 };

export const membership = (extra = {}) => ({
  plan,
  expiresAtUnixMillis: now + 30 * day,
  verifiedAtUnixMillis: now - 60_000,
  cloudDeletionAtUnixMillis: null,
  notice: null,
  automaticFailure: null,
  cloudUsage: { usedBytes: 12_400_000, checkedAtUnixMillis: now - 60_000 },
  ...extra,
});

export const signedIn = (profile = {}) => ({
  session: {
    state: "signed_in",
    accountId: "acct-1",
    deviceId: "dev-1",
    profile: {
      email: "ada@example.com",
      displayName: "Ada Lovelace",
      membership: membership(),
      syncAccess: { state: "ready", deviceLimit: 3, occupiedSeats: 1 },
      ...profile,
    },
  },
  login: { state: "idle", cancelRequested: false },
});

export const signedOut = (login = {}) => ({
  session: { state: "signed_out" },
  login: { state: "idle", cancelRequested: false, ...login },
});

export const waiting = (extra = {}) =>
  signedOut({ state: "waiting", prompt: { authorizationUri: "https://accounts.example/device?code=AB12" }, ...extra });

export const activity = (extra = {}) => ({
  owner: { accountId: "acct-1", deviceId: "dev-1", serviceOrigin: "https://sync.example" },
  lastAttemptAt: Math.floor(now / 1000) - 600,
  lastSuccessAt: Math.floor(now / 1000) - 600,
  report: null,
  problem: null,
  consecutiveFailures: 0,
  ...extra,
});

export const reviewPreview = (confirmation = "token-1") => ({
  confirmation,
  remote: { revision: "c0ffee0123456789abcdef" },
  targetFiles: 12,
  changes: [
    { kind: "skill", key: "writer", action: "replace", beforeName: "Writer", afterName: "Writer" },
    { kind: "subagent", key: "reviewer", action: "add", beforeName: null, afterName: "Reviewer" },
    { kind: "preferences", key: "preferences", action: "replace", beforeName: null, afterName: null },
  ],
  sources: [
    { sourceKey: "src-notes", name: "Notes folder", locator: { type: "homeRelative", path: "~/notes/skills" }, problemCode: null },
    { sourceKey: "src-git", name: "Team skills", locator: { type: "remote", address: "https://git.example/team/skills.git" }, problemCode: "provider_missing" },
  ],
});

export const versions = [
  { revision: "aa11bb22cc33dd44ee55", snapshotDigest: "d1", acceptedAtUnixMicros: (now - 3_600_000) * 1000, current: true },
  { revision: "ff66aa77bb88cc99dd00", snapshotDigest: "d2", acceptedAtUnixMicros: (now - 2 * day) * 1000, current: false },
];

export const historyPage = { accountId: "acct-1", generation: 4, versions, nextCursor: null };

export const historyPreview = {
  ...reviewPreview("history-1"),
  accountId: "acct-1",
  deviceId: "dev-1",
  generation: 4,
  selected: { revision: versions[1].revision, snapshotDigest: "d2", acceptedAtUnixMicros: versions[1].acceptedAtUnixMicros },
};

export const receipt = {
  accepted: { revision: "new" },
  imported: { cleanupPending: false, deviceProblems: [] },
  protection: { type: "cloudVersion" },
  sourceProblems: [],
  presentationProblem: null,
};

export const conflictA = {
  conflict: { path: "skills/writer/skill.json", pointer: "/description", kind: "field" },
  base: { type: "json", value: "Writes" },
  local: { type: "json", value: "Writes prose" },
  remote: { type: "json", value: "Writes code" },
  related: [],
};

export const conflictB = {
  conflict: { path: "skills/writer/content/notes.md", pointer: "", kind: "file" },
  base: { type: "text", content: "one\n", bytes: 4, executable: false, sha256: "9a".repeat(32) },
  local: { type: "text", content: "one\ntwo\n", bytes: 8, executable: false, sha256: "7c".repeat(32) },
  remote: { type: "text", content: "one\nthree\n", bytes: 10, executable: false, sha256: "3e".repeat(32) },
  related: [],
};

export const impact = { targetFiles: 12, changes: reviewPreview().changes.slice(0, 1), sources: [] };

export const error = (code, extra = {}) => ({ error: { code, message: code, retryable: false, ...extra } });

export function accountScenario({ language = "en", view = signedIn(), status = null, ...overrides } = {}) {
  return shellScenario({
    preferences: { language },
    account_view: { result: view },
    account_sync_status: { result: status },
    recheck_account: { result: null },
    account_history_page: { result: historyPage },
    ...overrides,
  });
}
