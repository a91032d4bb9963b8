// The window and the content frame inside it: the window chrome, and the frame's measured place where the shown
// AI view belongs, shifted aside while the drawer is open.
import { useMemo, type RefObject } from "react";
import { callWindow } from "../native/ipc";
import type { WindowState } from "../native/types";
import { useOnce } from "../hooks/useOnce";
import { useStableHandlers } from "../hooks/useStableHandler";
import { FrameTracker, useFrameTracker } from "./frameTracker";
import { drawerOffset } from "./layout";
import { useWindowChrome, WindowChrome, type WindowChromeApi, type WindowChromeEventsApi } from "./windowChrome";

export interface WindowFrameOptions {
  api: WindowChromeApi & WindowChromeEventsApi;
  /** Records changed fields in the configuration copy's window state. */
  updateWindowState(fields: Partial<WindowState>): void;
  showToast(text: string): void;
  showError(error: unknown): void;
  /** Gives the shown AI view the keyboard. */
  focusCurrentView(): void;
}

/**
 * The chrome asks for the frame to be measured again when the window comes back, and the measuring asks the chrome
 * whether the window is minimised: this one owner makes both together, each reaching the other only from its
 * handlers. The chrome starts from the stored window state read before the first frame, when there is one.
 */
export function useWindowFrame(
  options: WindowFrameOptions,
  frameElement: RefObject<HTMLElement | null>,
  drawerOpen: boolean,
  initialWindow?: WindowState,
) {
  const { updateWindowState, showToast, showError, focusCurrentView } = useStableHandlers(options);
  const { chrome, tracker } = useOnce(() => {
    const made: { chrome: WindowChrome; tracker: FrameTracker } = {
      chrome: new WindowChrome({
        api: options.api,
        updateWindowState,
        showToast,
        showError,
        pointerInside: async () => (await callWindow<boolean>("isPointerInside")) === true,
        remeasure: () => made.tracker.requestMeasure(),
        focusCurrentView,
        nextFrame: (callback) => void requestAnimationFrame(callback),
      }),
      tracker: new FrameTracker({
        minimized: () => made.chrome.minimized,
        maximized: () => made.chrome.getSnapshot().maximized,
        pageSize: () => ({ width: globalThis.innerWidth, height: globalThis.innerHeight }),
        nextFrame: (callback) => requestAnimationFrame(callback),
        cancelFrame: (handle) => cancelAnimationFrame(handle),
      }),
    };
    if (initialWindow) {
      made.chrome.restore(initialWindow);
    }
    return made;
  });
  const { state, onDragZonePointerDown } = useWindowChrome(chrome, options.api, showError);
  const frame = useFrameTracker(frameElement, tracker, state.maximized);
  const { bounds } = frame;
  const layoutBounds = useMemo(() => (bounds ? drawerOffset(bounds, drawerOpen) : null), [bounds, drawerOpen]);
  return { chrome, state, onDragZonePointerDown, frame, layoutBounds };
}
