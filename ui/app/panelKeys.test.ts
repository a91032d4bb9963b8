// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { closesPanel } from "./panelKeys";

describe("Escape and the open panel", () => {
  it.each([
    ["Escape closes an open panel", "Escape", true, false, false, true],
    ["no panel, nothing to close", "Escape", false, false, false, false],
    ["another key leaves it open", "Enter", true, false, false, false],
    ["a key the recorder or a dialog took", "Escape", true, true, false, false],
    ["Escape that cancels text being composed", "Escape", true, false, true, false],
  ])("%s", (_name, key, panelOpen, defaultPrevented, isComposing, closes) => {
    expect(closesPanel({ key, defaultPrevented, isComposing }, panelOpen)).toBe(closes);
  });
});
