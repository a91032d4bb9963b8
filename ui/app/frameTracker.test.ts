import { afterEach, describe, expect, it, vi } from "vitest";
import { FrameTracker, LIVE_RESIZE_END_MS } from "./frameTracker";

afterEach(() => {
  vi.useRealTimers();
});

function harness() {
  const frames = new Map<number, () => void>();
  let next = 1;
  const window = { minimized: false, maximized: false };
  let rect = { x: 0, y: 50, width: 430, height: 750 };
  const tracker = new FrameTracker({
    minimized: () => window.minimized,
    maximized: () => window.maximized,
    pageSize: () => ({ width: 430, height: 800 }),
    nextFrame: (callback) => {
      frames.set(next, callback);
      return next++;
    },
    cancelFrame: (handle) => frames.delete(handle),
  });
  const element = { getBoundingClientRect: () => rect };
  const runFrames = () => {
    const pending = [...frames.values()];
    frames.clear();
    pending.forEach((callback) => callback());
  };
  return { tracker, element, window, frames, runFrames, setRect: (value: typeof rect) => (rect = value) };
}

describe("the content frame", () => {
  it("is measured when attached, inset from the window edges unless maximised", () => {
    const { tracker, element, window, runFrames } = harness();
    tracker.attach(element);
    expect(tracker.getSnapshot().bounds).toEqual({ x: 4, y: 54, width: 422, height: 742 });
    window.maximized = true;
    tracker.requestMeasure();
    runFrames();
    expect(tracker.getSnapshot().bounds).toEqual({ x: 0, y: 50, width: 430, height: 750 });
  });

  it("measures once per animation frame however many requests come, and not at all once detached", () => {
    const { tracker, element, frames } = harness();
    tracker.attach(element);
    tracker.requestMeasure();
    tracker.requestMeasure();
    expect(frames.size).toBe(1);
    tracker.detach();
    expect(frames.size).toBe(0);
    tracker.requestMeasure();
    expect(frames.size).toBe(0);
  });

  it("keeps its place while the window is minimised or shrinks to nothing on the way to the task bar", () => {
    const { tracker, element, window, setRect, runFrames } = harness();
    tracker.attach(element);
    const before = tracker.getSnapshot().bounds;
    setRect({ x: 0, y: 50, width: 60, height: 20 });
    tracker.requestMeasure();
    runFrames();
    window.minimized = true;
    setRect({ x: 0, y: 50, width: 600, height: 900 });
    tracker.requestMeasure();
    runFrames();
    expect(tracker.getSnapshot().bounds).toBe(before);
  });

  it("is resizing live until no size change came for a while", () => {
    vi.useFakeTimers();
    const { tracker, element } = harness();
    tracker.resized();
    expect(tracker.liveResizing).toBe(false);
    tracker.attach(element);
    tracker.resized();
    vi.advanceTimersByTime(LIVE_RESIZE_END_MS - 1);
    tracker.resized();
    vi.advanceTimersByTime(LIVE_RESIZE_END_MS - 1);
    expect(tracker.liveResizing).toBe(true);
    vi.advanceTimersByTime(1);
    expect(tracker.liveResizing).toBe(false);
  });
});
