import { afterEach, describe, expect, it, vi } from "vitest";
import type { WindowState } from "../native/types";
import { POINTER_WATCH_MS } from "./docking";
import { WindowChrome, type DragZonePress, type WindowChromeApi } from "./windowChrome";

afterEach(() => {
  vi.useRealTimers();
});

/** A window chrome over a fake window that logs every native call in order. */
function harness(api: Partial<WindowChromeApi> = {}, pointerInside = true) {
  const calls: string[] = [];
  const toasts: string[] = [];
  const errors: unknown[] = [];
  const windowState: Partial<WindowState>[] = [];
  const frames: Array<() => void> = [];
  let pinned = false;
  let maximized = false;
  const log =
    <T>(name: string, answer: () => T) =>
    async (...args: unknown[]) => {
      calls.push(args.length > 0 && args[0] !== undefined ? `${name} ${String(args[0])}` : name);
      return answer();
    };
  const fullApi: WindowChromeApi = {
    toggleAlwaysOnTop: async (enabled?: boolean) => {
      calls.push(enabled === undefined ? "toggleAlwaysOnTop" : `toggleAlwaysOnTop ${enabled}`);
      pinned = enabled ?? !pinned;
      return pinned;
    },
    toggleWindowMaximized: log("toggleWindowMaximized", () => (maximized = !maximized)),
    minimizeWindow: log("minimizeWindow", () => undefined),
    hideToTray: log("hideToTray", () => undefined),
    saveWindowStateSnapshot: log("saveWindowStateSnapshot", () => undefined),
    startWindowDrag: log("startWindowDrag", () => undefined),
    startWindowResize: log("startWindowResize", () => undefined),
    edgeHide: log("edgeHide", () => undefined),
    edgeShow: log("edgeShow", () => undefined),
    ...api,
  };
  const chrome = new WindowChrome({
    api: fullApi,
    updateWindowState: (fields) => windowState.push(fields),
    showToast: (text) => toasts.push(text),
    showError: (error) => errors.push(error),
    pointerInside: async () => pointerInside,
    remeasure: () => calls.push("remeasure"),
    focusCurrentView: () => calls.push("focus"),
    nextFrame: (callback) => frames.push(callback),
  });
  const runFrames = () => frames.splice(0).forEach((callback) => callback());
  return { chrome, calls, toasts, errors, windowState, runFrames };
}

/** A press on the drag zone whose later moves the test sends. */
function press(change: Partial<DragZonePress> = {}) {
  const zone = new EventTarget();
  const pressEvent: DragZonePress = {
    button: 0,
    target: zone,
    currentTarget: zone,
    clientX: 100,
    clientY: 20,
    ...change,
  };
  const move = (clientX: number, clientY: number, buttons = 1) =>
    zone.dispatchEvent(Object.assign(new Event("pointermove"), { clientX, clientY, buttons }));
  const release = () => zone.dispatchEvent(new Event("pointerup"));
  return { pressEvent, move, release };
}

describe("pin", () => {
  it("shows and stores what the window answered, and says so", async () => {
    const { chrome, toasts, windowState } = harness();
    await chrome.togglePinned();
    expect(chrome.getSnapshot().pinned).toBe(true);
    await chrome.togglePinned();
    expect(chrome.getSnapshot().pinned).toBe(false);
    expect(toasts).toEqual(["窗口已置顶", "已取消置顶"]);
    expect(windowState).toEqual([{ pinned: true }, { pinned: false }]);
  });

  it("keeps the shown state when the window refuses", async () => {
    const { chrome, toasts, errors } = harness({ toggleAlwaysOnTop: () => Promise.reject("置顶失败") });
    await chrome.togglePinned();
    expect(chrome.getSnapshot().pinned).toBe(false);
    expect(toasts).toEqual([]);
    expect(errors).toEqual(["置顶失败"]);
  });
});

describe("maximise", () => {
  it("un-pins and brings a window hidden at the edge out before maximising; restoring does neither", async () => {
    const { chrome, calls, windowState } = harness();
    chrome.restore({ pinned: true, edge: "left", edgeHidden: true });
    await chrome.toggleMaximized();
    expect(calls).toEqual(["toggleAlwaysOnTop false", "edgeShow", "toggleWindowMaximized"]);
    expect(chrome.getSnapshot()).toMatchObject({ maximized: true, pinned: false, docked: false, edgeHidden: false });
    expect(windowState).toContainEqual({ edge: "left", edgeHidden: false });
    calls.length = 0;
    await chrome.toggleMaximized();
    expect(calls).toEqual(["toggleWindowMaximized"]);
    expect(chrome.maximized).toBe(false);
  });

  it.each([
    [true, ["toggleAlwaysOnTop false"]],
    [false, []],
  ])("the window reporting maximised=%s un-pins only when maximised", async (maximized, expected) => {
    const { chrome, calls } = harness();
    chrome.maximizedChanged(maximized);
    await vi.waitFor(() => expect(calls).toEqual(expected));
    expect(chrome.maximized).toBe(maximized);
  });
});

describe("minimise and restore", () => {
  it("stores the window state before minimising; coming back re-measures and then focuses, once", async () => {
    const { chrome, calls, runFrames } = harness();
    await chrome.minimize();
    expect(calls).toEqual(["saveWindowStateSnapshot", "minimizeWindow"]);
    expect(chrome.minimized).toBe(true);
    chrome.minimizedChanged(true);
    chrome.minimizedChanged(false);
    expect(chrome.minimized).toBe(false);
    runFrames();
    chrome.minimizedChanged(false);
    runFrames();
    expect(calls.slice(2)).toEqual(["remeasure", "focus"]);
  });

  it("a minimise the window refused leaves the frame measured as before", async () => {
    const { chrome, errors, calls, runFrames } = harness({ minimizeWindow: () => Promise.reject("无法最小化") });
    await chrome.minimize();
    expect(errors).toEqual(["无法最小化"]);
    expect(chrome.minimized).toBe(false);
    chrome.minimizedChanged(false);
    runFrames();
    expect(calls).not.toContain("focus");
  });

  it("brought to the front by a shortcut: focuses at once, re-measures on the next frame", () => {
    const { chrome, calls, runFrames } = harness();
    chrome.minimizedChanged(true);
    chrome.broughtToFront();
    expect(chrome.minimized).toBe(false);
    expect(calls).toEqual(["focus"]);
    runFrames();
    expect(calls).toEqual(["focus", "remeasure"]);
  });

  it("closing to the tray stores the window state first", async () => {
    const { chrome, calls } = harness();
    await chrome.closeToTray();
    expect(calls).toEqual(["saveWindowStateSnapshot", "hideToTray"]);
  });
});

describe("moving and resizing", () => {
  it.each([
    { name: "moved 3 px with the button held", moves: [[102, 21, 1]], maximized: false, drags: 1 },
    { name: "moved less than 3 px", moves: [[101, 21, 1]], maximized: false, drags: 0 },
    {
      name: "moved after the button was let go",
      moves: [
        [130, 20, 0],
        [160, 20, 1],
      ],
      maximized: false,
      drags: 0,
    },
    {
      name: "moved far, twice",
      moves: [
        [130, 20, 1],
        [160, 20, 1],
      ],
      maximized: false,
      drags: 1,
    },
    { name: "moved while maximised", moves: [[130, 20, 1]], maximized: true, drags: 0 },
  ])("a press on the title bar, $name, starts $drags window move(s)", async ({ moves, maximized, drags }) => {
    const { chrome, calls } = harness();
    if (maximized) {
      chrome.maximizedChanged(true);
    }
    const { pressEvent, move } = press();
    chrome.pressDragZone(pressEvent);
    for (const [x, y, buttons] of moves) {
      move(x, y, buttons);
    }
    await Promise.resolve();
    expect(calls.filter((call) => call === "startWindowDrag")).toHaveLength(drags);
  });

  it("a press on a button inside the title bar, or with another button, never moves the window", async () => {
    const { chrome, calls } = harness();
    for (const change of [{ target: {} }, { button: 2 }]) {
      const { pressEvent, move } = press(change);
      chrome.pressDragZone(pressEvent);
      move(160, 40);
    }
    await Promise.resolve();
    expect(calls).not.toContain("startWindowDrag");
  });

  it("a press on the title bar of a window hidden at the edge brings it out and ends docking", async () => {
    const { chrome, calls, windowState } = harness();
    chrome.restore({ pinned: false, edge: "right", edgeHidden: true });
    chrome.pressDragZone(press().pressEvent);
    await Promise.resolve();
    expect(calls).toEqual(["edgeShow"]);
    expect(chrome.getSnapshot()).toMatchObject({ docked: false, edgeHidden: false });
    expect(windowState).toEqual([{ edge: "right", edgeHidden: false }]);
  });

  it("a window restored hidden at the edge comes out when the pointer is anywhere on it, with no enter seen", async () => {
    vi.useFakeTimers();
    const { chrome, calls } = harness();
    chrome.restore({ pinned: false, edge: "right", edgeHidden: true });
    await vi.advanceTimersByTimeAsync(POINTER_WATCH_MS);
    expect(calls).toEqual(["edgeShow"]);
    expect(chrome.getSnapshot()).toMatchObject({ docked: true, edgeHidden: false });
  });

  it("still watches the pointer after StrictMode stops and attaches it again, and not once stopped", async () => {
    vi.useFakeTimers();
    const { chrome, calls } = harness();
    chrome.attach()();
    const stop = chrome.attach();
    chrome.restore({ pinned: false, edge: "right", edgeHidden: true });
    await vi.advanceTimersByTimeAsync(POINTER_WATCH_MS);
    expect(calls).toEqual(["edgeShow"]);

    stop();
    chrome.restore({ pinned: false, edge: "right", edgeHidden: true });
    await vi.advanceTimersByTimeAsync(POINTER_WATCH_MS * 3);
    expect(calls).toEqual(["edgeShow"]);
  });

  it("sends a move to or from the edge only once the one before it has been answered", async () => {
    vi.useFakeTimers();
    const sent: string[] = [];
    const shows: Array<() => void> = [];
    const { chrome } = harness(
      {
        edgeShow: () => {
          sent.push("edgeShow");
          return new Promise<void>((resolve) => shows.push(resolve));
        },
        edgeHide: async (side) => {
          sent.push(`edgeHide ${side}`);
        },
      },
      false,
    );
    chrome.restore({ pinned: false, edge: "right", edgeHidden: true });
    // The pointer comes back twice while the first show is still under way.
    chrome.docking.pointerEntered();
    chrome.docking.pointerEntered();
    await vi.advanceTimersByTimeAsync(0);
    expect(sent).toEqual(["edgeShow"]);
    shows[0]();
    await vi.advanceTimersByTimeAsync(0);
    expect(sent).toEqual(["edgeShow", "edgeShow"]);
    // It leaves while the second show is under way: the hide waits for that show's answer.
    chrome.docking.pointerLeft();
    await vi.advanceTimersByTimeAsync(1000);
    expect(sent).toEqual(["edgeShow", "edgeShow"]);
    shows[1]();
    await vi.advanceTimersByTimeAsync(0);
    expect(sent).toEqual(["edgeShow", "edgeShow", "edgeHide right"]);
  });

  it("resizes from a border except while maximised", async () => {
    const { chrome, calls } = harness();
    chrome.startResize("East");
    chrome.maximizedChanged(true);
    chrome.startResize("West");
    await vi.waitFor(() => expect(calls).toContain("toggleAlwaysOnTop false"));
    expect(calls.filter((call) => call.startsWith("startWindowResize"))).toEqual(["startWindowResize East"]);
  });
});
