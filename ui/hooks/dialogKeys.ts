// The keyboard of an open dialog: it stays inside the dialog, Tab goes round its own controls only, and Escape
// cancels. The title bar behind a dialog must not take a key meant for it (Enter on 最小化 would hide the window
// under the dialog).
import { useEffect, useEffectEvent, type RefObject } from "react";

const FOCUSABLE = "button, input, select, textarea, a[href], [tabindex]:not([tabindex='-1'])";

/** The controls of `dialog` that Tab may reach, in document order. */
export function focusableIn(dialog: Element): HTMLElement[] {
  return Array.from(dialog.querySelectorAll<HTMLElement>(FOCUSABLE)).filter(
    (element) => !(element as HTMLButtonElement).disabled && element.getAttribute("aria-hidden") !== "true",
  );
}

/**
 * Where Tab (or Shift+Tab with `backwards`) moves from `current` among `controls`: round from the last to the
 * first and back, and from anywhere outside them to the first (or last).
 */
export function nextInCycle<T>(controls: readonly T[], current: T | null, backwards: boolean): T | null {
  if (controls.length === 0) {
    return null;
  }
  const at = current === null ? -1 : controls.indexOf(current);
  if (at < 0) {
    return backwards ? controls[controls.length - 1] : controls[0];
  }
  const step = backwards ? -1 : 1;
  return controls[(at + step + controls.length) % controls.length];
}

/** Keeps the keyboard in `dialog` while it is shown; Escape calls `cancel` unless `canCancel` says no. */
export function useDialogKeys(dialog: RefObject<HTMLElement | null>, cancel: () => void, canCancel = true): void {
  // Escape cancels as the dialog's latest render says, without taking the listener down and up again.
  const escapePressed = useEffectEvent(() => {
    if (canCancel) {
      cancel();
    }
  });
  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      const root = dialog.current;
      if (!root) {
        return;
      }
      if (event.key === "Escape") {
        event.preventDefault();
        event.stopPropagation();
        escapePressed();
        return;
      }
      const active = document.activeElement instanceof HTMLElement ? document.activeElement : null;
      const inside = active !== null && root.contains(active);
      if (event.key === "Tab") {
        event.preventDefault();
        event.stopPropagation();
        nextInCycle(focusableIn(root), inside ? active : null, event.shiftKey)?.focus();
        return;
      }
      if (!inside) {
        // A key aimed at what lies behind the dialog goes nowhere; the dialog takes the keyboard back.
        event.preventDefault();
        event.stopPropagation();
        focusableIn(root)[0]?.focus();
      }
    };
    window.addEventListener("keydown", onKeyDown, true);
    return () => window.removeEventListener("keydown", onKeyDown, true);
  }, [dialog]);
}
