// @vitest-environment jsdom
import { act } from "react";
import { createRoot } from "react-dom/client";
import { expect, it } from "vitest";
import { useStableHandlers, type StableHandlers } from "./useStableHandler";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

interface Options {
  label: string;
  describe(): string;
  add(value: number): number;
}

// What an object made once sees: the handlers of the first render, called after later renders.
it("keeps one function per handler that calls the latest render's options", () => {
  const seen: StableHandlers<Options>[] = [];
  function Probe(options: Options) {
    seen.push(useStableHandlers(options));
    return null;
  }
  const root = createRoot(document.createElement("div"));
  const render = (label: string, step: number) =>
    act(() => root.render(<Probe label={label} describe={() => label} add={(value) => value + step} />));

  render("first", 1);
  render("second", 10);
  const [first, second] = seen;
  expect(second).toBe(first);
  expect(Object.keys(first).sort()).toEqual(["add", "describe"]);
  expect(first.describe()).toBe("second");
  expect(first.add(1)).toBe(11);
  act(() => root.unmount());
});
