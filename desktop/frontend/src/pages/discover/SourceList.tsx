// The tab's listed sources in their scrolling panel, as one list of rows: each source's row, then
// its open folders and candidates. The list follows the scroll position by itself and mounts only
// the rows near the screen, so that scrolling or a search renders those rows, not the whole page.
import { memo, useEffect, useMemo, type CSSProperties, type RefObject } from "react";
import { useElementRows, type RowMeasure } from "../../components";
import { translate } from "../../i18n/store";
import { focusArrival } from "./arrivalFocus";
import { CandidateRow } from "./CandidateRow";
import type { DisplaySource } from "./displayList";
import { useDiscoverPage } from "./pageModel";
import { sourceRows, type SourceRow } from "./sourceRows";
import { FolderRow, SourceTree } from "./SourceTree";

// Expected heights before a row is measured: a source's row (with the space above it), a
// candidate and a folder. An open agent group is estimated by its candidates.
const heights = { source: 67, item: 54, folder: 36, empty: 56 };

function estimate(row: SourceRow | undefined): number {
  if (!row) return heights.item;
  if (row.kind === "source") {
    return row.open && row.source.groupKind === "agent" ? heights.source + row.source.items.length * heights.item : heights.source;
  }
  return heights[row.kind];
}

interface SourceListProps {
  panel: RefObject<HTMLElement | null>;
  listed: readonly DisplaySource[];
  emptyText: string | null;
}

export const SourceList = memo(function SourceList({ panel, listed, emptyText }: SourceListProps) {
  const page = useDiscoverPage();
  const { search, presentingItemId, isExpanded, fullSource } = page;
  // Built again when the page renders, not when the list scrolls.
  const flat = useMemo(
    () => sourceRows(listed, { search, presentingItemId, isExpanded, fullSource }),
    [listed, search, presentingItemId, isExpanded, fullSource],
  );
  const rows = useElementRows(panel, {
    count: flat.length,
    estimateSize: (index) => estimate(flat[index]),
    overscan: 3,
    getKey: (index) => flat[index]!.key,
    // Candidates all have the same parts: a narrowed search or a scroll updates the ones it keeps.
    reuseKind: (index) => (flat[index]!.kind === "item" ? "item" : null),
  });
  // A source just added is brought into view and its disclosure takes the focus, once it is listed.
  const { arrivedSourceId, sourceShown } = page;
  const arrivedIndex =
    arrivedSourceId === null
      ? -1
      : flat.findIndex((row) => row.kind === "source" && row.source.members.some((member) => member.id === arrivedSourceId));
  useEffect(() => {
    if (arrivedSourceId === null || arrivedIndex < 0) return undefined;
    rows.reveal(arrivedIndex);
    const id = flat[arrivedIndex]!.source.id;
    const find = () =>
      [...document.querySelectorAll<HTMLElement>("[data-source-disclosure]")].find((element) => element.dataset.sourceDisclosure === id) ?? null;
    // Stopped when the list leaves or the row moves: the next attempt starts from the row's new place.
    return focusArrival(find, () => panel.current, () => sourceShown(arrivedSourceId));
    // Once per arrival: the list's later changes do not move the view again.
  }, [arrivedSourceId, arrivedIndex]);
  return (
    <div className="source-list" role={listed.length === 0 ? undefined : "list"} onFocus={rows.onFocus}>
      {listed.length === 0 ? (
        <p className="source-list-empty">{emptyText}</p>
      ) : (
        rows.map((index, measure, key) => (
          <ListRow key={key} row={flat[index]!} measure={measure} first={index === 0} count={flat.length} />
        ))
      )}
    </div>
  );
});

interface ListRowProps {
  row: SourceRow;
  measure: RowMeasure;
  first: boolean;
  /** Rows in the whole list, mounted or not (what a screen reader announces). */
  count: number;
}

// Rows are rebuilt with the page; one whose content and place stay the same is kept.
const sameRow = (before: ListRowProps, after: ListRowProps) => {
  const a = before.row;
  const b = after.row;
  if (before.first !== after.first || before.count !== after.count || before.measure.ref !== after.measure.ref || before.measure["data-index"] !== after.measure["data-index"]) {
    return false;
  }
  if (a.kind !== b.kind || a.source !== b.source || a.last !== b.last) return false;
  if (a.kind === "item" && b.kind === "item") return a.item === b.item && a.depth === b.depth;
  if (a.kind === "folder" && b.kind === "folder") return a.folder === b.folder && a.depth === b.depth && a.allItems === b.allItems;
  return true;
};

const ListRow = memo(function ListRow({ row, measure, first, count }: ListRowProps) {
  const place = { role: "listitem", "aria-posinset": measure["data-index"] + 1, "aria-setsize": count };
  if (row.kind === "source") {
    return (
      <div {...measure} {...place} className={first ? "source-slot is-first" : "source-slot"}>
        <SourceTree source={row.source} hasParts={!row.last} />
      </div>
    );
  }
  const depth = row.kind === "item" || row.kind === "folder" ? row.depth : 0;
  const className = row.last ? "source-part is-last" : "source-part";
  const style = { "--depth": depth } as CSSProperties;
  return (
    <div {...measure} {...place} className={className} style={style}>
      {row.kind === "item" && <CandidateRow item={row.item} source={row.source} />}
      {row.kind === "folder" && <FolderRow source={row.source} folder={row.folder} allItems={row.allItems} nested={false} />}
      {row.kind === "empty" && <EmptySource />}
    </div>
  );
}, sameRow);

function EmptySource() {
  // Follows the page (its language) like the other rows.
  useDiscoverPage();
  return <p className="source-empty">{translate("discovery.sourceNoSkills")}</p>;
}
