// Escape leaves an open management panel, as it leaves a dialog. A key something else already took (a dialog in
// front, the shortcut recorder, an input method composing text) is not the panel's.
import { useEffect, useEffectEvent } from "react";

/** Whether a key press that reached the window closes the open panel. */
export function closesPanel(
  event: Pick<KeyboardEvent, "key" | "defaultPrevented" | "isComposing">,
  panelOpen: boolean,
): boolean {
  return panelOpen && event.key === "Escape" && !event.defaultPrevented && !event.isComposing;
}

/** While `panelOpen`, Escape pressed in the page calls `close`. */
export function usePanelEscape(panelOpen: boolean, close: () => void): void {
  const keyPressed = useEffectEvent((event: KeyboardEvent) => {
    if (closesPanel(event, panelOpen)) {
      event.preventDefault();
      close();
    }
  });
  useEffect(() => {
    // The bubbling phase on the window: dialogs take their keys in the capture phase and stop them there.
    const onKeyDown = (event: KeyboardEvent) => keyPressed(event);
    window.addEventListener("keydown", onKeyDown);
    return () => window.removeEventListener("keydown", onKeyDown);
  }, []);
}
