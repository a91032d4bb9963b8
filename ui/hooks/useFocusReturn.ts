import { useEffect } from "react";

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
