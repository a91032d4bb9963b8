import { describe, expect, it } from "vitest";
import { DEFAULT_CONFIRM_GUARD, guardedPressCounts, parseConfirmGuard } from "./ConfirmDialog";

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

describe("the guard the program names in the page", () => {
  it("counts presses against the named times", () => {
    const guard = parseConfirmGuard("200 300");
    expect(guard).toEqual({ armingMs: 200, quietMs: 300 });
    expect(guardedPressCounts(0, [150], guard)).toBe(false);
    expect(guardedPressCounts(0, [200], guard)).toBe(true);
    expect(guardedPressCounts(0, [200, 450], guard)).toBe(false);
    expect(guardedPressCounts(0, [200, 500], guard)).toBe(true);
  });

  it.each([null, "", "200", "200 300 400", "-1 300", "1e3 300", "200  300", " 200 300", "abc 300", "9999999 1"])(
    "keeps the default second for %j",
    (content) => {
      expect(parseConfirmGuard(content)).toEqual(DEFAULT_CONFIRM_GUARD);
    },
  );
});
