// How the sidebar order moves while an icon is dragged or moved with Alt+arrow.

/**
 * The order after dragging `draggedId` over `hoveredId`; past the hovered item's centre it lands after it.
 * Answers the same list when either id is missing.
 */
export function dragOrder<T>(order: readonly T[], draggedId: T, hoveredId: T, pastCentre: boolean): T[] {
  const from = order.indexOf(draggedId);
  const target = order.indexOf(hoveredId);
  if (from < 0 || target < 0 || draggedId === hoveredId) {
    return [...order];
  }
  let insertAt = target + (pastCentre ? 1 : 0);
  if (from < insertAt) {
    insertAt -= 1;
  }
  const next = order.filter((id) => id !== draggedId);
  next.splice(insertAt, 0, draggedId);
  return next;
}

/** Swaps the item with its left (-1) or right (+1) neighbour; unchanged at either end. */
export function swapWithNeighbour<T>(order: readonly T[], id: T, direction: -1 | 1): T[] {
  const index = order.indexOf(id);
  const other = index + direction;
  if (index < 0 || other < 0 || other >= order.length) {
    return [...order];
  }
  const next = [...order];
  next[index] = order[other];
  next[other] = id;
  return next;
}

export function sameOrder<T>(left: readonly T[], right: readonly T[]): boolean {
  return left.length === right.length && left.every((id, index) => id === right[index]);
}
