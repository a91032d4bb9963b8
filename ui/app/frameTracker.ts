// The content frame's place in the window, where the shown AI view belongs. It is measured once per animation
// frame at most; while the window is resized the App is told, so it can pause work that would stutter.
import { useEffect, useSyncExternalStore, type RefObject } from "react";
import type { Bounds } from "../webviews/bounds";
import { sameBounds } from "../webviews/bounds";
import { useShellPainted } from "./firstPaint";
import { frameBoundsFromRect, type RectLike } from "./layout";
import { Store } from "./panels/store";

/** A resize counts as over when no further size change came for this long. */
export const LIVE_RESIZE_END_MS = 140;
/** A frame smaller than this is the window going to the task bar, not a size to follow. */
const SMALLEST_FOLLOWED_FRAME = 100;

export interface FrameState {
  bounds: Bounds | null;
  liveResizing: boolean;
}

export interface FrameTrackerHost {
  minimized(): boolean;
  maximized(): boolean;
  pageSize(): { width: number; height: number };
  nextFrame(callback: () => void): number;
  cancelFrame(handle: number): void;
}

export class FrameTracker extends Store<FrameState> {
  private element: { getBoundingClientRect(): RectLike } | null = null;
  private frame = 0;
  private resizeEnd: ReturnType<typeof setTimeout> | null = null;

  constructor(private readonly host: FrameTrackerHost) {
    super({ bounds: null, liveResizing: false });
  }

  get liveResizing(): boolean {
    return this.getSnapshot().liveResizing;
  }

  attach(element: { getBoundingClientRect(): RectLike }): void {
    this.element = element;
    this.measure();
  }

  detach(): void {
    this.element = null;
    if (this.frame !== 0) {
      this.host.cancelFrame(this.frame);
      this.frame = 0;
    }
    this.endLiveResize();
  }

  readonly measure = (): void => {
    this.frame = 0;
    if (!this.element || this.host.minimized()) {
      return;
    }
    const rect = this.element.getBoundingClientRect();
    const current = this.getSnapshot().bounds;
    if (current && (rect.width < SMALLEST_FOLLOWED_FRAME || rect.height < SMALLEST_FOLLOWED_FRAME)) {
      return;
    }
    const page = this.host.pageSize();
    const next = frameBoundsFromRect(rect, this.host.maximized(), page.width, page.height);
    if (!sameBounds(current, next)) {
      this.set({ ...this.getSnapshot(), bounds: next });
    }
  };

  /** Measures on the next animation frame; several requests in one frame measure once. */
  readonly requestMeasure = (): void => {
    if (this.element && this.frame === 0) {
      this.frame = this.host.nextFrame(this.measure);
    }
  };

  /** The frame changed size. */
  readonly resized = (): void => {
    if (this.getSnapshot().bounds && !this.host.minimized()) {
      if (!this.liveResizing) {
        this.set({ ...this.getSnapshot(), liveResizing: true });
      }
      if (this.resizeEnd) {
        clearTimeout(this.resizeEnd);
      }
      this.resizeEnd = setTimeout(() => this.endLiveResize(), LIVE_RESIZE_END_MS);
    }
    this.requestMeasure();
  };

  private endLiveResize(): void {
    if (this.resizeEnd) {
      clearTimeout(this.resizeEnd);
      this.resizeEnd = null;
    }
    if (this.liveResizing) {
      this.set({ ...this.getSnapshot(), liveResizing: false });
    }
  }
}

/** Follows the element's size; the maximised flag changes the insets, so it is measured again with it. */
export function useFrameTracker(element: RefObject<HTMLElement | null>, tracker: FrameTracker, maximized: boolean) {
  const state = useSyncExternalStore(tracker.subscribe, tracker.getSnapshot);
  const painted = useShellPainted();

  useEffect(() => {
    const frame = element.current;
    if (!frame || !painted) {
      return;
    }
    let observer: ResizeObserver | null = null;
    if (typeof ResizeObserver === "function") {
      observer = new ResizeObserver(tracker.resized);
      observer.observe(frame);
    } else {
      globalThis.addEventListener("resize", tracker.resized);
    }
    tracker.attach(frame);
    return () => {
      observer?.disconnect();
      globalThis.removeEventListener("resize", tracker.resized);
      tracker.detach();
    };
  }, [element, tracker, painted]);

  useEffect(() => tracker.requestMeasure(), [tracker, maximized]);
  return { ...state, tracker };
}
