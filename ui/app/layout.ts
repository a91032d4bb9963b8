import type { Bounds } from "../webviews/bounds";

export const TOP_BAR_HEIGHT = 50;
export const WEBVIEW_GAP = 4;
export const DRAWER_OFFSET = 72;

export interface RectLike {
  x: number;
  y: number;
  width: number;
  height: number;
  right?: number;
  bottom?: number;
}

/** The area an AI view may cover: below the title bar and, unless maximised, 4 px from every window edge. */
export function frameBoundsFromRect(rect: RectLike, maximized: boolean, pageWidth: number, pageHeight: number): Bounds {
  const inset = maximized ? 0 : WEBVIEW_GAP;
  const right = Math.max(rect.right ?? -Infinity, rect.x + rect.width);
  const bottom = Math.max(rect.bottom ?? -Infinity, rect.y + rect.height);
  const x = Math.max(rect.x, inset);
  const y = Math.max(rect.y, TOP_BAR_HEIGHT + inset);
  const rightEdge = Math.max(x + 1, Math.min(right, pageWidth - inset));
  const bottomEdge = Math.max(y + 1, Math.min(bottom, pageHeight - inset));
  return { x, y, width: rightEdge - x, height: Math.max(1, bottomEdge - y) };
}

/** While the drawer is open the view moves right by the drawer's width. */
export function drawerOffset(bounds: Bounds, drawerOpen: boolean): Bounds {
  if (!drawerOpen) {
    return bounds;
  }
  const shift = Math.min(DRAWER_OFFSET, Math.max(0, bounds.width - 1));
  return { x: bounds.x + shift, y: bounds.y, width: Math.max(1, bounds.width - shift), height: bounds.height };
}

/** The view's bounds while a toast shows: the bottom strip under the toast's top edge stays free. */
export function boundsClearOf(bounds: Bounds, freeFromY: number | null): Bounds {
  if (freeFromY === null || !Number.isFinite(freeFromY)) {
    return bounds;
  }
  const bottom = Math.min(bounds.y + bounds.height, Math.floor(freeFromY));
  return { ...bounds, height: Math.max(1, bottom - bounds.y) };
}
