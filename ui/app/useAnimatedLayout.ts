import { useEffect, useRef } from "react";
import type { Bounds } from "../webviews/bounds";
import { sameBounds } from "../webviews/bounds";

export interface LayoutTarget {
  layout(bounds: Bounds): Promise<void>;
}

/**
 * Keeps the shown AI view on `target`. A drawer toggle moves it with an ease-out over `duration` ms; any other
 * change jumps there. Only bounds that differ from the last ones sent reach the manager.
 */
export function useAnimatedLayout(
  target: Bounds | null,
  duration: number,
  drawerOpen: boolean,
  enabled: boolean,
  manager: LayoutTarget,
  onError: (error: unknown) => void,
): void {
  const position = useRef<Bounds | null>(null);
  const lastSent = useRef<Bounds | null>(null);
  const lastDrawer = useRef(drawerOpen);
  const onErrorRef = useRef(onError);
  onErrorRef.current = onError;

  useEffect(() => {
    const drawerChanged = lastDrawer.current !== drawerOpen;
    lastDrawer.current = drawerOpen;
    if (!target) {
      position.current = null;
      return;
    }
    const start = position.current ?? target;
    const send = (bounds: Bounds) => {
      position.current = bounds;
      if (sameBounds(bounds, lastSent.current)) {
        return;
      }
      lastSent.current = bounds;
      manager.layout(bounds).catch((error) => onErrorRef.current(error));
    };
    if (!enabled) {
      position.current = target;
      return;
    }
    if (!drawerChanged || sameBounds(start, target) || duration <= 0) {
      send(target);
      return;
    }
    let frame = 0;
    let firstFrameTime: number | null = null;
    const step = (time: number) => {
      firstFrameTime ??= time;
      const progress = Math.min(1, Math.max(0, (time - firstFrameTime) / duration));
      const eased = 1 - (1 - progress) ** 3;
      const at = (from: number, to: number) => Math.round(from + (to - from) * eased);
      send({
        x: at(start.x, target.x),
        y: at(start.y, target.y),
        width: at(start.width, target.width),
        height: at(start.height, target.height),
      });
      if (progress < 1) {
        frame = requestAnimationFrame(step);
      }
    };
    frame = requestAnimationFrame(step);
    const fallback = setTimeout(() => {
      cancelAnimationFrame(frame);
      send(target);
    }, duration + 24);
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(fallback);
    };
  }, [target?.x, target?.y, target?.width, target?.height, target === null, duration, drawerOpen, enabled, manager]);
}
