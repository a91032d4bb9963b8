// Small hooks shared by the App's parts: a ref that always holds the latest value, an object made once for the
// component's life, and the keyboard focus handed back when a dialog closes.
import { useEffect, useInsertionEffect, useRef, useState } from "react";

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

export function useOnce<T>(create: () => T): T {
  return useState(create)[0];
}

/**
 * For a dialog: when it goes away, the element that had the keyboard before it opened gets it back, if it is
 * still there and nothing else has taken the keyboard meanwhile.
 */
export function useFocusReturn(): void {
  useEffect(() => {
    const previous = document.activeElement;
    return () => {
      const now = document.activeElement;
      const lost = now === null || now === document.body || !now.isConnected;
      if (lost && previous instanceof HTMLElement && previous !== document.body && previous.isConnected) {
        previous.focus({ preventScroll: true });
      }
    };
  }, []);
}
