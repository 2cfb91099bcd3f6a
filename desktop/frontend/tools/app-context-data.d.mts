export const productName: string;
export const version: string;
export const mainWindow: Record<string, string | number | boolean>;
export const contentSecurityPolicy: string;
export const permissionSets: Record<string, string[]>;
export const shellCommands: string[];
export function permittedNames(): string[];
