// The page interfaces the shell built once at load, reachable from every page.
import { createContext, useContext, type ComponentType } from "react";
import { backupApi } from "../bridge/api";
import type { PageApis } from "./usageWrappers";

export interface ShellPageApis extends PageApis {
  backup: typeof backupApi;
}

export const PageApisContext = createContext<ShellPageApis | null>(null);

export function usePageApis(): ShellPageApis {
  const apis = useContext(PageApisContext);
  if (!apis) throw new Error("page interfaces are provided by the shell");
  return apis;
}

/** Components other parts of the front end contribute to the shell's pages. */
export const shellSlots: { BackupSection: ComponentType | null } = { BackupSection: null };
