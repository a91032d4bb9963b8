// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { focusableIn, nextInCycle } from "./dialogKeys";

describe("Tab inside a dialog", () => {
  it.each([
    ["forward from the last goes round to the first", "c", false, "a"],
    ["backward from the first goes round to the last", "a", true, "c"],
    ["forward in the middle", "a", false, "b"],
    ["from outside, forward, to the first", null, false, "a"],
    ["from outside, backward, to the last", null, true, "c"],
    ["from something not in the dialog", "title-bar", false, "a"],
  ])("%s", (_name, current, backwards, next) => {
    expect(nextInCycle(["a", "b", "c"], current, backwards)).toBe(next);
  });

  it("reaches only the dialog's enabled controls", () => {
    const dialog = document.createElement("div");
    dialog.innerHTML =
      '<input id="name"><button id="off" disabled>x</button><span tabindex="-1">s</span><button id="cancel">取消</button>';
    expect(focusableIn(dialog).map((element) => element.id)).toEqual(["name", "cancel"]);
  });
});
