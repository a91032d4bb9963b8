// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { type PressReport, watchPresses } from "./press-watch";

describe("press watch", () => {
  it("reports only the engine's own presses, and for frames what hands them a press", () => {
    const reports: PressReport[] = [];
    const target = document.createElement("div") as unknown as Window;
    watchPresses(target, false, (message) => reports.push(message));
    // A page cannot make a press: its own events are not trusted.
    for (const type of ["pointerdown", "mousedown", "touchstart", "keydown"]) target.dispatchEvent(new Event(type));
    expect(reports).toEqual([]);
    for (const type of ["message", "focus", "blur"]) target.dispatchEvent(new Event(type));
    expect(reports).toEqual([{ kind: "frame-message" }, { kind: "frame-focus" }, { kind: "frame-focus" }]);
  });

  it("reports every change of the selection, in the top-level page and in frames", () => {
    const reports: PressReport[] = [];
    const target = document.createElement("div") as unknown as Window;
    watchPresses(target, true, (message) => reports.push(message));
    for (const type of ["selectionchange", "select"]) target.dispatchEvent(new Event(type));
    expect(reports).toEqual([{ kind: "selection" }, { kind: "selection" }]);
  });

  it("leaves the top-level page's messages and focus alone", () => {
    const reports: PressReport[] = [];
    const target = document.createElement("div") as unknown as Window;
    watchPresses(target, true, (message) => reports.push(message));
    for (const type of ["message", "focus", "blur"]) target.dispatchEvent(new Event(type));
    expect(reports).toEqual([]);
  });

  it("turns away files dragged into a frame of another origin before the page sees them, not in the top page", () => {
    for (const topLevel of [false, true]) {
      const reports: PressReport[] = [];
      const target = document.createElement("div") as unknown as Window;
      watchPresses(target, topLevel, (message) => reports.push(message));
      const seen: string[] = [];
      const events = ["dragenter", "dragover", "drop"].map((type) => new Event(type, { cancelable: true }));
      for (const event of events) {
        target.addEventListener(event.type, () => seen.push(event.type), true);
        target.dispatchEvent(event);
      }
      expect(seen).toEqual(topLevel ? ["dragenter", "dragover", "drop"] : []);
      expect(events.map((event) => event.defaultPrevented)).toEqual([!topLevel, !topLevel, !topLevel]);
      expect(reports).toEqual(topLevel ? [] : [{ kind: "frame-drop" }]);
    }
  });
});
