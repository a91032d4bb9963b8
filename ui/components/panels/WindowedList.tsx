import { useCallback, useLayoutEffect, useRef, useState, type FocusEvent, type ReactNode } from "react";

// A scrolling list of rows of one fixed height that puts only the rows in view (and a few around them) in the
// page: a list of thousands of nodes then opens and scrolls as fast as one of twenty.

/** Rows drawn before the list's height is known (the first paint, and markup rendered without a page). */
export const FIRST_WINDOW_ROWS = 24;
/** Rows kept beyond each edge of the view, so that Tab and the arrow of a scroll always find the next row drawn. */
export const OVERSCAN_ROWS = 6;

export interface RowWindow {
  first: number;
  /** One past the last row drawn. */
  end: number;
}

/** The rows to draw for a list scrolled to `scrollTop` and `viewHeight` tall (0: not measured yet). */
export function rowWindow(count: number, rowHeight: number, scrollTop: number, viewHeight: number): RowWindow {
  if (viewHeight <= 0) return { first: 0, end: Math.min(count, FIRST_WINDOW_ROWS) };
  const top = Math.max(0, Math.floor(scrollTop / rowHeight) - OVERSCAN_ROWS);
  const bottom = Math.ceil((scrollTop + viewHeight) / rowHeight) + OVERSCAN_ROWS;
  const end = Math.min(count, bottom);
  return { first: Math.min(top, end), end };
}

export interface WindowedListProps<T> {
  items: readonly T[];
  rowHeight: number;
  className: string;
  keyOf(item: T): string;
  renderRow(item: T, index: number): ReactNode;
}

export function WindowedList<T>({ items, rowHeight, className, keyOf, renderRow }: WindowedListProps<T>) {
  const scroller = useRef<HTMLDivElement>(null);
  const [view, setView] = useState({ scrollTop: 0, height: 0 });
  // The row holding the focus stays drawn while it is scrolled away, so the focus is never lost.
  const [focused, setFocused] = useState<number | null>(null);

  const measure = useCallback(() => {
    const element = scroller.current;
    if (!element) return;
    setView((last) =>
      last.scrollTop === element.scrollTop && last.height === element.clientHeight
        ? last
        : { scrollTop: element.scrollTop, height: element.clientHeight },
    );
  }, []);

  useLayoutEffect(() => {
    measure();
    const element = scroller.current;
    if (!element || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    return () => observer.disconnect();
  }, [measure]);

  const { first, end } = rowWindow(items.length, rowHeight, view.scrollTop, view.height);
  const indices: number[] = [];
  if (focused !== null && focused < first && focused < items.length) indices.push(focused);
  for (let index = first; index < end; index += 1) indices.push(index);
  if (focused !== null && focused >= end && focused < items.length) indices.push(focused);

  const rowIndexOf = (event: FocusEvent) => {
    const row = (event.target as HTMLElement).closest?.("[data-row]");
    return row ? Number(row.getAttribute("data-row")) : null;
  };

  return (
    <div
      ref={scroller}
      className={className}
      onScroll={measure}
      onFocus={(event) => setFocused(rowIndexOf(event))}
      onBlur={(event) => {
        if (!event.currentTarget.contains(event.relatedTarget as Node | null)) setFocused(null);
      }}
    >
      <div className="windowed-list-rows" style={{ position: "relative", height: items.length * rowHeight }}>
        {indices.map((index) => (
          <div
            key={keyOf(items[index])}
            data-row={index}
            style={{ position: "absolute", top: index * rowHeight, left: 0, right: 0, height: rowHeight }}
          >
            {renderRow(items[index], index)}
          </div>
        ))}
      </div>
    </div>
  );
}
