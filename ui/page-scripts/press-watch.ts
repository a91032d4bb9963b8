// Runs in a script world of its own, at the creation of every document in every frame of AI views and their
// windows. The engine says that a page action came from the user but not in which frame the press landed, nor
// whether a frame of another origin was handed the press afterwards. This reports both to the program, which
// lets only the top-level page (and frames of its own origin) act on a press. It also reports every change of
// the selection, which the engine hands to the X primary selection: the program keeps that only while the user
// is pressing in the view. In a frame of another origin it also turns away files dragged in: the user drops them on
// the site, and a frame laid over it must not catch them. Page scripts cannot see this world, its listeners or its
// channel.

export interface PressWatchConfig {
  channel: string;
}

export type PressReport =
  | { kind: "press"; topLevel: boolean }
  | { kind: "frame-message" }
  | { kind: "frame-focus" }
  | { kind: "selection" }
  | { kind: "frame-drop" };

function sameOriginAsTop(): boolean {
  try {
    if (window.top === window) return true;
    // Reading the top page's address throws in a frame of another origin.
    return typeof window.top?.location.href === "string";
  } catch {
    return false;
  }
}

export function watchPresses(target: Window, topLevel: boolean, report: (message: PressReport) => void): void {
  const press = (event: Event) => {
    // A held key repeats its keydown; only the first is a press.
    if (event.isTrusted && !(event as KeyboardEvent).repeat) report({ kind: "press", topLevel });
  };
  // Capturing listeners on the window run before anything the page registers later, so the report leaves
  // before the page can act on the press.
  for (const type of ["pointerdown", "mousedown", "touchstart", "keydown"]) target.addEventListener(type, press, true);
  // The document's selection and a text field's both; whoever changed it, the engine wrote it out.
  for (const type of ["selectionchange", "select"])
    target.addEventListener(type, () => report({ kind: "selection" }), true);
  if (topLevel) return;
  // What the engine hands a live press on with: a message from another document, the focus moving in or out.
  target.addEventListener("message", () => report({ kind: "frame-message" }), true);
  for (const type of ["focus", "blur"]) target.addEventListener(type, () => report({ kind: "frame-focus" }), true);
  // Ahead of the page's listeners: it never sees the drag, and the drop is taken as handled, so the engine neither
  // fills a file input with it nor opens the file.
  const refuse = (event: Event) => {
    event.preventDefault();
    event.stopImmediatePropagation();
    const transfer = (event as DragEvent).dataTransfer;
    if (transfer) transfer.dropEffect = "none";
    if (event.type === "drop") report({ kind: "frame-drop" });
  };
  for (const type of ["dragenter", "dragover", "drop"]) target.addEventListener(type, refuse, true);
}

export default function runPressWatch(config: PressWatchConfig): void {
  const channel = window.webkit?.messageHandlers[config.channel];
  if (!channel) return;
  watchPresses(window, sameOriginAsTop(), (message) => {
    try {
      void channel.postMessage(JSON.stringify(message));
    } catch {
      // The view is going away.
    }
  });
}
