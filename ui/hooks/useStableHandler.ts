import { useCallback, useInsertionEffect, useRef } from "react";

/**
 * A function of one identity for the component's life that calls `handler` as of the latest committed render:
 * for objects made once and for listeners kept across renders, which would otherwise hold the first render's
 * values. Not for rendering: the handler takes a render's values as it commits (before any layout effect or
 * handler of that commit runs), so a render React throws away leaves it alone.
 */
export function useStableHandler<Args extends unknown[], Result>(
  handler: (...args: Args) => Result,
): (...args: Args) => Result {
  const latest = useRef(handler);
  useInsertionEffect(() => {
    latest.current = handler;
  });
  return useCallback((...args: Args) => latest.current(...args), []);
}
