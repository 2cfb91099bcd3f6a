// The one-line form of an agent's custom arguments: what the Settings field shows and parses.
export interface InvocationArgument {
  flag: string;
  value: string | null;
}

export type ArgumentLineError = "quote" | "flag" | "value";

export type ParsedLine = { ok: true; arguments: InvocationArgument[] } | { ok: false; error: ArgumentLineError };

const plainValue = /^[^\s'"\\-][^\s'"\\]*$/u;

function formatValue(value: string): string {
  return plainValue.test(value) ? value : `"${value.replace(/[\\"]/g, (character) => `\\${character}`)}"`;
}

export function formatArgumentLine(list: readonly InvocationArgument[]): string {
  return list
    .map((argument) => (argument.value === null ? argument.flag : `${argument.flag} ${formatValue(argument.value)}`))
    .join(" ");
}

interface Token {
  text: string;
  quoted: boolean;
}

function tokenize(line: string): Token[] | null {
  const tokens: Token[] = [];
  let current: Token | null = null;
  let quote: "'" | '"' | null = null;
  const open = () => (current ??= { text: "", quoted: false });
  for (let index = 0; index < line.length; index += 1) {
    const character = line[index]!;
    if (quote) {
      if (character === quote) {
        quote = null;
      } else if (character === "\\" && quote === '"') {
        index += 1;
        if (index >= line.length) return null;
        current!.text += line[index];
      } else {
        current!.text += character;
      }
      continue;
    }
    if (/\s/u.test(character)) {
      if (current) tokens.push(current);
      current = null;
    } else if (character === "'" || character === '"') {
      open().quoted = true;
      quote = character;
    } else if (character === "\\") {
      index += 1;
      if (index >= line.length) return null;
      const token = open();
      token.quoted = true;
      token.text += line[index];
    } else {
      open().text += character;
    }
  }
  if (quote) return null;
  if (current) tokens.push(current);
  return tokens;
}

const flagPattern = /^--?[^=\s\0]+$/u;
const isFlag = (token: Token) => !token.quoted && flagPattern.test(token.text);

export function parseArgumentLine(line: string): ParsedLine {
  const tokens = tokenize(line);
  if (tokens === null) return { ok: false, error: "quote" };
  const list: InvocationArgument[] = [];
  for (let index = 0; index < tokens.length; index += 1) {
    const token = tokens[index]!;
    if (!isFlag(token)) return { ok: false, error: "flag" };
    const next = tokens[index + 1];
    if (next && (next.quoted || !next.text.startsWith("-"))) {
      list.push({ flag: token.text, value: next.text });
      index += 1;
    } else if (next && !isFlag(next)) {
      return { ok: false, error: "value" };
    } else {
      list.push({ flag: token.text, value: null });
    }
  }
  return { ok: true, arguments: list };
}
