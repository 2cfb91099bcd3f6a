export type FakeAnswer =
  | { result: unknown }
  | { error: unknown }
  | { results: FakeAnswer[] }
  | { pending: true }
  | { held: true }
  | ((args: Record<string, unknown>, callNumber: number) => unknown);

export interface FakeBridge {
  calls: { command: string; args: Record<string, unknown> }[];
  emit(event: string, payload?: unknown): void;
  listeners(event: string): number;
  setAnswer(command: string, answer: FakeAnswer): void;
  release(command: string, answer: { result: unknown } | { error: unknown }): void;
}

export function installFakeBridge(target: Window | object, scenario?: Record<string, FakeAnswer>): FakeBridge;
