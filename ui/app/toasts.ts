// The toast: one text at a time, each new text with its own full time. A native AI view always lies over the
// page, so while a toast shows the view leaves the strip under it free, and the toast is painted only once the
// view has moved: the engine then draws it into the uncovered strip rather than under the view.
import { useEffect, useLayoutEffect, useMemo, useState, useSyncExternalStore, type RefObject } from "react";
import { errorText } from "../native/errorText";
import type { Bounds } from "../webviews/bounds";
import { useOnce } from "../hooks/useOnce";
import { boundsClearOf } from "./layout";
import { Store } from "./panels/store";

export const TOAST_MS = 2_600;
/** A text of more than one line stays longer. */
export const LONG_TOAST_MS = 6_000;
/** Space kept between a toast and the AI view that steps aside for it. */
export const TOAST_CLEARANCE = 8;
/** Time the view is given to step aside before the toast is painted. */
export const TOAST_REVEAL_DELAY_MS = 120;

/** Calls back once the page is on screen and has drawn a frame since; answers a function that cancels the wait. */
export type DrawnFrameWait = (callback: () => void) => () => void;

// The engine runs no frame callbacks while the window is not on screen, so a toast raised before the window is
// shown (or while its first frame is still being drawn) starts its time only once it can be seen.
export const afterTwoDrawnFrames: DrawnFrameWait = (callback) => {
  const scope = globalThis as {
    requestAnimationFrame?: (callback: () => void) => number;
    cancelAnimationFrame?: (handle: number) => void;
  };
  const request = scope.requestAnimationFrame;
  if (typeof request !== "function") {
    callback();
    return () => {};
  }
  let handle = request(() => {
    handle = request(callback);
  });
  return () => scope.cancelAnimationFrame?.(handle);
};

export interface ToastOptions {
  untilReplaced?: boolean;
}

export interface ToastState {
  message: string | null;
  /** False while the view is still stepping aside. */
  revealed: boolean;
}

export class Toasts extends Store<ToastState> {
  private expiry: ReturnType<typeof setTimeout> | null = null;
  private reveal: ReturnType<typeof setTimeout> | null = null;
  private cancelFrameWait: (() => void) | null = null;
  private viewCovers = false;

  constructor(private readonly whenDrawn: DrawnFrameWait = afterTwoDrawnFrames) {
    super({ message: null, revealed: true });
  }

  /**
   * Shows a text for its time; `untilReplaced` keeps it up until the next text, for a step under way whose
   * outcome always follows as a text of its own.
   */
  readonly show = (text: string | null, options?: ToastOptions): void => {
    if (text === this.getSnapshot().message) {
      return;
    }
    this.clear("expiry");
    if (text !== null && !options?.untilReplaced) {
      const time = text.includes("\n") ? LONG_TOAST_MS : TOAST_MS;
      this.cancelFrameWait = this.whenDrawn(() => {
        this.cancelFrameWait = null;
        this.expiry = setTimeout(() => this.show(null), time);
      });
    }
    this.place(text);
  };

  readonly showError = (error: unknown): void => this.show(errorText(error));

  /** Whether a shown AI view lies over the toast's place. */
  setViewCovers(covers: boolean): void {
    if (covers !== this.viewCovers) {
      this.viewCovers = covers;
      this.place(this.getSnapshot().message);
    }
  }

  private place(message: string | null): void {
    this.clear("reveal");
    if (message === null || !this.viewCovers) {
      this.set({ message, revealed: true });
      return;
    }
    this.set({ message, revealed: false });
    this.reveal = setTimeout(() => {
      this.reveal = null;
      this.set({ message, revealed: true });
    }, TOAST_REVEAL_DELAY_MS);
  }

  private clear(timer: "expiry" | "reveal"): void {
    if (timer === "expiry") {
      this.cancelFrameWait?.();
      this.cancelFrameWait = null;
    }
    const handle = this[timer];
    if (handle !== null) {
      clearTimeout(handle);
      this[timer] = null;
    }
  }

  dispose(): void {
    this.clear("expiry");
    this.clear("reveal");
  }
}

/** The view's bounds while a toast shows: its bottom edge stays clear of the toast's top edge. */
export function viewBesideToast(layout: Bounds | null, toastTop: number | null): Bounds | null {
  return layout && toastTop !== null ? boundsClearOf(layout, toastTop - TOAST_CLEARANCE) : layout;
}

export function useToasts() {
  const toasts = useOnce(() => new Toasts());
  const state = useSyncExternalStore(toasts.subscribe, toasts.getSnapshot);
  useEffect(() => () => toasts.dispose(), [toasts]);
  return { ...state, toasts };
}

/**
 * Where the shown AI view goes while a toast shows. `frameBounds` is the measured content frame: when it
 * changes, the toast's place is measured again.
 */
export function useViewBesideToast(
  toast: ReturnType<typeof useToasts>,
  elementRef: RefObject<HTMLElement | null>,
  layout: Bounds | null,
  viewCovers: boolean,
  frameBounds: Bounds | null,
): Bounds | null {
  const [toastTop, setToastTop] = useState<number | null>(null);
  const { message, toasts } = toast;
  useLayoutEffect(() => {
    if (message === null) {
      return;
    }
    setToastTop(elementRef.current?.getBoundingClientRect().top ?? null);
  }, [message, frameBounds, elementRef]);
  useEffect(() => toasts.setViewCovers(viewCovers), [toasts, viewCovers]);
  // Without a toast there is no place to keep clear; the next toast is measured before it is painted.
  const shownTop = message === null || toastTop === null || !Number.isFinite(toastTop) ? null : toastTop;
  return useMemo(() => viewBesideToast(layout, shownTop), [layout, shownTop]);
}
