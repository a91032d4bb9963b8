// @vitest-environment jsdom
import { act, useEffect } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { PAINT_WAIT_MS, ShellPaintGate, useShellPainted } from "./firstPaint";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

/** Records what each render saw and when its start-up work ran. */
function Probe({ seen, started }: { seen: boolean[]; started: string[] }) {
  const painted = useShellPainted();
  seen.push(painted);
  useEffect(() => {
    if (painted) {
      started.push("start");
    }
  }, [painted, started]);
  return <span>标题栏</span>;
}

let root: Root | null = null;
let visibility: DocumentVisibilityState = "visible";

function mount(gated: boolean) {
  const seen: boolean[] = [];
  const started: string[] = [];
  const probe = <Probe seen={seen} started={started} />;
  const onFirstFrame = () => started.push("frame");
  const onPainted = () => started.push("painted");
  root = createRoot(document.createElement("div"));
  const gate = (
    <ShellPaintGate onFirstFrame={onFirstFrame} onPainted={onPainted}>
      {probe}
    </ShellPaintGate>
  );
  act(() => root?.render(gated ? gate : probe));
  return { seen, started };
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "requestAnimationFrame", "cancelAnimationFrame"] });
  visibility = "visible";
  vi.spyOn(document, "visibilityState", "get").mockImplementation(() => visibility);
});

afterEach(() => {
  act(() => root?.unmount());
  root = null;
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe("ShellPaintGate", () => {
  it("holds start-up work until the frame that paints the first render, then lets it run once", () => {
    const { seen, started } = mount(true);
    expect(seen.at(-1)).toBe(false);
    // The frame's own callbacks run before its paint; the work waits for the task after it.
    act(() => vi.advanceTimersToNextFrame());
    expect(started).toEqual(["frame"]);
    act(() => vi.advanceTimersByTime(1));
    expect(started).toEqual(["frame", "painted", "start"]);
    // The bound for frames that never come passes too, and starts nothing again.
    act(() => vi.advanceTimersByTime(PAINT_WAIT_MS * 2));
    act(() => vi.advanceTimersToNextFrame());
    expect([seen.at(-1), started]).toEqual([true, ["frame", "painted", "start"]]);
  });

  it.each([
    { case: "a hidden page, which draws nothing to wait for", hidden: true, wait: 0 },
    { case: "a page whose frames never come, after its bound", hidden: false, wait: PAINT_WAIT_MS },
  ])("lets the work start, with no frame taken, for $case", ({ hidden, wait }) => {
    visibility = hidden ? "hidden" : "visible";
    vi.spyOn(globalThis, "requestAnimationFrame").mockImplementation(() => 1);
    const { started } = mount(true);
    if (wait > 0) {
      act(() => vi.advanceTimersByTime(wait - 1));
      expect(started).toEqual([]);
      act(() => vi.advanceTimersByTime(1));
    }
    expect(started).toEqual(["painted", "start"]);
  });

  it("holds nothing outside a gate", () => {
    const { seen, started } = mount(false);
    expect([seen, started]).toEqual([[true], ["start"]]);
  });
});
