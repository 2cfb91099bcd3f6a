import { describe, expect, it } from "vitest";
import type { DiscoveryItem, DiscoverySource } from "../../src/bridge/discoverySnapshot";
import {
  buildDisplaySources,
  displayLocator,
  normalizePath,
  searchDisplaySources,
  type DisplayListInputs,
} from "../../src/pages/discover/displayList";
import { buildAddInputs, initialAddValues, normalizeAddResult, type AddFormField } from "../../src/pages/discover/addInputs";
import { expansionKey, isExpanded } from "../../src/pages/discover/itemTree";
import { sourceRows, type SourceRow } from "../../src/pages/discover/sourceRows";

function item(id: string, relativePath: string, decision = "pending", name = id): DiscoveryItem {
  return { id, name, kind: "skill", relativePath, decision, nameConflict: false };
}

function source(id: string, fields: Partial<DiscoverySource> & { items?: DiscoveryItem[] } = {}): DiscoverySource {
  return {
    id,
    providerId: "local-folder",
    providerKey: id,
    name: id,
    locator: `/data/${id}`,
    revision: 1,
    metadata: {},
    status: "ready",
    lastErrorCode: undefined,
    expanded: true,
    items: [],
    ...fields,
  };
}

const agentSource = (id: string, kind: string | undefined, agentId: string, locator: string, items: DiscoveryItem[]) =>
  source(id, { providerId: "agent-filesystem", locator, metadata: { agentSourceKind: kind, agentId }, items });

const build = (sources: DiscoverySource[], extra: Partial<DisplayListInputs> = {}) =>
  buildDisplaySources({
    sources,
    providers: [
      { id: "agent-filesystem", emptySourceVisibility: "hidden" },
      { id: "local-folder", emptySourceVisibility: "hidden" },
      { id: "github", emptySourceVisibility: "visible" },
    ],
    language: "en",
    ...extra,
  });

describe("the Discover source list", () => {
  it("groups an agent's user and system directories into one row, merging items by path", () => {
    const list = build([
      agentSource("b-system", "system", " codex ", "/etc/codex/skills", [item("s1", "lint")]),
      agentSource("a-user", "user", "codex", "/home/a/.codex/skills/", [item("u2", "write"), item("u1", "deploy")]),
    ]);
    expect(list).toHaveLength(1);
    const [row] = list;
    expect(row).toMatchObject({ id: "agent:codex", displayName: "Codex", groupKind: "agent" });
    expect(row.metadata.agentId).toBe("codex");
    expect(row.members.map((m) => m.id)).toEqual(["a-user", "b-system"]);
    expect(row.items.map((i) => [i.id, i.originSourceId])).toEqual([
      ["u1", "a-user"],
      ["s1", "b-system"],
      ["u2", "a-user"],
    ]);
  });

  it("keeps one item per normalized path: better decision, then the shallower locator, then the smaller id", () => {
    const cases: [string, DiscoverySource[], string][] = [
      [
        "managed wins",
        [
          agentSource("m1", "user", "codex", "/x/skills", [item("pending", "a/b")]),
          agentSource("m2", "system", "codex", "/x//skills/a", [item("managed", "b", "managed")]),
          agentSource("m3", "official_plugin", "codex", "/x\\skills", [item("ignored", "a/b/", "ignored")]),
        ],
        "managed",
      ],
      [
        "fewer segments",
        [
          agentSource("m1", "user", "codex", "/x/skills/a", [item("deep", "b")]),
          agentSource("m2", "system", "codex", "/x/skills", [item("shallow", "a/b")]),
        ],
        "shallow",
      ],
      [
        "smaller member id",
        [
          agentSource("m2", "user", "codex", "/x/skills", [item("second", "a")]),
          agentSource("m1", "system", "codex", "/x/skills", [item("first", "a")]),
        ],
        "first",
      ],
    ];
    for (const [label, sources, winner] of cases) {
      const [row] = build(sources);
      expect(row.items.map((i) => i.id), label).toEqual([winner]);
    }
  });

  it("lists a directory of a missing or unknown kind as its own group after the known ones", () => {
    const list = build([
      agentSource("odd", "plugin_cache", "codex", "/a/odd", [item("o1", "x")]),
      agentSource("bare", undefined, "codex", "/a/bare", [item("b1", "x")]),
      agentSource("user", "user", "codex", "/z/user", [item("u1", "x")]),
      agentSource("shared", "shared", "", "/z/shared", [item("sh", "x")]),
      agentSource("claude", "user", "claude-code", "/z/claude", [item("c1", "x")]),
      source("folder", { items: [item("f1", "x")], locator: "/0" }),
    ]);
    expect(list.map((row) => row.id)).toEqual(["shared", "agent:claude-code", "agent:codex", "bare", "odd", "folder"]);
    expect(list.find((row) => row.id === "odd")).toMatchObject({ groupKind: "source", agentSourceKind: "unknown" });
    expect(list.find((row) => row.id === "odd")!.items.map((i) => i.id)).toEqual(["o1"]);
  });

  it("drops an empty hidden source only while it is ready", () => {
    const list = build([
      source("ready-empty"),
      source("failed-empty", { status: "failed", lastErrorCode: "io_error" }),
      source("unavailable-empty", { status: "provider_unavailable" }),
      source("repo-empty", { providerId: "github" }),
      source("always", { providerId: "other", status: "failed" }),
    ], {
      providers: [
        { id: "local-folder", emptySourceVisibility: "hidden" },
        { id: "github", emptySourceVisibility: "visible" },
        { id: "other", emptySourceVisibility: "hidden_always" },
      ],
    });
    expect(list.map((row) => row.id).sort()).toEqual(["failed-empty", "repo-empty", "unavailable-empty"]);
  });

  it("attaches live previews that have not failed or been cancelled", () => {
    const list = build([source("a", { items: [item("1", "x")] }), source("b", { items: [item("2", "x")] })], {
      previews: [
        { sourceId: "a", phase: "scanning", count: 4 },
        { sourceId: "b", phase: "cancelled", count: 9 },
      ],
    });
    expect(list.map((row) => row.preview)).toEqual([{ phase: "scanning", count: 4 }, undefined]);
  });

  it("shortens locators below the home directory", () => {
    const home = { platform: "linux", homeDirectory: "/home/a/" };
    const cases: [string, string, typeof home | null][] = [
      ["/home/a/work/x", "~/work/x", home],
      ["/home/a", "~/", home],
      ["/home/a/", "~/", home],
      ["/home/ab", "/home/ab", home],
      ["work/x", "work/x", home],
      ["/home/a/work/x", "/home/a/work/x", { platform: "windows", homeDirectory: "/home/a" }],
      ["/work", "/work", { platform: "linux", homeDirectory: "/" }],
      ["/home/a/x", "/home/a/x", null],
    ];
    for (const [locator, shown, context] of cases) expect(displayLocator(locator, context), locator).toBe(shown);
    expect(build([source("s", { locator: "/home/a/work/x", items: [item("1", "x")] })], { context: home })[0]).toMatchObject({
      locator: "~/work/x",
      rawLocator: "/home/a/work/x",
    });
  });

  it("normalizes paths", () => {
    const cases: [string, string][] = [
      ["/a//b/", "/a/b"],
      ["C:\\skills\\x\\", "C:/skills/x"],
      ["/", "/"],
      ["C:/", "C:/"],
      ["//", "/"],
    ];
    for (const [path, normal] of cases) expect(normalizePath(path), path).toBe(normal);
  });

  it("searches sources whole by their names and locators, else keeps the matching items", () => {
    const list = build(
      [
        source("tools", { name: "Team Tools", items: [item("1", "lint", "pending", "Lint"), item("2", "deploy", "pending", "Deploy")] }),
        source("other", { items: [item("3", "docs", "pending", "Docs"), item("4", "more", "pending", "More")] }),
        source("repo", { items: [item("5", "x", "pending", "X")] }),
      ],
      { translationSearchTexts: new Map([["4", "entwurf übersetzt"]]), sourceDescriptions: new Map([["repo", "Handy scripts"]]) },
    );
    const ids = (search: string) => searchDisplaySources(list, search, "en").map((row) => [row.id, row.items.map((i) => i.id)]);
    expect(ids("  TEAM ")).toEqual([["tools", ["2", "1"]]]);
    expect(ids("deploy")).toEqual([["tools", ["2"]]]);
    expect(ids("ÜBERSETZT")).toEqual([["other", ["4"]]]);
    expect(ids("handy")).toEqual([["repo", ["5"]]]);
    expect(ids("nothing")).toEqual([]);
    expect(ids("")).toHaveLength(3);
  });
});

describe("the tab's rows", () => {
  const sources = build([
    source("work", { items: [item("top", "top"), item("a1", "a/one"), item("b1", "a/b/deep"), item("c1", "c/x/only")] }),
    source("spare", { items: [item("s1", "s1")] }),
    source("empty", { providerId: "github", items: [] }),
    agentSource("codex-user", "user", "codex", "/home/a/.codex/skills", [item("u1", "u1")]),
  ]);
  const shown = (rows: SourceRow[]) =>
    rows.map((row) => {
      const name = row.kind === "item" ? row.item.id : row.kind === "folder" ? row.folder.name : row.source.id;
      const depth = row.kind === "item" || row.kind === "folder" ? `@${row.depth}` : "";
      return `${row.kind}:${name}${depth}${row.last ? " end" : ""}`;
    });
  const rowsWith = (choices: Map<string, boolean>, search = "") =>
    sourceRows(sources, {
      search,
      presentingItemId: null,
      isExpanded: (key, kind, presented) => isExpanded(choices, key, kind, search.trim() !== "", presented),
      fullSource: (id) => sources.find((entry) => entry.id === id),
    });

  it("lists open sources' candidates and folders in tree order, and ends each card on its last row", () => {
    const open = new Map([
      [expansionKey("", "work"), true],
      [expansionKey("", "empty"), true],
      [expansionKey("", sources.find((entry) => entry.groupKind === "agent")!.id), true],
      [expansionKey("", "work", undefined, "c/x"), false],
    ]);
    expect(shown(rowsWith(open))).toEqual([
      // An agent group shows its members inside its own row.
      "source:agent:codex end",
      "source:empty",
      "empty:empty end",
      "source:spare end",
      "source:work",
      "item:top@0",
      "folder:a@0",
      "item:a1@1",
      "folder:b@1",
      "item:b1@2",
      "folder:c/x@0 end",
    ]);
    // Keys stay apart across kinds, so that a measured height follows its row.
    const keys = rowsWith(open).map((row) => row.key);
    expect(new Set(keys).size).toBe(keys.length);
  });

  it("opens every source during a search unless the user closed it under that search", () => {
    const closed = new Map([[expansionKey("x", "spare"), false]]);
    expect(shown(rowsWith(closed, "x")).filter((row) => row.startsWith("source:"))).toEqual([
      "source:agent:codex end",
      "source:empty",
      "source:spare end",
      "source:work",
    ]);
    expect(shown(rowsWith(new Map())).every((row) => row.startsWith("source:") && row.endsWith(" end"))).toBe(true);
  });
});

describe("the add-source dialog's inputs", () => {
  const repositories: AddFormField[] = [
    { key: "url", kind: "url", required: true, cardinality: "multiple" },
    { key: "branch", kind: "text", defaultValue: "main" },
  ];
  const folder: AddFormField[] = [{ key: "path", kind: "text", label: "Local path", required: true }];

  it("turns a batch text into one input per distinct line", () => {
    const text = "https://github.com/a/b\r\n\n  HTTPS://GITHUB.COM/A/B \nhttps://github.com/c/d\n";
    expect(buildAddInputs(repositories, { url: text, branch: " dev " }, "en")).toEqual([
      { url: "https://github.com/a/b", branch: "dev" },
      { url: "https://github.com/c/d", branch: "dev" },
    ]);
  });

  it("gives no inputs while a required single field is empty", () => {
    expect(buildAddInputs(folder, { path: "   " }, "en")).toEqual([]);
    expect(buildAddInputs(folder, { path: " /work/x " }, "en")).toEqual([{ path: "/work/x" }]);
    expect(buildAddInputs([...repositories, { key: "token", kind: "text", required: true }], { url: "u" }, "en")).toEqual([]);
  });

  it("starts from the defaults, or from the failed inputs on a retry", () => {
    expect(initialAddValues(repositories)).toEqual({ url: "", branch: "main" });
    expect(initialAddValues(repositories, [{ url: "a", branch: "" }, { url: "b", branch: "x" }])).toEqual({ url: "a\nb", branch: "x" });
  });

  it("maps a batch answer back to its inputs", () => {
    const inputs = [{ url: "a" }, { url: "b" }, { url: "c" }];
    const failure = { code: "network_error" };
    expect(
      normalizeAddResult(inputs, {
        ok: true,
        value: { succeeded: [{ index: 0 }], failed: [{ index: 1, error: failure }, { index: 2, error: { code: "cancelled" } }] },
      }),
    ).toEqual({ valid: true, succeeded: [{ url: "a" }], failed: [{ input: { url: "b" }, error: failure }] });
    expect(normalizeAddResult(inputs, { ok: true, value: { succeeded: [{ index: 3 }], failed: [] } })).toEqual({ valid: false });
    expect(normalizeAddResult(inputs, { ok: false, error: failure })).toMatchObject({
      failed: inputs.map((input) => ({ input, error: failure })),
    });
  });

  it("shows a failed input again without a URL's user and password", () => {
    const inputs = [{ url: "https://user:TOKEN@github.com/o/r" }, { url: "https://TOKEN@host.test/x?y=1" }];
    const failed = normalizeAddResult(inputs, {
      ok: true,
      value: { succeeded: [], failed: [{ index: 0, error: {} }, { index: 1, error: {} }] },
    });
    expect(failed).toEqual({
      valid: true,
      succeeded: [],
      failed: [
        { input: { url: "https://***@github.com/o/r" }, error: {} },
        { input: { url: "https://***@host.test/x?y=1" }, error: {} },
      ],
    });
    expect(JSON.stringify(normalizeAddResult(inputs, { ok: false, error: {} }))).not.toContain("TOKEN");
  });
});
