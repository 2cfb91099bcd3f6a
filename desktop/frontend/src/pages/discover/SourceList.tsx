// The tab's listed sources in their scrolling panel. The list follows the scroll position by itself,
// so that scrolling renders this list and the rows it mounts, not the whole page.
import { memo, type RefObject } from "react";
import { useElementRows } from "../../components";
import type { DisplaySource } from "./displayList";
import { expansionKey } from "./itemTree";
import { useDiscoverPage } from "./pageModel";
import { SourceTree } from "./SourceTree";

// Heights of a closed source, a candidate row and a folder row: an open source is estimated whole,
// so that the list does not mount a screenful of sources it takes for closed ones and drop them again.
const sourceRowHeight = 64;
const candidateHeight = 54;
const folderHeight = 40;

function folderCount(source: DisplaySource): number {
  const folders = new Set<string>();
  for (const item of source.items) {
    const cut = item.relativePath.lastIndexOf("/");
    if (cut > 0) folders.add(item.relativePath.slice(0, cut));
  }
  return folders.size;
}

interface SourceListProps {
  panel: RefObject<HTMLElement | null>;
  listed: readonly DisplaySource[];
  emptyText: string | null;
}

export const SourceList = memo(function SourceList({ panel, listed, emptyText }: SourceListProps) {
  const page = useDiscoverPage();
  const estimate = (index: number) => {
    const source = listed[index];
    if (!source || !page.isExpanded(expansionKey(page.search, source.id), "source", false)) return sourceRowHeight;
    return sourceRowHeight + source.items.length * candidateHeight + folderCount(source) * folderHeight;
  };
  const rows = useElementRows(panel, {
    count: listed.length,
    estimateSize: estimate,
    gap: 8,
    overscan: 2,
    plainLimit: 12,
    getKey: (index) => listed[index].id,
  });
  return (
    <div className="source-list" onFocus={rows.onFocus}>
      {listed.length === 0 ? (
        <p className="source-list-empty">{emptyText}</p>
      ) : (
        rows.map((index, measure) => <SourceTree key={listed[index].id} source={listed[index]} measure={measure} />)
      )}
    </div>
  );
});
