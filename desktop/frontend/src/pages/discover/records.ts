// Reading the back end's answers, which arrive untyped.

/** An object whose fields can be read by name (an array counts: callers check the fields they read). */
export const isRecord = (value: unknown): value is Record<string, unknown> => typeof value === "object" && value !== null;
