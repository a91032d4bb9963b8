import { afterEach, describe, expect, it, vi } from "vitest";
import { LONG_TOAST_MS, TOAST_MS, TOAST_REVEAL_DELAY_MS, Toasts, viewBesideToast } from "./toasts";
import { splitDetails } from "../components/ToastHost";

afterEach(() => {
  vi.useRealTimers();
});

describe("toast timing", () => {
  it("a new text replaces the shown one and gets its own full time; the same text again does not extend it", () => {
    vi.useFakeTimers();
    const toasts = new Toasts();
    toasts.show("一");
    vi.advanceTimersByTime(TOAST_MS - 100);
    toasts.show("一");
    vi.advanceTimersByTime(100);
    expect(toasts.getSnapshot().message).toBeNull();

    toasts.show("一");
    vi.advanceTimersByTime(TOAST_MS - 100);
    toasts.show("二");
    vi.advanceTimersByTime(TOAST_MS - 1);
    expect(toasts.getSnapshot().message).toBe("二");
    vi.advanceTimersByTime(1);
    expect(toasts.getSnapshot().message).toBeNull();
  });

  it("a text shown until replaced outlasts any toast's time and goes with the next text's time", () => {
    vi.useFakeTimers();
    const toasts = new Toasts();
    toasts.show("正在测速并选择最快节点", { untilReplaced: true });
    vi.advanceTimersByTime(LONG_TOAST_MS * 5);
    expect(toasts.getSnapshot().message).toBe("正在测速并选择最快节点");
    toasts.show("已切换到 B");
    vi.advanceTimersByTime(TOAST_MS);
    expect(toasts.getSnapshot().message).toBeNull();
  });

  it("a text of two lines stays longer", () => {
    vi.useFakeTimers();
    const toasts = new Toasts();
    toasts.show("下载失败：a.zip\n请稍后重试");
    vi.advanceTimersByTime(LONG_TOAST_MS - 1);
    expect(toasts.getSnapshot().message).not.toBeNull();
    vi.advanceTimersByTime(1);
    expect(toasts.getSnapshot().message).toBeNull();
  });

  it("starts its time only once the page has drawn, and a new text drops the old text's wait", () => {
    vi.useFakeTimers();
    let drawn: (() => void)[] = [];
    let cancelled = 0;
    const toasts = new Toasts((callback) => {
      drawn.push(callback);
      return () => {
        cancelled += 1;
        drawn = drawn.filter((waiting) => waiting !== callback);
      };
    });
    toasts.show("启动失败");
    vi.advanceTimersByTime(TOAST_MS * 10);
    expect(toasts.getSnapshot().message).toBe("启动失败");
    toasts.show("二");
    expect([drawn.length, cancelled]).toEqual([1, 1]);
    drawn[0]();
    vi.advanceTimersByTime(TOAST_MS - 1);
    expect(toasts.getSnapshot().message).toBe("二");
    vi.advanceTimersByTime(1);
    expect(toasts.getSnapshot().message).toBeNull();
  });

  it("shows a failure as its text", () => {
    const toasts = new Toasts();
    toasts.showError(new Error("磁盘已满"));
    expect(toasts.getSnapshot().message).toBe("磁盘已满");
    toasts.dispose();
  });
});

describe("toast over an AI view", () => {
  it("is painted only once the view has had time to step aside, each new text again", () => {
    vi.useFakeTimers();
    const toasts = new Toasts();
    toasts.setViewCovers(true);
    toasts.show("一");
    expect(toasts.getSnapshot()).toEqual({ message: "一", revealed: false });
    vi.advanceTimersByTime(TOAST_REVEAL_DELAY_MS);
    expect(toasts.getSnapshot().revealed).toBe(true);
    toasts.show("二");
    expect(toasts.getSnapshot().revealed).toBe(false);
    vi.advanceTimersByTime(TOAST_REVEAL_DELAY_MS);
    expect(toasts.getSnapshot().revealed).toBe(true);
  });

  it("is painted at once over the page, and steps back while a view comes over it", () => {
    vi.useFakeTimers();
    const toasts = new Toasts();
    toasts.show("一");
    expect(toasts.getSnapshot().revealed).toBe(true);
    toasts.setViewCovers(true);
    expect(toasts.getSnapshot().revealed).toBe(false);
    toasts.setViewCovers(false);
    expect(toasts.getSnapshot().revealed).toBe(true);
    vi.advanceTimersByTime(TOAST_REVEAL_DELAY_MS);
    expect(toasts.getSnapshot().revealed).toBe(true);
  });

  it("leaves the view's bottom edge 8 px above the toast", () => {
    const layout = { x: 4, y: 54, width: 422, height: 742 };
    expect(viewBesideToast(null, 700)).toBeNull();
    expect(viewBesideToast(layout, null)).toBe(layout);
    expect(viewBesideToast(layout, 748.5)).toEqual({ ...layout, height: 686 });
  });
});

describe("a toast's details", () => {
  it.each([
    [
      "无法连接到服务器，请检查网络连接后重试。详细信息：Failed to connect to 127.0.0.1 port 9 after 0 ms",
      {
        sentence: "无法连接到服务器，请检查网络连接后重试。",
        details: "Failed to connect to 127.0.0.1 port 9 after 0 ms",
      },
    ],
    ["代理节点已更新", { sentence: "代理节点已更新", details: null }],
  ])("%s", (text, parts) => {
    expect(splitDetails(text)).toEqual(parts);
  });
});
