/** A rectangle in logical pixels of the main window's client area. */
export interface Bounds {
  x: number;
  y: number;
  width: number;
  height: number;
}

export const PARK_BOUNDS: Readonly<Bounds> = { x: -10000, y: -10000, width: 1, height: 1 };

// Halves round towards positive infinity: 2.5 gives 3, -2.5 gives -2.
const roundHalfUp = (value: number) => Math.floor(value + 0.5);

export function normalizeBounds(bounds: Bounds): Bounds {
  return {
    x: roundHalfUp(bounds.x),
    y: roundHalfUp(bounds.y),
    width: Math.max(1, roundHalfUp(bounds.width)),
    height: Math.max(1, roundHalfUp(bounds.height)),
  };
}

export function sameBounds(a: Bounds | null | undefined, b: Bounds | null | undefined): boolean {
  if (!a || !b) {
    return false;
  }
  return a.x === b.x && a.y === b.y && a.width === b.width && a.height === b.height;
}
