// What the page says when a local folder is refused: the back end names the path and the reason in
// English in the error's detail; the page says it in the interface's language.
import { errorCode } from "../../bridge/failure";
import { translate } from "../../i18n/store";
import { discoveryError } from "./feedback";

const detailOf = (failure: unknown): string => {
  if (typeof failure !== "object" || failure === null) return "";
  const { detail, message } = failure as { detail?: unknown; message?: unknown };
  return typeof detail === "string" ? detail : typeof message === "string" ? message : "";
};

// The local-directory provider's refusals, by the start of their detail.
const refusals: readonly [prefix: string, key: string][] = [
  ["local source does not exist: ", "localFolder.missing"],
  ["local source is not a folder: ", "localFolder.notFolder"],
  ["local source must use an absolute path", "localFolder.notAbsolute"],
  ["home is not a project root", "localFolder.home"],
  ["local source must not be the data directory", "localFolder.dataDirectory"],
  ["local source must be a real directory", "localFolder.link"],
];

/** Why the folder at `path` could not be added, in the interface's language. */
export function localFolderRefusal(failure: unknown, path: string): string {
  const detail = detailOf(failure);
  for (const [prefix, key] of refusals) {
    if (detail.startsWith(prefix)) return translate(key, { path });
  }
  const code = errorCode(failure);
  if (code === "source_io" || code === "permission_denied") {
    return translate("localFolder.unreadable", { path, reason: detail || discoveryError(failure) });
  }
  return translate("localFolder.refused", { path, reason: discoveryError(failure) });
}

/** The refusal of a scan scope that does not exist, or null for every other failure. */
export function missingScanScope(failure: unknown, path: string): string | null {
  if (errorCode(failure) !== "invalid_input") return null;
  const { field } = failure as { field?: unknown };
  return field === "directory" ? translate("localFolder.scanMissing", { path }) : null;
}
