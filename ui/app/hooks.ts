// Small hooks shared by the App's parts: a ref that always holds the latest value, an object made once for the
// component's life, and the keyboard focus handed back when a dialog closes.
import { useEffect, useRef } from "react";

export function useLatest<T>(value: T) {
  const ref = useRef(value);
  ref.current = value;
  return ref;
}

export function useOnce<T>(create: () => T): T {
  const ref = useRef<T | null>(null);
  if (ref.current === null) {
    ref.current = create();
  }
  return ref.current;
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
