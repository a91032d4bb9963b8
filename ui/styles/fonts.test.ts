import { describe, expect, it } from "vitest";
import { addUiFontsAfterFirstFrame, type FontScope } from "./fonts";

interface FakeFace {
  family: string;
  loads: number;
}

function fakePage(readyState: DocumentReadyState) {
  const added: FakeFace[] = [];
  let frames: (() => void)[] = [];
  let onLoad: (() => void) | null = null;
  const scope: FontScope = {
    document: { readyState, fonts: { add: (face) => added.push(face as unknown as FakeFace) } },
    addEventListener: (_type, listener) => {
      onLoad = listener;
    },
    requestAnimationFrame: (callback) => frames.push(callback),
  };
  const makeFace = (family: string) => {
    const face = { family, loads: 0, load: () => (face.loads++, Promise.reject(new Error("unreadable"))) };
    return face as unknown as FontFace;
  };
  return {
    start: () => addUiFontsAfterFirstFrame(scope, makeFace),
    load: () => onLoad?.(),
    frame: () => {
      const due = frames;
      frames = [];
      due.forEach((callback) => callback());
    },
    added,
  };
}

describe("addUiFontsAfterFirstFrame", () => {
  it.each([
    ["a page still loading", "interactive" as const, ["frame", "frame", "load", "frame"]],
    ["a page already loaded", "complete" as const, ["frame"]],
  ])("adds nothing to %s before the load event and two frames", (_name, readyState, steps) => {
    const page = fakePage(readyState);
    page.start();
    for (const step of steps) {
      step === "load" ? page.load() : page.frame();
    }
    expect(page.added).toEqual([]);
    page.frame();
    expect(page.added.map((face) => face.family)).toEqual(["PelloraSans", "PelloraSansFull"]);
  });

  it("fetches only the small face at once, and an unreadable file is no error", async () => {
    const page = fakePage("complete");
    page.start();
    page.frame();
    page.frame();
    await Promise.resolve();
    expect(page.added.map((face) => [face.family, face.loads])).toEqual([
      ["PelloraSans", 1],
      ["PelloraSansFull", 0],
    ]);
  });
});
