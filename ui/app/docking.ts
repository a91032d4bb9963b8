// Edge docking from the page's side. The native view of an AI site lies over the page, so the page's own
// pointer events cannot tell "left the window" from "moved onto the AI page": the window is asked where the
// pointer is, and while docked and shown it is watched, so leaving from the AI page hides the window too.
import type { DockEdge } from "../native/types";

export const EDGE_HIDE_DELAY_MS = 600;
export const POINTER_WATCH_MS = 150;

export interface DockingState {
  docked: boolean;
  edgeHidden: boolean;
  edge: DockEdge;
  maximized: boolean;
}

export interface DockingHost {
  state(): DockingState;
  edgeHide(side: DockEdge): Promise<void>;
  edgeShow(): Promise<void>;
  /** Records the new hidden state (App state and the copy of the window state). */
  setEdgeHidden(hidden: boolean): void;
  showError(error: unknown): void;
  /** Whether the pointer lies anywhere inside the window, AI views included. */
  pointerInside(): Promise<boolean>;
}

export interface DockingController {
  /**
   * The window starts hidden at the edge: the pointer is watched from now on, so the whole strip left on screen
   * brings it out, not only the title bar, the one part of it the page's own pointer events reach.
   */
  followHiddenWindow(): void;
  pointerEntered(): void;
  pointerLeft(): void;
  cancelHide(): void;
  dispose(): void;
  /** Undoes `dispose`: StrictMode unmounts and mounts an effect again on the same controller. */
  resume(): void;
}

export function createDockingController(host: DockingHost): DockingController {
  let hideTimer: ReturnType<typeof setTimeout> | null = null;
  let watchTimer: ReturnType<typeof setTimeout> | null = null;
  let generation = 0;
  let disposed = false;

  const cancelHide = () => {
    if (hideTimer !== null) {
      clearTimeout(hideTimer);
      hideTimer = null;
    }
  };

  const shownWhileDocked = () => {
    const state = host.state();
    return state.docked && !state.edgeHidden && !state.maximized;
  };

  const hideNow = () => {
    hideTimer = null;
    stopWatch();
    const state = host.state();
    if (state.maximized || !state.docked || state.edgeHidden) {
      return;
    }
    host.edgeHide(state.edge).then(
      () => {
        host.setEdgeHidden(true);
        lastInside = false;
        watch();
      },
      (error) => host.showError(error),
    );
  };

  const startHide = () => {
    cancelHide();
    if (shownWhileDocked()) {
      hideTimer = setTimeout(hideNow, EDGE_HIDE_DELAY_MS);
    }
  };

  const stopWatch = () => {
    if (watchTimer !== null) {
      clearTimeout(watchTimer);
      watchTimer = null;
    }
  };

  // Follows the pointer while docked: leaving from an AI view starts the hide, coming back cancels it, and a
  // pointer found inside the hidden window brings it out even when the page saw no enter.
  let lastInside = true;
  const watch = () => {
    stopWatch();
    const state = host.state();
    if (disposed || !state.docked || state.maximized) {
      return;
    }
    watchTimer = setTimeout(() => {
      watchTimer = null;
      const seen = generation;
      host.pointerInside().then(
        (inside) => {
          if (seen === generation) {
            const now = host.state();
            if (now.docked && now.edgeHidden) {
              if (inside) {
                controller.pointerEntered();
                return;
              }
            } else if (shownWhileDocked()) {
              if (!inside && lastInside && hideTimer === null) {
                startHide();
              } else if (inside && !lastInside) {
                cancelHide();
              }
            }
            lastInside = inside;
          }
          watch();
        },
        () => watch(),
      );
    }, POINTER_WATCH_MS);
  };

  const controller: DockingController = {
    followHiddenWindow() {
      lastInside = false;
      watch();
    },
    pointerEntered() {
      generation += 1;
      lastInside = true;
      // Every return of the pointer stops a pending hide, not only one into a hidden window.
      cancelHide();
      const state = host.state();
      if (state.docked && state.edgeHidden) {
        host.edgeShow().then(
          () => {
            host.setEdgeHidden(false);
            watch();
          },
          (error) => host.showError(error),
        );
        return;
      }
      watch();
    },
    pointerLeft() {
      generation += 1;
      cancelHide();
      if (!shownWhileDocked()) {
        return;
      }
      const seen = generation;
      host.pointerInside().then(
        (inside) => {
          if (seen !== generation) {
            return;
          }
          lastInside = inside;
          if (!inside) {
            startHide();
          }
          watch();
        },
        () => {
          if (seen === generation) {
            lastInside = false;
            startHide();
          }
        },
      );
    },
    cancelHide,
    dispose() {
      disposed = true;
      cancelHide();
      stopWatch();
    },
    resume() {
      disposed = false;
    },
  };
  return controller;
}
