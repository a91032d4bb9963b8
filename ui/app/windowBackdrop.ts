// The window surface's backdrop blur comes once the shell's first frame is on the screen. Nothing of the page lies
// under that surface, so the blur changes none of the first frame's pixels; but the engine composites a backdrop
// filter through shaders of its own, and on a first start, with no shader cache yet, it compiled them for that
// very frame: on a software renderer the title bar reached the screen about half a second later.

/** The class on the document's root that lets the stylesheet give the window surface its backdrop blur. */
export const BACKDROP_CLASS = "window-backdrop";

/** Should the page's frames not come (a hidden page has none), the blur still comes after this long. */
export const BACKDROP_WAIT_MS = 1000;

export interface BackdropScope {
  documentElement: { classList: { add(name: string): void } };
  requestAnimationFrame(callback: () => void): unknown;
  setTimeout(callback: () => void, delay: number): unknown;
}

/**
 * Call once the page has painted the shell's first frame. The engine shows that frame about two animation frames
 * later; the blur is added in a task after those, so it never holds that frame back.
 */
export function addWindowBackdropOnceShown(scope: BackdropScope = defaultScope()): void {
  let added = false;
  const add = () => {
    if (!added) {
      added = true;
      scope.documentElement.classList.add(BACKDROP_CLASS);
    }
  };
  scope.requestAnimationFrame(() => scope.requestAnimationFrame(() => scope.setTimeout(add, 0)));
  scope.setTimeout(add, BACKDROP_WAIT_MS);
}

function defaultScope(): BackdropScope {
  return {
    documentElement: document.documentElement,
    requestAnimationFrame: (callback) => window.requestAnimationFrame(callback),
    setTimeout: (callback, delay) => window.setTimeout(callback, delay),
  };
}
