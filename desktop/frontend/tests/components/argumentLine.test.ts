import { describe, expect, it } from "vitest";
import { formatArgumentLine, parseArgumentLine } from "../../src/pages/settings/argumentLine";

describe("argument lines", () => {
  const cases: [string, unknown][] = [
    ["--model sonnet", [{ flag: "--model", value: "sonnet" }]],
    ["--verbose --model x", [{ flag: "--verbose", value: null }, { flag: "--model", value: "x" }]],
    ["--offset -5", [{ flag: "--offset", value: null }, { flag: "-5", value: null }]],
    ["--name -", "value"],
    ["--x '-1'", [{ flag: "--x", value: "-1" }]],
    ["model sonnet", "flag"],
    ["--model 'sonnet", "quote"],
    ["--model sonnet\\", "quote"],
    ["", []],
    ["   ", []],
    ['--empty ""', [{ flag: "--empty", value: "" }]],
    ['--path "a b\\"c"', [{ flag: "--path", value: 'a b"c' }]],
    ["--raw 'a\\b'", [{ flag: "--raw", value: "a\\b" }]],
    ["'--model' x", "flag"],
    ["--=x", "flag"],
  ];
  it.each(cases)("%j", (line, expected) => {
    const parsed = parseArgumentLine(line);
    if (typeof expected === "string") expect(parsed).toEqual({ ok: false, error: expected });
    else expect(parsed).toEqual({ ok: true, arguments: expected });
  });

  it("formats saved values so that they parse back the same", () => {
    const list = [
      { flag: "--model", value: "sonnet" },
      { flag: "--verbose", value: null },
      { flag: "--prompt", value: "two words" },
      { flag: "--offset", value: "-5" },
      { flag: "--quote", value: `it's "x" \\ y` },
      { flag: "--empty", value: "" },
    ];
    const line = formatArgumentLine(list);
    expect(line).toBe(
      `--model sonnet --verbose --prompt "two words" --offset "-5" --quote "it's \\"x\\" \\\\ y" --empty ""`,
    );
    expect(parseArgumentLine(line)).toEqual({ ok: true, arguments: list });
  });
});
