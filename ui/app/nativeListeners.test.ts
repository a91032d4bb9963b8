import { describe, expect, it, vi } from "vitest";
import { deferred } from "../native/testing/fakeHost";
import { listenWhileMounted } from "./nativeListeners";

describe("listenWhileMounted", () => {
  it("removes the listener on cleanup, and at once when the registration completes after it", async () => {
    const remove = vi.fn();
    const stop = listenWhileMounted(() => Promise.resolve(remove), vi.fn());
    await Promise.resolve();
    stop();
    expect(remove).toHaveBeenCalledTimes(1);

    const late = deferred<() => void>();
    const lateRemove = vi.fn();
    listenWhileMounted(() => late.promise, vi.fn())();
    late.resolve(lateRemove);
    await vi.waitFor(() => expect(lateRemove).toHaveBeenCalledTimes(1));
  });

  it("reports a refused registration only while still mounted", async () => {
    const errors: unknown[] = [];
    listenWhileMounted(
      () => Promise.reject("不允许监听"),
      (error) => errors.push(error),
    );
    const refusedLate = deferred<() => void>();
    listenWhileMounted(
      () => refusedLate.promise,
      (error) => errors.push(error),
    )();
    refusedLate.reject("太晚");
    await vi.waitFor(() => expect(errors).toEqual(["不允许监听"]));
    await refusedLate.promise.catch(() => {});
    await Promise.resolve();
    expect(errors).toEqual(["不允许监听"]);
  });
});
