// What the download overlays (the flight and the card) share: the one host element they draw into and the handle
// the native side uses to take the overlay down or to report a failed action.

export const overlayElementId = "pellora-download-feedback";

export interface OverlayHandle {
  remove: () => void;
  root?: ShadowRoot;
  armed?: () => boolean;
  fail?: (message: string) => void;
}

declare global {
  interface Window {
    __pelloraDownloadFeedback?: OverlayHandle;
  }
}

// Takes down whatever overlay is on the page.
export function removeOverlay(): void {
  const previous = window.__pelloraDownloadFeedback;
  if (previous && typeof previous.remove === "function") {
    try {
      previous.remove();
    } catch {
      // The element below goes either way.
    }
  }
  const stale = document.getElementById(overlayElementId);
  if (stale) stale.remove();
}

// A fixed host element on top of everything that the page's styles cannot reach into.
export function createOverlayHost(style: Record<string, string>): { host: HTMLElement; root: ShadowRoot } {
  const host = document.createElement("div");
  host.id = overlayElementId;
  for (const [name, value] of Object.entries(style)) host.style.setProperty(name, value, "important");
  const root = host.attachShadow({ mode: "closed" });
  return { host, root };
}
