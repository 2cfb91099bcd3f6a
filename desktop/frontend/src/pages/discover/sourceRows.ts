// A tab's sources as one flat run of rows (each source's row, then its open folders and
// candidates in tree order), so that one virtualised list mounts only the rows on screen however
// the candidates are spread over sources and folders.
import type { DisplayItem, DisplaySource } from "./displayList";
import { buildItemTree, expansionKey, itemsUnder, type FolderNode } from "./itemTree";

interface RowBase {
  key: string;
  source: DisplaySource;
  /** The last row of its source's card. */
  last: boolean;
}

export type SourceRow =
  /** A source's row; an open agent group shows its members and their folders in it. */
  | (RowBase & { kind: "source"; open: boolean })
  /** An open source with no candidates at all. */
  | (RowBase & { kind: "empty" })
  | (RowBase & { kind: "folder"; folder: FolderNode<DisplayItem>; depth: number; open: boolean; allItems: DisplayItem[] })
  | (RowBase & { kind: "item"; item: DisplayItem; depth: number });

export interface SourceRowInputs {
  search: string;
  presentingItemId: string | null;
  isExpanded: (key: string, kind: "source" | "folder", containsPresented: boolean) => boolean;
  /** The unfiltered source (a folder's checkbox covers the candidates the search hides). */
  fullSource: (id: string) => DisplaySource | undefined;
}

const treeCache = new WeakMap<readonly DisplayItem[], FolderNode<DisplayItem>>();

/** The folder tree of a source's shown candidates, built once per list of candidates. */
function treeOf(items: readonly DisplayItem[]): FolderNode<DisplayItem> {
  let tree = treeCache.get(items);
  if (!tree) {
    tree = buildItemTree(items);
    treeCache.set(items, tree);
  }
  return tree;
}

export function sourceRows(listed: readonly DisplaySource[], inputs: SourceRowInputs): SourceRow[] {
  const rows: SourceRow[] = [];
  const presenting = inputs.presentingItemId;
  for (const source of listed) {
    const containsPresented = presenting !== null && source.items.some((item) => item.id === presenting);
    const open = inputs.isExpanded(expansionKey(inputs.search, source.id), "source", containsPresented);
    const start = rows.length;
    rows.push({ kind: "source", key: `source:${source.id}`, source, open, last: true });
    if (!open || source.groupKind === "agent") continue;
    if (source.items.length === 0) {
      const full = inputs.fullSource(source.id);
      if (!full || full.items.length === 0) rows.push({ kind: "empty", key: `empty:${source.id}`, source, last: true });
    } else {
      const allItems = inputs.fullSource(source.id)?.items ?? source.items;
      folderRows(rows, source, treeOf(source.items), 0, allItems, inputs);
    }
    for (let at = start; at < rows.length - 1; at++) rows[at]!.last = false;
  }
  return rows;
}

function folderRows(
  rows: SourceRow[],
  source: DisplaySource,
  node: FolderNode<DisplayItem>,
  depth: number,
  allItems: DisplayItem[],
  inputs: SourceRowInputs,
) {
  for (const item of node.items) rows.push({ kind: "item", key: `item:${item.id}`, source, item, depth, last: true });
  for (const folder of node.folders) {
    const key = expansionKey(inputs.search, source.id, undefined, folder.path);
    const presenting = inputs.presentingItemId;
    const containsPresented = presenting !== null && itemsUnder(allItems, folder.path).some((item) => item.id === presenting);
    const open = inputs.isExpanded(key, "folder", containsPresented);
    rows.push({ kind: "folder", key: `folder:${source.id}/${folder.path}`, source, folder, depth, open, allItems, last: true });
    if (open) folderRows(rows, source, folder, depth + 1, allItems, inputs);
  }
}
