// Whether the library can be written, as the back end's refusals tell it: every command's failure
// passes here, and the first "data_directory_read_only" makes the window say so. The back end
// decides that once, when it opens the data directory, so it holds until the program restarts.
import { errorCode, failureDetail, failurePlace } from "./failure";

export interface ReadOnlyLibrary {
  /** The data folder that cannot be written, or null when the refusal did not name it. */
  folder: string | null;
  /** The back end's account of it: the place and the system's reason. */
  detail: string | null;
}

let current: ReadOnlyLibrary | null = null;
const listeners = new Set<() => void>();

const publish = (next: ReadOnlyLibrary | null) => {
  current = next;
  for (const listener of [...listeners]) listener();
};

/** Looks at a command's failure. */
export function noteFailure(failure: unknown): void {
  if (errorCode(failure) !== "data_directory_read_only") return;
  const folder = failurePlace(failure);
  const detail = failureDetail(failure);
  if (current?.folder === folder && current?.detail === detail) return;
  publish({ folder, detail });
}

export const readOnlyLibrary = {
  current: (): ReadOnlyLibrary | null => current,
  subscribe(listener: () => void): () => void {
    listeners.add(listener);
    return () => listeners.delete(listener);
  },
};
