import { describe, expect, it } from "vitest";
import { addWindowBackdropOnceShown, BACKDROP_CLASS, BACKDROP_WAIT_MS, type BackdropScope } from "./windowBackdrop";

/** A page whose animation frames and timers run only when the test says so. */
function fakePage() {
  const classes: string[] = [];
  let frames: (() => void)[] = [];
  let timers: { callback: () => void; delay: number }[] = [];
  const scope: BackdropScope = {
    documentElement: { classList: { add: (name) => classes.push(name) } },
    requestAnimationFrame: (callback) => frames.push(callback),
    setTimeout: (callback, delay) => timers.push({ callback, delay }),
  };
  return {
    scope,
    classes,
    frame: () => {
      const due = frames;
      frames = [];
      due.forEach((callback) => callback());
    },
    tasks: (delay: number) => {
      const due = timers.filter((timer) => timer.delay === delay);
      timers = timers.filter((timer) => timer.delay !== delay);
      due.forEach(({ callback }) => callback());
    },
  };
}

describe("addWindowBackdropOnceShown", () => {
  it("adds the blur only after two more animation frames, once, even when the bound passes too", () => {
    const page = fakePage();
    addWindowBackdropOnceShown(page.scope);
    page.frame();
    page.tasks(0);
    expect(page.classes).toEqual([]);
    page.frame();
    expect(page.classes).toEqual([]);
    page.tasks(0);
    expect(page.classes).toEqual([BACKDROP_CLASS]);
    page.tasks(BACKDROP_WAIT_MS);
    expect(page.classes).toEqual([BACKDROP_CLASS]);
  });

  it("adds the blur after its bound when the page's frames never come", () => {
    const page = fakePage();
    addWindowBackdropOnceShown(page.scope);
    page.tasks(BACKDROP_WAIT_MS);
    expect(page.classes).toEqual([BACKDROP_CLASS]);
  });
});
