// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { KEPT_FRAME_WAIT_MS, startAfterKeptFrame, startupFrameKeeper } from "./startupFrame";

let visibility: DocumentVisibilityState = "visible";

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "requestAnimationFrame", "cancelAnimationFrame"] });
  visibility = "visible";
  vi.spyOn(document, "visibilityState", "get").mockImplementation(() => visibility);
});

afterEach(() => {
  vi.restoreAllMocks();
  vi.useRealTimers();
});

function rootHolding(html: string): HTMLElement {
  const root = document.createElement("div");
  root.innerHTML = html;
  return root;
}

const keptFrame = '<main class="app"><header class="topbar"></header></main>';

describe("startAfterKeptFrame", () => {
  it.each([
    { case: "a page that came without a frame", html: "", hidden: false },
    { case: "a hidden page, which paints nothing", html: keptFrame, hidden: true },
  ])("starts at once for $case", ({ html, hidden }) => {
    visibility = hidden ? "hidden" : "visible";
    const start = vi.fn();
    startAfterKeptFrame(rootHolding(html), start);
    expect(start).toHaveBeenCalledTimes(1);
  });

  it("starts once the kept frame is on the screen, and only once", () => {
    const start = vi.fn();
    startAfterKeptFrame(rootHolding(keptFrame), start);
    // The first frame paints the kept one; the third begins once it is shown.
    for (let frame = 0; frame < 2; frame += 1) {
      vi.advanceTimersToNextFrame();
      vi.advanceTimersByTime(1);
      expect(start).not.toHaveBeenCalled();
    }
    vi.advanceTimersToNextFrame();
    expect(start).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(start).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(KEPT_FRAME_WAIT_MS * 2);
    expect(start).toHaveBeenCalledTimes(1);
  });

  it("starts after its bound when no frame comes", () => {
    vi.spyOn(globalThis, "requestAnimationFrame").mockImplementation(() => 1);
    const start = vi.fn();
    startAfterKeptFrame(rootHolding(keptFrame), start);
    vi.advanceTimersByTime(KEPT_FRAME_WAIT_MS - 1);
    expect(start).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(start).toHaveBeenCalledTimes(1);
  });
});

describe("startupFrameKeeper", () => {
  it("saves the first frame as painted, not what the page became after it", async () => {
    const root = rootHolding("");
    const save = vi.fn(async () => undefined);
    const keeper = startupFrameKeeper(root, "", save);
    root.innerHTML = keptFrame;
    keeper.drawn();
    root.innerHTML = `${keptFrame}<aside class="drawer"></aside>`;
    keeper.drawn();
    keeper.keep();
    expect(save).toHaveBeenCalledWith(keptFrame);
  });

  it.each([
    { case: "the page came with that very frame", served: keptFrame, drawn: true },
    { case: "no frame was painted", served: "", drawn: false },
  ])("saves nothing when $case", ({ served, drawn }) => {
    const root = rootHolding(keptFrame);
    const save = vi.fn(async () => undefined);
    const keeper = startupFrameKeeper(root, served, save);
    if (drawn) keeper.drawn();
    keeper.keep();
    expect(save).not.toHaveBeenCalled();
  });

  it("lets a refused save pass unnoticed", async () => {
    const root = rootHolding(keptFrame);
    const keeper = startupFrameKeeper(root, "", () => Promise.reject(new Error("启动画面过大，未保存")));
    keeper.drawn();
    expect(() => keeper.keep()).not.toThrow();
    await Promise.resolve();
  });
});
