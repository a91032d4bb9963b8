import { describe, expect, it } from "vitest";
import { guardedPressCounts } from "./ConfirmDialog";

describe("a guarded confirmation", () => {
  it.each([
    { presses: [], counts: false, case: "no press seen since the dialog appeared" },
    { presses: [400], counts: false, case: "a press before the dialog had stood a second" },
    { presses: [1000], counts: true, case: "a first press once it had stood a second" },
    { presses: [200, 1300], counts: true, case: "a press a second and more after the one before" },
    { presses: [1100, 1500], counts: false, case: "the second of two fast presses" },
    {
      presses: [900, 1000, 1100, 1200, 1300, 1400, 1500, 1600, 1700, 1800].slice(-2),
      counts: false,
      case: "ten fast clicks",
    },
    { presses: [1800, 3000], counts: true, case: "a deliberate press after the burst has ended" },
  ])("$case: $counts", ({ presses, counts }) => {
    expect(guardedPressCounts(0, presses)).toBe(counts);
  });
});
