// The page's own font, added only once the page has loaded and painted its first frame: the engine holds back a
// page's first paint while one of its fonts is still loading, and the load event waits for every font requested
// before it, so a font declared in the stylesheet kept the whole window blank until it arrived. Text drawn before
// the faces are in place uses the system face for a moment, as `font-display: swap` would.

export interface UiFontFace {
  family: string;
  source: string;
  /** Fetched as soon as it is added; otherwise only once the page draws a character that needs it. */
  eager: boolean;
}

// The two families stand in this order in the stylesheet's font stack. Both files are cut from the same face.
export const UI_FONT_FACES: readonly UiFontFace[] = [
  // The characters the program's own texts use: small.
  { family: "PelloraSans", source: "/fonts/PelloraSans-Interface.ttf", eager: true },
  // Every other character (node names, file names): large, and rarely needed.
  { family: "PelloraSansFull", source: "/fonts/PelloraSans-Regular.ttf", eager: false },
];

export interface FontScope {
  document: { readyState: DocumentReadyState; fonts: { add(face: FontFace): unknown } };
  addEventListener(type: "load", listener: () => void, options: { once: true }): void;
}

type MakeFace = (family: string, source: string) => FontFace;

const makeFontFace: MakeFace = (family, source) =>
  new FontFace(family, `url(${source}) format("truetype")`, { style: "normal", weight: "400", display: "swap" });

/** Adds the faces to the page's font set and starts fetching the eager ones. */
export function addUiFonts(scope: FontScope, makeFace: MakeFace = makeFontFace): void {
  for (const { family, source, eager } of UI_FONT_FACES) {
    const face = makeFace(family, source);
    scope.document.fonts.add(face);
    if (eager) {
      // A face that cannot be read leaves the text in the system face; nothing to tell the user.
      face.load().catch(() => {});
    }
  }
}

/**
 * Adds the faces once the page has loaded. Called once the shell's first frame is painted: frames asked for from the
 * load event, which comes before the first render, made the engine paint the empty page first and hold the
 * shell's frame back behind it.
 */
export function addUiFontsOnceLoaded(scope: FontScope = window, makeFace: MakeFace = makeFontFace): void {
  if (scope.document.readyState === "complete") {
    addUiFonts(scope, makeFace);
  } else {
    scope.addEventListener("load", () => addUiFonts(scope, makeFace), { once: true });
  }
}
