// The window's page bridge and the three primitives built on it (commands, events, native dialogs).
// The desktop host defines `window.orvaneBridge` in its document-start script; tests install a fake one.

import { noteFailure } from "./writability";

export type JsonValue = null | boolean | number | string | JsonValue[] | { [key: string]: JsonValue };

/** What the host delivers to an event callback. */
export interface ShellEvent<T = unknown> {
  event: string;
  id: number;
  payload: T;
}

/** The object the host's document-start script puts on the window. */
export interface OrvaneBridge {
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  callback(handler: (message: unknown) => void): number;
  uncallback(id: number): void;
  isShell: boolean;
}

declare global {
  interface Window {
    orvaneBridge?: OrvaneBridge;
  }
}

export type Release = () => Promise<void>;

function bridge(): OrvaneBridge {
  const found = window.orvaneBridge;
  if (!found) {
    throw Object.assign(new Error("The window bridge is unavailable"), { code: "plugin_failed" });
  }
  return found;
}

/** Drops keys whose value is undefined, as JSON serialisation would; null stays null. */
function withoutUndefined(args: Record<string, unknown>): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(args)) {
    if (value !== undefined) out[key] = value;
  }
  return out;
}

/** Invokes a back-end command; rejects with the back end's failure record unchanged. */
export function invoke<T = unknown>(
  command: string,
  args: Record<string, unknown> = {},
  _options?: unknown,
): Promise<T> {
  let answer: Promise<T>;
  try {
    answer = bridge().invoke(command, withoutUndefined(args)) as Promise<T>;
  } catch (failure) {
    return Promise.reject(failure);
  }
  return answer.catch((failure: unknown) => {
    noteFailure(failure);
    throw failure;
  });
}

/** Subscribes to a back-end event; resolves to the release function once the host has registered it. */
export async function listen<T = unknown>(
  event: string,
  handler: (message: ShellEvent<T>) => void,
): Promise<Release> {
  const shell = bridge();
  const handlerId = shell.callback((message) => handler(message as ShellEvent<T>));
  let eventId: number;
  try {
    eventId = await invoke<number>("plugin:event|listen", {
      event,
      target: { kind: "Any" },
      handler: handlerId,
    });
  } catch (failure) {
    shell.uncallback(handlerId);
    throw failure;
  }
  return async () => {
    shell.uncallback(handlerId);
    await invoke("plugin:event|unlisten", { event, eventId });
  };
}

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  directory?: boolean;
  multiple?: boolean;
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
}

export type SaveDialogOptions = Omit<OpenDialogOptions, "directory" | "multiple">;

/** Native open dialog: a path, a list of paths, or null when cancelled. */
export function openDialog(options: OpenDialogOptions): Promise<string | string[] | null> {
  return invoke("plugin:dialog|open", { options: Object.freeze({ ...options }) });
}

/** Native save dialog: a path or null when cancelled. */
export function saveDialog(options: SaveDialogOptions): Promise<string | null> {
  return invoke("plugin:dialog|save", { options: Object.freeze({ ...options }) });
}

/** True when the page runs inside the desktop window. */
export function isShell(): boolean {
  return window.orvaneBridge?.isShell === true;
}

/** Keeps an answer only when it is a single path. */
export function singlePath(answer: unknown): string | null {
  return typeof answer === "string" ? answer : null;
}
