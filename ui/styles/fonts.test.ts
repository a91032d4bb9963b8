import { describe, expect, it } from "vitest";
import { addUiFontsOnceLoaded, type FontScope } from "./fonts";

interface FakeFace {
  family: string;
  loads: number;
}

function fakePage(readyState: DocumentReadyState) {
  const added: FakeFace[] = [];
  let onLoad: (() => void) | null = null;
  const scope: FontScope = {
    document: { readyState, fonts: { add: (face) => added.push(face as unknown as FakeFace) } },
    addEventListener: (_type, listener) => {
      onLoad = listener;
    },
  };
  const makeFace = (family: string) => {
    const face = { family, loads: 0, load: () => (face.loads++, Promise.reject(new Error("unreadable"))) };
    return face as unknown as FontFace;
  };
  return {
    start: () => addUiFontsOnceLoaded(scope, makeFace),
    load: () => onLoad?.(),
    added,
  };
}

describe("addUiFontsOnceLoaded", () => {
  it("adds the faces at the load event to a page still loading, and at once to a page already loaded", () => {
    const loading = fakePage("interactive");
    loading.start();
    expect(loading.added).toEqual([]);
    loading.load();
    expect(loading.added.map((face) => face.family)).toEqual(["PelloraSans", "PelloraSansFull"]);

    const loaded = fakePage("complete");
    loaded.start();
    expect(loaded.added.map((face) => face.family)).toEqual(["PelloraSans", "PelloraSansFull"]);
  });

  it("fetches only the small face at once, and an unreadable file is no error", async () => {
    const page = fakePage("complete");
    page.start();
    await Promise.resolve();
    expect(page.added.map((face) => [face.family, face.loads])).toEqual([
      ["PelloraSans", 1],
      ["PelloraSansFull", 0],
    ]);
  });
});
