// The version history: pages loaded one after another, each checked against the account and the
// previous page before its rows are added.

export interface HistoryVersion {
  revision: string;
  snapshotDigest: string;
  acceptedAtUnixMicros: number;
  current?: boolean;
}

export interface HistoryPage {
  accountId: string;
  generation: unknown;
  versions: HistoryVersion[];
  nextCursor?: string | null;
}

export interface HistorySelection {
  accountId: string;
  deviceId: string;
  generation: unknown;
  version: HistoryVersion;
}

export const shortRevision = (revision: string) => revision.slice(0, 12);

/** The list after `page`, or the code of why the page is refused. */
export function appendPage(
  loaded: HistoryPage[],
  page: HistoryPage,
  accountId: string | undefined,
  first: boolean,
): { pages: HistoryPage[] } | { code: string } {
  if (page.accountId !== accountId) return { code: "snapshot_remote_binding_mismatch" };
  const previous = first ? [] : loaded;
  const last = previous[previous.length - 1];
  if (last && last.generation !== page.generation) return { code: "snapshot_remote_binding_mismatch" };
  const seen = new Set(previous.flatMap((entry) => entry.versions.map((version) => version.revision)));
  for (const version of page.versions ?? []) {
    if (seen.has(version.revision)) return { code: "account_invalid_response" };
    seen.add(version.revision);
  }
  return { pages: [...previous, page] };
}
