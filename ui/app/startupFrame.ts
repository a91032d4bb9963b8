// The shell's first frame is kept for the next start, whose page then comes with it (the native side puts it in
// the root when the look it was drawn from is unchanged). The engine paints that frame before any code of the
// page runs; the App then draws the very same frame over it.

/**
 * Should the kept frame's animation frames not come, the page's code starts after this long all the same. The
 * engine's first frame reaches the screen about half a second after the page painted it, and code that loads
 * before then holds that frame back, so the bound lies well beyond it.
 */
export const KEPT_FRAME_WAIT_MS = 1000;

/**
 * Runs start once the frame the page came with is on the screen: loading the page's code first would hold that
 * paint back until the code has run. Without such a frame, or on a hidden page, start runs at once.
 */
export function startAfterKeptFrame(root: HTMLElement, start: () => void): void {
  if (root.firstElementChild === null || document.visibilityState === "hidden") {
    start();
    return;
  }
  let started = false;
  const startOnce = () => {
    if (!started) {
      started = true;
      start();
    }
  };
  // The first frame paints the kept one; the second's callbacks run just before it is shown, the third's once it
  // is.
  requestAnimationFrame(() => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(startOnce, 0))));
  setTimeout(startOnce, KEPT_FRAME_WAIT_MS);
}

/**
 * Takes the first frame as it is painted (call drawn from the animation frame that paints it) and saves it after
 * the paint, unless the page already came with that very frame.
 */
export function startupFrameKeeper(root: HTMLElement, served: string, save: (html: string) => Promise<void>) {
  let frame: string | null = null;
  return {
    drawn: () => {
      frame ??= root.innerHTML;
    },
    keep: () => {
      if (frame !== null && frame !== served) {
        // A frame not kept only costs the next start its head start; nothing to tell the user.
        void save(frame).catch(() => undefined);
      }
    },
  };
}
