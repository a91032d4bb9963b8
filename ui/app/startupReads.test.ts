import { afterEach, describe, expect, it, vi } from "vitest";
import { decodeSiteMark, SITE_LOGOS } from "../sites/SiteMark";
import { withinDeadline } from "./startupReads";

describe("reads before the first frame", () => {
  afterEach(() => vi.useRealTimers());

  it("end with the answer, its failure, or null once the limit passed", async () => {
    vi.useFakeTimers();
    await expect(withinDeadline(Promise.resolve("read"), 100)).resolves.toBe("read");
    await expect(withinDeadline(Promise.reject(new Error("无法读取")), 100)).rejects.toThrow("无法读取");
    const stuck = withinDeadline(new Promise<string>(() => {}), 100);
    vi.advanceTimersByTime(100);
    await expect(stuck).resolves.toBeNull();
  });

  it("decode a site's mark and never fail on one that cannot be decoded", async () => {
    const sources: string[] = [];
    const image = (decoded: boolean) => () =>
      ({
        set src(value: string) {
          sources.push(value);
        },
        decode: () => (decoded ? Promise.resolve() : Promise.reject(new Error("bad"))),
      }) as unknown as HTMLImageElement;
    await expect(decodeSiteMark("kimi", image(true))).resolves.toBeUndefined();
    await expect(decodeSiteMark("qwen", image(false))).resolves.toBeUndefined();
    expect(sources).toEqual([SITE_LOGOS.kimi, SITE_LOGOS.qwen]);
  });
});
