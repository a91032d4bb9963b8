// The shell's first frame is the user's first sight of the window. Work that the App starts on mounting, and the
// renders it causes, would otherwise often run before that frame and hold it back.
import { createContext, useContext, useLayoutEffect, useRef, useState, type ReactNode } from "react";

/** Should the page's frames not come, its work still starts after this long. */
export const PAINT_WAIT_MS = 1000;

const ShellPaintedContext = createContext(true);

/** Whether the shell's first frame has been painted. Outside a ShellPaintGate it always has. */
export function useShellPainted(): boolean {
  return useContext(ShellPaintedContext);
}

/**
 * Tells the components inside, through useShellPainted, once the page has painted their first frame, and calls
 * onPainted then; onFirstFrame runs in the animation frame that paints it.
 */
export function ShellPaintGate({
  children,
  onFirstFrame,
  onPainted,
}: {
  children: ReactNode;
  onFirstFrame?: () => void;
  onPainted?: () => void;
}) {
  const [painted, setPainted] = useState(false);
  const onFirstFrameAtFirst = useRef(onFirstFrame);
  const onPaintedAtFirst = useRef(onPainted);
  const opened = useRef(false);
  useLayoutEffect(() => {
    const open = () => {
      if (!opened.current) {
        opened.current = true;
        setPainted(true);
        onPaintedAtFirst.current?.();
      }
    };
    if (document.visibilityState === "hidden") {
      open();
      return;
    }
    let afterPaint: ReturnType<typeof setTimeout> | undefined;
    const fallback = setTimeout(open, PAINT_WAIT_MS);
    // Asked during the first commit, so the coming animation frame is the one that paints it; a task queued from
    // there runs once that frame is painted.
    const frame = requestAnimationFrame(() => {
      onFirstFrameAtFirst.current?.();
      afterPaint = setTimeout(open, 0);
    });
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(afterPaint);
      clearTimeout(fallback);
    };
  }, []);
  return <ShellPaintedContext.Provider value={painted}>{children}</ShellPaintedContext.Provider>;
}
