import { useInsertionEffect, useRef } from "react";

/**
 * For handlers and effects, never for rendering. The ref takes the new value as the render commits, before any
 * layout effect or handler of that commit runs: a render React throws away leaves it alone.
 */
export function useLatest<T>(value: T) {
  const ref = useRef(value);
  useInsertionEffect(() => {
    ref.current = value;
  });
  return ref;
}
