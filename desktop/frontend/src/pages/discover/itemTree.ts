// A source's candidates as a folder tree, and the keys under which the page remembers what the
// user expanded or collapsed.

export interface TreeItem {
  id: string;
  relativePath: string;
}

export interface FolderNode<T extends TreeItem> {
  /** The folder's path from the source's root ("a/b"); "" for the root. */
  path: string;
  /** The shown name: one segment, or "parent/child" for merged single-child chains. */
  name: string;
  items: T[];
  folders: FolderNode<T>[];
}

const parentOf = (path: string) => {
  const cut = path.replace(/\/+$/, "").lastIndexOf("/");
  return cut < 0 ? "" : path.slice(0, cut);
};

/** Items sit in the folder of their path's parent; folders come in the order of their first item. */
export function buildItemTree<T extends TreeItem>(items: readonly T[]): FolderNode<T> {
  const root: FolderNode<T> = { path: "", name: "", items: [], folders: [] };
  const folders = new Map<string, FolderNode<T>>([["", root]]);
  const folderOf = (path: string): FolderNode<T> => {
    const held = folders.get(path);
    if (held) return held;
    const parent = folderOf(parentOf(path));
    const node: FolderNode<T> = { path, name: path.slice(path.lastIndexOf("/") + 1), items: [], folders: [] };
    parent.folders.push(node);
    folders.set(path, node);
    return node;
  };
  for (const item of items) folderOf(parentOf(item.relativePath)).items.push(item);
  return { ...root, folders: root.folders.map(mergeChains) };
}

function mergeChains<T extends TreeItem>(node: FolderNode<T>): FolderNode<T> {
  let current = node;
  let name = node.name;
  while (current.items.length === 0 && current.folders.length === 1) {
    current = current.folders[0]!;
    name = `${name}/${current.name}`;
  }
  return { path: current.path, name, items: current.items, folders: current.folders.map(mergeChains) };
}

/** Every item under a folder path, in any depth. */
export function itemsUnder<T extends TreeItem>(items: readonly T[], folderPath: string): T[] {
  const prefix = `${folderPath}/`;
  return items.filter((item) => item.relativePath.startsWith(prefix));
}

/** The expansion key of a source, or of a folder in it (inside an agent group: group/member/folder). */
export function expansionKey(search: string, sourceId: string, memberId?: string, folderPath?: string): string {
  const trimmed = search.trim();
  const prefix = trimmed === "" ? "" : `search:${trimmed}/`;
  if (folderPath === undefined) return `${prefix}${sourceId}/`;
  return `${prefix}${sourceId}/${memberId !== undefined ? `${memberId}/` : ""}${folderPath}`;
}

/** Whether a source or folder is open: the user's choice, else open during a search, folders open, sources closed. */
export function isExpanded(
  choices: ReadonlyMap<string, boolean>,
  key: string,
  kind: "source" | "folder",
  searching: boolean,
  forced = false,
): boolean {
  if (forced) return true;
  const choice = choices.get(key);
  if (choice !== undefined) return choice;
  return searching || kind === "folder";
}

/** The choices with those made under one search text removed (a deep link starts afresh). */
export function withoutSearchChoices(choices: ReadonlyMap<string, boolean>, search: string): Map<string, boolean> {
  const trimmed = search.trim();
  const prefix = `search:${trimmed}/`;
  const next = new Map<string, boolean>();
  for (const [key, value] of choices) {
    const underSearch = trimmed === "" ? !key.startsWith("search:") : key.startsWith(prefix);
    if (!underSearch) next.set(key, value);
  }
  return next;
}
