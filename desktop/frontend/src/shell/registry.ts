// The pages and start-up gates the shell hosts, checked once when the front end loads.
import type { ComponentType, ReactNode } from "react";
import type { LucideProps } from "lucide-react";

export type NavigationPosition = "main" | "bottom";

export interface PageEntry {
  id: string;
  labelKey: string;
  icon: ComponentType<LucideProps>;
  Page: ComponentType;
  navigationPosition?: NavigationPosition;
}

export interface GateProps {
  recoveryRequest: number;
  onRecoveryComplete: (restored: boolean) => void;
  children: ReactNode;
}

export interface StartupEntry {
  id: string;
  Gate: ComponentType<GateProps>;
}

export interface PageRegistry {
  pages: readonly PageEntry[];
  startup: readonly StartupEntry[];
  Provider: ComponentType<{ children: ReactNode }>;
  SidebarFooter: ComponentType;
  resolvePages(ids: readonly string[]): PageEntry[];
  resolveStartup(ids: readonly string[]): StartupEntry[];
}

const idPattern = /^[a-z][a-z0-9-]*$/;

function validate(kind: "page" | "startup", ids: readonly string[]): void {
  const seen = new Set<string>();
  for (const id of ids) {
    if (!idPattern.test(id)) throw new Error(`Invalid ${kind} contribution: ${id}`);
    if (seen.has(id)) throw new Error(`Duplicate ${kind} contribution: ${id}`);
    seen.add(id);
  }
}

const PassThrough = ({ children }: { children: ReactNode }) => children;
const Nothing = () => null;

export function createPageRegistry(input: {
  pages: readonly PageEntry[];
  startup: readonly StartupEntry[];
  Provider?: ComponentType<{ children: ReactNode }>;
  SidebarFooter?: ComponentType;
}): PageRegistry {
  validate("page", input.pages.map((page) => page.id));
  validate("startup", input.startup.map((gate) => gate.id));
  const pages = [...input.pages];
  const startup = [...input.startup];
  return {
    pages,
    startup,
    Provider: input.Provider ?? PassThrough,
    SidebarFooter: input.SidebarFooter ?? Nothing,
    resolvePages: (ids) => pages.filter((page) => ids.includes(page.id)),
    resolveStartup: (ids) => startup.filter((gate) => ids.includes(gate.id)),
  };
}
