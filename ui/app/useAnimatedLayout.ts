import { useEffect, useEffectEvent, useRef } from "react";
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
  const layoutFailed = useEffectEvent((error: unknown) => onError(error));
  // The effect follows the target's numbers, not its object: a parent that rebuilds equal bounds moves nothing.
  const hasTarget = target !== null;
  const x = target?.x ?? 0;
  const y = target?.y ?? 0;
  const width = target?.width ?? 0;
  const height = target?.height ?? 0;

  useEffect(() => {
    const goal: Bounds | null = hasTarget ? { x, y, width, height } : null;
    const drawerChanged = lastDrawer.current !== drawerOpen;
    lastDrawer.current = drawerOpen;
    if (!goal) {
      position.current = null;
      return;
    }
    const start = position.current ?? goal;
    const send = (bounds: Bounds) => {
      position.current = bounds;
      if (sameBounds(bounds, lastSent.current)) {
        return;
      }
      lastSent.current = bounds;
      manager.layout(bounds).catch((error) => layoutFailed(error));
    };
    if (!enabled) {
      position.current = goal;
      return;
    }
    if (!drawerChanged || sameBounds(start, goal) || duration <= 0) {
      send(goal);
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
        x: at(start.x, goal.x),
        y: at(start.y, goal.y),
        width: at(start.width, goal.width),
        height: at(start.height, goal.height),
      });
      if (progress < 1) {
        frame = requestAnimationFrame(step);
      }
    };
    frame = requestAnimationFrame(step);
    const fallback = setTimeout(() => {
      cancelAnimationFrame(frame);
      send(goal);
    }, duration + 24);
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(fallback);
    };
  }, [hasTarget, x, y, width, height, duration, drawerOpen, enabled, manager]);
}
