import { useCallback, useInsertionEffect, useRef } from "react";

import { useOnce } from "./useOnce";

/**
 * A reader of one identity for the component's life that answers `value` as of the latest committed render: for
 * objects made once and for listeners kept across renders, which would otherwise hold the first render's values.
 * Not for rendering: the value is taken as a render commits (before any layout effect or handler of that commit
 * runs), so a render React throws away leaves it alone.
 */
export function useLatest<T>(value: T): () => T {
  const latest = useRef(value);
  useInsertionEffect(() => {
    latest.current = value;
  });
  return useCallback(() => latest.current, []);
}

type Handler = (...args: never[]) => unknown;

/** The function-valued members of an options object. */
export type StableHandlers<Options> = {
  readonly [Key in keyof Options as Options[Key] extends Handler ? Key : never]: Options[Key];
};

/**
 * One function of one identity for the component's life per function-valued member of `options`, each calling
 * that member as of the latest committed render (see useLatest). Taken over the whole object, so a handler added
 * to the options is kept current without a line of its own.
 */
export function useStableHandlers<Options extends object>(options: Options): StableHandlers<Options> {
  const latest = useLatest(options);
  return useOnce(() => {
    const handlers: Record<string, unknown> = {};
    for (const [key, member] of Object.entries(options)) {
      if (typeof member === "function") {
        handlers[key] = (...args: unknown[]) =>
          (latest() as Record<string, (...args: unknown[]) => unknown>)[key](...args);
      }
    }
    return Object.freeze(handlers) as StableHandlers<Options>;
  });
}
