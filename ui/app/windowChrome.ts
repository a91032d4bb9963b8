// The frameless window's own controls: pin, maximise, minimise, close to the tray, moving by the title bar,
// resizing from the borders, and edge docking. Native answers are the truth: each flag shows what the window
// reported, not what was asked for.
import { useEffect, useSyncExternalStore, type PointerEvent as ReactPointerEvent } from "react";
import type { NativeApi } from "../native/nativeApi";
import type { DockEdge, ResizeDirection, WindowState } from "../native/types";
import { createDockingController, type DockingController } from "./docking";
import { useShellPainted } from "./firstPaint";
import { listenWhileMounted } from "./nativeListeners";
import { Store } from "./panels/store";

/** How far the pointer travels with the button held before a press on the title bar moves the window. */
export const DRAG_THRESHOLD_PX = 3;

export interface WindowChromeState {
  pinned: boolean;
  maximized: boolean;
  docked: boolean;
  edgeHidden: boolean;
  edge: DockEdge;
}

export const INITIAL_WINDOW_CHROME: WindowChromeState = {
  pinned: false,
  maximized: false,
  docked: false,
  edgeHidden: false,
  edge: "right",
};

export type WindowChromeApi = Pick<
  NativeApi,
  | "toggleAlwaysOnTop"
  | "toggleWindowMaximized"
  | "minimizeWindow"
  | "hideToTray"
  | "saveWindowStateSnapshot"
  | "startWindowDrag"
  | "startWindowResize"
  | "edgeHide"
  | "edgeShow"
>;

export interface WindowChromeHost {
  api: WindowChromeApi;
  /** Records changed fields in the configuration copy's window state. */
  updateWindowState(fields: Partial<WindowState>): void;
  showToast(text: string): void;
  showError(error: unknown): void;
  /** Whether the pointer lies anywhere inside the window, AI views included. */
  pointerInside(): Promise<boolean>;
  /** Measures the content frame again on the next frame. */
  remeasure(): void;
  /** Gives the shown AI view the keyboard. */
  focusCurrentView(): void;
  nextFrame(callback: () => void): void;
}

/** The parts of a pointer press on the drag zone that the window move needs. */
export interface DragZonePress {
  button: number;
  target: unknown;
  currentTarget: Pick<EventTarget, "addEventListener" | "removeEventListener">;
  clientX: number;
  clientY: number;
}

export class WindowChrome extends Store<WindowChromeState> {
  readonly docking: DockingController;
  private minimizedNow = false;
  private restorePending = false;
  private edgeMoves: Promise<unknown> = Promise.resolve();

  constructor(private readonly host: WindowChromeHost) {
    super(INITIAL_WINDOW_CHROME);
    this.docking = createDockingController({
      state: () => this.getSnapshot(),
      edgeHide: (side) => this.moveInTurn(() => host.api.edgeHide(side)),
      edgeShow: () => this.moveInTurn(() => host.api.edgeShow()),
      setEdgeHidden: (edgeHidden) => {
        this.change({ edgeHidden });
        host.updateWindowState({ edge: this.getSnapshot().edge, edgeHidden });
      },
      showError: (error) => host.showError(error),
      pointerInside: () => host.pointerInside(),
    });
  }

  /**
   * Runs a move to or from the edge once every earlier one has been answered. The host runs commands side by
   * side: a hide sent while a show was still under way could take effect first, and the show would then leave
   * the window out while the page counts it hidden.
   */
  private moveInTurn<T>(move: () => Promise<T>): Promise<T> {
    const result = this.edgeMoves.then(move, move);
    this.edgeMoves = result.catch(() => {});
    return result;
  }

  /** While minimised the frame is not measured and nothing is preloaded. */
  get minimized(): boolean {
    return this.minimizedNow;
  }

  get maximized(): boolean {
    return this.getSnapshot().maximized;
  }

  private change(fields: Partial<WindowChromeState>): void {
    this.set({ ...this.getSnapshot(), ...fields });
  }

  /** Takes over the stored window state read at start-up; a window restored hidden at an edge is docked. */
  restore(window: Pick<WindowState, "pinned" | "edge" | "edgeHidden">): void {
    this.change({ pinned: window.pinned, edge: window.edge, edgeHidden: window.edgeHidden, docked: window.edgeHidden });
    if (window.edgeHidden) {
      this.docking.followHiddenWindow();
    }
  }

  readonly togglePinned = async (): Promise<void> => {
    try {
      const pinned = await this.host.api.toggleAlwaysOnTop();
      this.change({ pinned });
      this.host.updateWindowState({ pinned });
      this.host.showToast(pinned ? "窗口已置顶" : "已取消置顶");
    } catch (error) {
      this.host.showError(error);
    }
  };

  private async unpin(): Promise<void> {
    const pinned = await this.host.api.toggleAlwaysOnTop(false);
    this.change({ pinned });
    this.host.updateWindowState({ pinned });
  }

  /** Leaves docking mode; answers whether the window was hidden at the edge. */
  private leaveDocking(): boolean {
    const wasHidden = this.getSnapshot().edgeHidden;
    this.change({ docked: false, edgeHidden: false });
    this.host.updateWindowState({ edge: this.getSnapshot().edge, edgeHidden: false });
    return wasHidden;
  }

  private async guarded(action: () => Promise<void>): Promise<void> {
    try {
      await action();
    } catch (error) {
      this.host.showError(error);
    }
  }

  /** Maximising un-pins the window and takes it out of docking mode first. */
  readonly toggleMaximized = (): Promise<void> =>
    this.guarded(async () => {
      this.docking.cancelHide();
      const wasMaximized = this.maximized;
      if (!wasMaximized) {
        await this.unpin();
      }
      const state = this.getSnapshot();
      if (!wasMaximized && (state.docked || state.edgeHidden)) {
        if (state.edgeHidden) {
          await this.moveInTurn(() => this.host.api.edgeShow());
        }
        this.leaveDocking();
      }
      const maximized = await this.host.api.toggleWindowMaximized();
      this.change({ maximized });
    });

  readonly minimize = (): Promise<void> =>
    this.guarded(async () => {
      await this.host.api.saveWindowStateSnapshot();
      this.minimizedNow = true;
      this.restorePending = true;
      try {
        await this.host.api.minimizeWindow();
      } catch (error) {
        this.minimizedNow = false;
        this.restorePending = false;
        throw error;
      }
    });

  readonly closeToTray = (): Promise<void> =>
    this.guarded(async () => {
      await this.host.api.saveWindowStateSnapshot();
      await this.host.api.hideToTray();
    });

  readonly startResize = (direction: ResizeDirection): void => {
    if (this.maximized) {
      return;
    }
    this.docking.cancelHide();
    this.host.api.startWindowResize(direction).catch((error) => this.host.showError(error));
  };

  /**
   * A press on the title bar's drag zone. The window moves once the pointer travels with the button held, so a
   * double click still reaches the page and toggles maximised.
   */
  readonly pressDragZone = (press: DragZonePress): void => {
    this.docking.cancelHide();
    const state = this.getSnapshot();
    if ((state.docked || state.edgeHidden) && this.leaveDocking()) {
      this.moveInTurn(() => this.host.api.edgeShow()).catch((error) => this.host.showError(error));
    }
    if (press.button !== 0 || press.target !== press.currentTarget) {
      return;
    }
    const zone = press.currentTarget;
    const start = { x: press.clientX, y: press.clientY };
    const onMove = (event: Event) => {
      const move = event as PointerEvent;
      if ((move.buttons & 1) === 0) {
        stop();
        return;
      }
      if (Math.abs(move.clientX - start.x) + Math.abs(move.clientY - start.y) >= DRAG_THRESHOLD_PX) {
        stop();
        if (!this.maximized) {
          this.host.api.startWindowDrag().catch((error) => this.host.showError(error));
        }
      }
    };
    const stop = () => {
      zone.removeEventListener("pointermove", onMove);
      zone.removeEventListener("pointerup", stop);
      zone.removeEventListener("pointercancel", stop);
    };
    zone.addEventListener("pointermove", onMove);
    zone.addEventListener("pointerup", stop);
    zone.addEventListener("pointercancel", stop);
  };

  /** The window reports its maximised state; maximising it in any way un-pins it. */
  maximizedChanged(maximized: boolean): void {
    this.change({ maximized });
    if (maximized) {
      this.unpin().catch((error) => this.host.showError(error));
    }
  }

  /** The window reports minimised or not; coming back re-measures the frame and focuses the shown view. */
  minimizedChanged(minimized: boolean): void {
    if (minimized) {
      this.minimizedNow = true;
      this.restorePending = true;
      return;
    }
    this.minimizedNow = false;
    if (this.restorePending) {
      this.restorePending = false;
      this.host.nextFrame(() => {
        this.host.remeasure();
        this.host.focusCurrentView();
      });
    }
  }

  /** A shortcut or a second start brought the window up. */
  broughtToFront(): void {
    this.minimizedNow = false;
    this.host.nextFrame(() => this.host.remeasure());
    this.host.focusCurrentView();
  }

  /** For the App's life: from now the docked window may hide again; the returned stop ends that. */
  attach(): () => void {
    this.docking.resume();
    return () => this.docking.dispose();
  }
}

export type WindowChromeEventsApi = Pick<
  NativeApi,
  "listenWindowMaximized" | "listenWindowMinimized" | "listenFocusCurrentAi"
>;

/**
 * The window chrome for the App's life, following the window's own maximised, minimised and focus events once the
 * shell has painted its first frame.
 */
export function useWindowChrome(chrome: WindowChrome, api: WindowChromeEventsApi, showError: (error: unknown) => void) {
  const state = useSyncExternalStore(chrome.subscribe, chrome.getSnapshot);
  const painted = useShellPainted();
  useEffect(() => {
    if (!painted) {
      return;
    }
    const stops = [
      listenWhileMounted(() => api.listenWindowMaximized((value) => chrome.maximizedChanged(value)), showError),
      listenWhileMounted(() => api.listenWindowMinimized((value) => chrome.minimizedChanged(value)), showError),
      listenWhileMounted(() => api.listenFocusCurrentAi(() => chrome.broughtToFront()), showError),
    ];
    return () => stops.forEach((stop) => stop());
  }, [api, chrome, showError, painted]);
  useEffect(() => chrome.attach(), [chrome]);
  return {
    state,
    onDragZonePointerDown: (event: ReactPointerEvent<HTMLDivElement>) => chrome.pressDragZone(event),
  };
}
