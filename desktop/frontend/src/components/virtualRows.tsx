// Long lists mount only the rows near the screen: a row is measured once shown, the rest keep an
// estimated height in two spacers, so the list's height and the page's scroll bar stay right.
// Short lists (up to `plainLimit` rows) are rendered whole.
import {
  defaultRangeExtractor,
  measureElement as measureRow,
  observeElementRect,
  useVirtualizer,
  useWindowVirtualizer,
  type Range,
  type Virtualizer,
} from "@tanstack/react-virtual";
import { useCallback, useLayoutEffect, useRef, useState, type FocusEvent, type ReactNode, type RefObject } from "react";

/** Lists this long or shorter are rendered whole. */
export const plainLimit = 60;

export interface RowMeasure {
  ref: (element: HTMLElement | null) => void;
  "data-index": number;
}

export interface VirtualRowsOptions {
  count: number;
  /** Expected height of a row in pixels before it was measured: one figure for all, or one per row. */
  estimateSize: number | ((index: number) => number);
  /** Space between two rows (a flex or grid gap of the list). */
  gap?: number;
  /** Rows mounted beyond each edge of the screen. */
  overscan?: number;
  /** Lists this long or shorter are rendered whole (default `plainLimit`). */
  plainLimit?: number;
  /** Stable key of a row, so a measured height follows its row when the list is filtered. */
  getKey: (index: number) => string;
  /**
   * The kind of a row whose elements may pass to another row of the same kind when the first
   * leaves the mounted rows and the other joins them (a search or a scroll then updates elements
   * in place instead of removing some and making others); null keeps a row's elements to itself.
   * Without it every row keeps its own.
   */
  reuseKind?: (index: number) => string | null;
}

export interface VirtualRows {
  /** Indexes of the rows to mount, in order. */
  indexes: number[];
  /** Props for each mounted row's root element (measures it). */
  measure: (index: number) => RowMeasure;
  /**
   * The mounted rows, each made by `row` (with the React key its element takes: the row's own, or
   * the slot it holds among rows of its kind), with spacers (`spacer` elements) where unmounted rows
   * would be: above, below, and between the shown run and a focused row kept from further away.
   */
  map: (row: (index: number, measure: RowMeasure, key: string) => ReactNode, spacer?: "div" | "li") => ReactNode[];
  /** Put on the list: keeps a focused row mounted while it scrolls away. */
  onFocus: (event: FocusEvent<HTMLElement>) => void;
  /** Scrolls a row on screen, which mounts it. */
  reveal: (index: number) => void;
}

/**
 * A row's height as the library measures it (the resize observer's figure, or the height kept from
 * an earlier mount, so that scrolling does not force layout for rows it has seen), else the
 * estimate where layout gives none (a hidden list).
 */
function heightOf<S extends Element | Window>(
  element: HTMLElement,
  entry: ResizeObserverEntry | undefined,
  instance: Virtualizer<S, HTMLElement>,
  estimate: (index: number) => number,
): number {
  const height = measureRow(element, entry, instance);
  return height > 0 ? height : estimate(instance.indexFromElement(element));
}

/** The scroller's size; one that has none yet (not laid out) counts as the window's height. */
function observeScrollerRect(instance: Virtualizer<HTMLElement, HTMLElement>, report: (rect: { width: number; height: number }) => void) {
  return observeElementRect(instance, (rect) => report(rect.height > 0 ? rect : { width: rect.width, height: window.innerHeight }));
}

function useFocusedIndex() {
  const focused = useRef<number | null>(null);
  const onFocus = useCallback((event: FocusEvent<HTMLElement>) => {
    const row = (event.target as HTMLElement).closest<HTMLElement>("[data-index]");
    focused.current = row ? Number(row.dataset.index) : null;
  }, []);
  const rangeExtractor = useCallback((range: Range) => {
    const indexes = defaultRangeExtractor(range);
    const index = focused.current;
    if (index === null || index >= range.count || indexes.includes(index)) return indexes;
    return [...indexes, index].sort((a, b) => a - b);
  }, []);
  return { onFocus, rangeExtractor };
}

/**
 * Which React key each mounted row takes. Without `reuseKind` a row's own key. With it, the slot of
 * its place: its index modulo the slots' number, among the rows of its kind. A row coming into view
 * takes the elements of the row that left its slot, and a search that narrows the list fills the
 * first slots with its rows: React updates those elements in place instead of making others, and
 * the elements keep their order in the document (a moved element is laid out anew). The row that
 * holds the focus keeps its elements wherever it moves; when it leaves, its elements go with it, so
 * the focus never lands on another row.
 */
class RowSlots {
  // Grows to hold every mounted row (never shrinks: a change would move every row to a new slot).
  private capacity = 16;
  private held = new Map<string, string>();
  private elements = new Map<string, HTMLElement>();
  private owners = new WeakMap<HTMLElement, string>();
  private refs = new Map<string, (element: HTMLElement | null) => void>();

  keys(indexes: readonly number[], options: VirtualRowsOptions): string[] {
    const rowKeys = indexes.map((index) => options.getKey(index));
    const kindOf = options.reuseKind;
    if (!kindOf) return rowKeys;
    const mounted = new Set(rowKeys);
    while (this.capacity < indexes.length) this.capacity *= 2;
    const active = typeof document === "undefined" ? null : document.activeElement;
    let focused: { key: string; slot: string } | null = null;
    if (active && active !== document.body) {
      for (const [slot, key] of this.held) {
        if (this.elements.get(key)?.contains(active)) focused = { key, slot };
      }
    }
    const next = new Map<string, string>();
    // A focused row that left keeps its slot empty: its elements are removed with it.
    if (focused) next.set(focused.slot, focused.key);
    const out = indexes.map((index, at) => {
      const key = rowKeys[at]!;
      const kind = kindOf(index);
      if (kind === null) return key;
      if (focused?.key === key) return focused.slot;
      const slot = `${kind}#${index % this.capacity}`;
      if (next.has(slot)) return key;
      next.set(slot, key);
      return slot;
    });
    if (focused && !mounted.has(focused.key)) next.delete(focused.slot);
    this.held = next;
    for (const id of this.refs.keys()) if (!mounted.has(id.slice(2))) this.refs.delete(id);
    return out;
  }

  /**
   * The ref of a row's element: notes which row holds it and has the virtualizer (when the list is
   * virtual) measure it. An element passed on from another row first leaves that row's place in the
   * virtualizer, which would otherwise stop observing it when that row mounts again elsewhere.
   */
  ref<S extends Element | Window>(key: string, virtualizer: Virtualizer<S, HTMLElement> | null): (element: HTMLElement | null) => void {
    const id = `${virtualizer ? "v" : "p"}:${key}`;
    let ref = this.refs.get(id);
    if (!ref) {
      ref = (element) => {
        if (!element) {
          const held = this.elements.get(key);
          if (held && this.owners.get(held) === key) this.elements.delete(key);
          virtualizer?.measureElement(null);
          return;
        }
        const before = this.owners.get(element);
        if (before !== undefined && before !== key) {
          if (this.elements.get(before) === element) this.elements.delete(before);
          if (virtualizer?.elementsCache.get(before) === element) virtualizer.elementsCache.delete(before);
        }
        this.owners.set(element, key);
        this.elements.set(key, element);
        virtualizer?.measureElement(element);
      };
      this.refs.set(id, ref);
    }
    return ref;
  }
}

function shape<S extends Element | Window>(
  virtualizer: Virtualizer<S, HTMLElement>,
  options: VirtualRowsOptions,
  offset: number | null,
  onFocus: VirtualRows["onFocus"],
  slots: RowSlots,
): VirtualRows {
  const reusing = options.reuseKind !== undefined;
  if (options.count <= (options.plainLimit ?? plainLimit)) {
    const indexes = Array.from({ length: options.count }, (_, index) => index);
    const keys = slots.keys(indexes, options);
    const measure = (index: number): RowMeasure => ({
      ref: reusing ? slots.ref(options.getKey(index), null) : noMeasure,
      "data-index": index,
    });
    return {
      indexes,
      measure,
      map: (row) => indexes.map((index) => row(index, measure(index), keys[index]!)),
      onFocus,
      reveal: () => undefined,
    };
  }
  // Until the list's place is known no row is mounted: a list far below the screen would otherwise
  // mount the rows of the screen's top first.
  const margin = offset ?? 0;
  const items = offset === null ? [] : virtualizer.getVirtualItems();
  const keys = slots.keys(
    items.map((item) => item.index),
    options,
  );
  const gap = options.gap ?? 0;
  const total = virtualizer.getTotalSize();
  const measure = (index: number): RowMeasure => ({
    ref: reusing ? slots.ref(options.getKey(index), virtualizer) : virtualizer.measureElement,
    "data-index": index,
  });
  return {
    indexes: items.map((item) => item.index),
    measure,
    map: (row, spacer = "div") => {
      const out: ReactNode[] = [];
      // Each spacer sits in the list's flow, so it takes one gap of its own.
      let end = 0;
      items.forEach((item, at) => {
        const space = item.start - margin - end - (end === 0 ? 0 : gap) - gap;
        if (item.index > 0 && space > 0) out.push(<RowSpacer key={`space-${item.index}`} as={spacer} height={space} />);
        out.push(row(item.index, measure(item.index), keys[at]!));
        end = item.end - margin;
      });
      const last = items[items.length - 1];
      if (!last) out.push(<RowSpacer key="space-end" as={spacer} height={total} />);
      else if (last.index < options.count - 1) {
        out.push(<RowSpacer key="space-end" as={spacer} height={Math.max(0, total - end - gap)} />);
      }
      return out;
    },
    onFocus,
    reveal: (index) => virtualizer.scrollToIndex(index, { align: "auto" }),
  };
}

const noMeasure = () => undefined;

/**
 * Where the list's first row starts in the scrolled content, measured after every render and resize
 * (what sits above the list changes with the page's own renders).
 */
function useListOffset(
  anchor: RefObject<HTMLElement | null>,
  scroller: RefObject<HTMLElement | null> | "window",
  enabled: boolean,
): number | null {
  const [offset, setOffset] = useState<number | null>(null);
  const measure = useCallback(() => {
    const element = anchor.current;
    if (!element) return;
    let top: number;
    if (scroller === "window") {
      // The distance from the document's top, which no scrolling changes.
      top = 0;
      for (let at: HTMLElement | null = element; at; at = at.offsetParent as HTMLElement | null) top += at.offsetTop;
    } else {
      const outer = scroller.current;
      if (!outer) return;
      top = element.getBoundingClientRect().top - outer.getBoundingClientRect().top + outer.scrollTop;
    }
    setOffset((held) => (held === null || Math.abs(top - held) >= 1 ? top : held));
  }, [anchor, scroller]);
  useLayoutEffect(() => {
    if (enabled) measure();
  });
  useLayoutEffect(() => {
    if (!enabled) return undefined;
    window.addEventListener("resize", measure);
    return () => window.removeEventListener("resize", measure);
  }, [enabled, measure]);
  return offset;
}

// What both kinds of list hand the virtualizer: the rows, their estimated and measured heights,
// the kept focus row and where the list starts in its scroller.
function sharedOptions(options: VirtualRowsOptions, virtual: boolean, margin: number, rangeExtractor: (range: Range) => number[]) {
  const size = options.estimateSize;
  const estimate = typeof size === "number" ? () => size : size;
  return {
    count: virtual ? options.count : 0,
    // A list rendered whole does not follow its scroller: each such list would otherwise observe it
    // and read its size (a forced layout) as it mounts.
    enabled: virtual,
    estimateSize: estimate,
    gap: options.gap ?? 0,
    overscan: options.overscan ?? 8,
    scrollMargin: margin,
    getItemKey: options.getKey,
    rangeExtractor,
    measureElement: <S extends Element | Window>(element: HTMLElement, entry: ResizeObserverEntry | undefined, instance: Virtualizer<S, HTMLElement>) =>
      heightOf(element, entry, instance, estimate),
    useFlushSync: false,
  };
}

/**
 * Rows of a list inside the scrolling page: `anchor` is the list's element, whose distance from the
 * top of the document is where the rows start.
 */
export function useWindowRows(anchor: RefObject<HTMLElement | null>, options: VirtualRowsOptions): VirtualRows {
  const { onFocus, rangeExtractor } = useFocusedIndex();
  const [slots] = useState(() => new RowSlots());
  const limit = options.plainLimit ?? plainLimit;
  const virtual = options.count > limit;
  const offset = useListOffset(anchor, "window", virtual);
  const margin = offset ?? 0;
  const virtualizer = useWindowVirtualizer<HTMLElement>({
    ...sharedOptions(options, virtual, margin, rangeExtractor),
    initialRect: typeof window === "undefined" ? undefined : { width: window.innerWidth, height: window.innerHeight },
    // A list mounting on a scrolled page starts where the page is (the library would scroll it to 0).
    initialOffset: () => (typeof window === "undefined" ? 0 : window.scrollY),
  });
  return shape(virtualizer, options, offset, onFocus, slots);
}

/**
 * Rows of a list in an element that scrolls by itself (`scroller`); `anchor`, when given, is the
 * list's own element somewhere inside it (else the rows start at the scroller's top).
 */
export function useElementRows(
  scroller: RefObject<HTMLElement | null>,
  options: VirtualRowsOptions & { anchor?: RefObject<HTMLElement | null> },
): VirtualRows {
  const { onFocus, rangeExtractor } = useFocusedIndex();
  const [slots] = useState(() => new RowSlots());
  const limit = options.plainLimit ?? plainLimit;
  const virtual = options.count > limit;
  const anchored = options.anchor !== undefined;
  const offset = useListOffset(options.anchor ?? scroller, scroller, virtual && anchored);
  const margin = anchored ? (offset ?? 0) : 0;
  const virtualizer = useVirtualizer<HTMLElement, HTMLElement>({
    ...sharedOptions(options, virtual, margin, rangeExtractor),
    getScrollElement: () => scroller.current,
    observeElementRect: observeScrollerRect,
    initialRect: { width: 0, height: typeof window === "undefined" ? 800 : window.innerHeight },
    // A list mounting inside a scroller that is already scrolled (one nested in another list's row)
    // starts where the scroller is: the library writes its first offset back, which was 0.
    initialOffset: () => scroller.current?.scrollTop ?? 0,
  });
  return shape(virtualizer, options, anchored ? offset : 0, onFocus, slots);
}

/** The space that unmounted rows take, as a list child of the given element type. */
export function RowSpacer({ height, as: Tag = "div" }: { height: number; as?: "div" | "li" }): ReactNode {
  if (height <= 0) return null;
  return <Tag className="virtual-rows-spacer" aria-hidden="true" style={{ height, flex: "none", padding: 0, margin: 0, border: 0 }} />;
}
