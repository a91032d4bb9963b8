import { afterEach, describe, expect, it, vi } from "vitest";
import type { ConfirmationRequest } from "../../components/ConfirmDialog";
import type { AiSiteId, DownloadCardAction, DownloadItem, PendingDownload } from "../../native/nativeApi";
import { deferred, settle } from "../../native/testing/fakeHost";
import { DownloadsController, type DownloadsApi } from "./downloads";

function item(id: string, change: Partial<DownloadItem> = {}): DownloadItem {
  return {
    id,
    fileName: `${id}.pdf`,
    path: `/home/u/Downloads/${id}.pdf`,
    sourceLabel: "ai-kimi",
    status: "downloading",
    receivedBytes: 0,
    totalBytes: 100,
    createdAt: 1,
    completedAt: null,
    error: null,
    ...change,
  };
}

function request(id: string, sourceLabel = "ai-kimi"): PendingDownload {
  return { id, fileName: `${id}.pdf`, directory: "/home/u/Downloads", sourceLabel };
}

function harness(api: Partial<DownloadsApi> = {}) {
  const toasts: string[] = [];
  const handlers: {
    requested?: (r: PendingDownload) => void;
    changed?: (i: DownloadItem) => void;
    blocked?: (b: { sourceLabel: string }) => void;
    cardAction?: (a: DownloadCardAction) => void;
  } = {};
  const asked: ConfirmationRequest[] = [];
  let answer = false;
  const unlistened: string[] = [];
  let siteId: AiSiteId = "kimi";
  const manager = {
    showSite: vi.fn(() => Promise.resolve()),
    playDownloadFlight: vi.fn(() => Promise.resolve()),
    showDownloadCompleteNotice: vi.fn(() => Promise.resolve()),
  };
  const fullApi: DownloadsApi = {
    getDownloadItems: vi.fn(() => Promise.resolve([])),
    startPendingDownload: vi.fn((id: string, fileName: string) =>
      Promise.resolve(item(`item-${id}`, { fileName, status: "queued" })),
    ),
    dismissPendingDownload: vi.fn(() => Promise.resolve()),
    cancelDownload: vi.fn(() => Promise.resolve()),
    removeDownloadItem: vi.fn(() => Promise.resolve([])),
    clearFinishedDownloads: vi.fn(() => Promise.resolve([])),
    openDownloadFile: vi.fn(() => Promise.resolve()),
    showDownloadInFolder: vi.fn(() => Promise.resolve()),
    listenDownloadRequested: vi.fn(async (handler) => {
      handlers.requested = handler;
      return () => unlistened.push("requested");
    }),
    listenDownloadItemChanged: vi.fn(async (handler) => {
      handlers.changed = handler;
      return () => unlistened.push("changed");
    }),
    listenPageDownloadBlocked: vi.fn(async (handler) => {
      handlers.blocked = handler;
      return () => unlistened.push("blocked");
    }),
    listenDownloadCardAction: vi.fn(async (handler) => {
      handlers.cardAction = handler;
      return () => unlistened.push("cardAction");
    }),
    ...api,
  };
  const controller = new DownloadsController({
    api: fullApi,
    manager: () => manager,
    showToast: (text) => toasts.push(text),
    currentSiteId: () => siteId,
    currentAccent: () => "#0B69D7",
    darkMode: () => true,
    requestConfirmation: (request) => {
      asked.push(request);
      return Promise.resolve(answer);
    },
  });
  return {
    asked,
    answerWith(next: boolean) {
      answer = next;
    },
    controller,
    api: fullApi,
    manager,
    toasts,
    handlers,
    unlistened,
    state: () => controller.getSnapshot(),
    showSite(next: AiSiteId) {
      siteId = next;
    },
  };
}

afterEach(() => {
  vi.useRealTimers();
});

describe("download events", () => {
  it("queues each request once, in arrival order", async () => {
    const h = harness();
    h.controller.start();
    await settle();
    h.handlers.requested?.(request("a"));
    h.handlers.requested?.(request("a"));
    h.handlers.requested?.(request("b"));
    expect(h.state().pending.map((entry) => entry.id)).toEqual(["a", "b"]);
  });

  it("moves every changed item to the top, so two running downloads swap places", async () => {
    const h = harness({ getDownloadItems: vi.fn(() => Promise.resolve([item("a"), item("b")])) });
    h.controller.start();
    await settle();
    h.handlers.changed?.(item("b", { receivedBytes: 10 }));
    expect(h.state().items.map((entry) => [entry.id, entry.receivedBytes])).toEqual([
      ["b", 10],
      ["a", 0],
    ]);
    h.handlers.changed?.(item("a", { receivedBytes: 20 }));
    expect(h.state().items.map((entry) => entry.id)).toEqual(["a", "b"]);
  });

  it("puts the completion card into the site shown now, and toasts a failure with its reason", async () => {
    const h = harness();
    h.controller.start();
    await settle();
    h.showSite("qwen");
    h.handlers.changed?.(item("a", { status: "completed", sourceLabel: "ai-kimi" }));
    expect(h.manager.showDownloadCompleteNotice).toHaveBeenCalledWith("qwen", "a", "a.pdf", "#0B69D7", true);
    h.handlers.changed?.(item("b", { status: "failed", error: null }));
    h.handlers.changed?.(item("c", { status: "failed", error: "连接被重置" }));
    expect(h.toasts).toEqual(["下载失败：b.pdf\n请稍后重试", "下载失败：c.pdf\n连接被重置"]);
  });

  it("a failed completion card is shown as a toast", async () => {
    const h = harness();
    h.manager.showDownloadCompleteNotice.mockRejectedValue("AI WebView 不可用");
    h.controller.start();
    await settle();
    h.handlers.changed?.(item("a", { status: "completed" }));
    await settle();
    expect(h.toasts).toEqual(["AI WebView 不可用"]);
  });

  it("after clean-up, listeners are released and late deliveries ignored, also those registered late", async () => {
    const late = deferred<() => void>();
    const lateUnlisten = vi.fn();
    const h = harness({ listenDownloadRequested: vi.fn(() => late.promise) });
    const stop = h.controller.start();
    await settle();
    stop();
    late.resolve(lateUnlisten);
    await settle();
    expect(lateUnlisten).toHaveBeenCalledOnce();
    expect(h.unlistened).toEqual(["cardAction", "blocked", "changed"]);
    h.handlers.changed?.(item("a"));
    expect(h.state().items).toEqual([]);
  });

  it("tells the user of each file a page tried to save without a click", async () => {
    const h = harness();
    h.controller.start();
    await settle();
    h.handlers.blocked?.({ sourceLabel: "ai-kimi" });
    expect(h.toasts).toEqual(["已阻止网页自动下载"]);
    expect(h.state().pending).toEqual([]);
  });

  it("shows a refused subscription as a toast", async () => {
    const h = harness({ listenDownloadItemChanged: vi.fn(() => Promise.reject("event.listen not allowed")) });
    h.controller.start();
    await settle();
    expect(h.toasts).toEqual(["event.listen not allowed"]);
  });
});

describe("the save dialog's actions", () => {
  it("a confirmed start tops the list, arms the flight in the current site and shows the next request", async () => {
    const h = harness();
    h.controller.queueRequest(request("a"));
    h.controller.queueRequest(request("b"));
    await h.controller.confirmPendingDownload("报告.pdf");
    expect(h.api.startPendingDownload).toHaveBeenCalledWith("a", "报告.pdf");
    expect(h.state().items[0]).toMatchObject({ id: "item-a", fileName: "报告.pdf" });
    expect(h.state().flight).toEqual({ id: "item-a", siteId: "kimi", accent: "#0B69D7" });
    expect(h.state().pending.map((entry) => entry.id)).toEqual(["b"]);
    expect(h.state().starting).toBe(false);
  });

  it("only one start runs at a time and a dismiss waits for it", async () => {
    const start = deferred<DownloadItem>();
    const h = harness({ startPendingDownload: vi.fn(() => start.promise) });
    h.controller.queueRequest(request("a"));
    const first = h.controller.confirmPendingDownload("a.pdf");
    expect(h.state().starting).toBe(true);
    await h.controller.confirmPendingDownload("a.pdf");
    await h.controller.dismissFirstPendingDownload();
    expect(h.api.startPendingDownload).toHaveBeenCalledOnce();
    expect(h.api.dismissPendingDownload).not.toHaveBeenCalled();
    start.resolve(item("item-a"));
    await first;
  });

  it("a failed start still drops the request; a failed dismiss keeps it", async () => {
    const h = harness({
      startPendingDownload: vi.fn(() => Promise.reject("发起下载的 AI 页面已关闭")),
      dismissPendingDownload: vi.fn(() => Promise.reject("下载请求已处理或不存在")),
    });
    h.controller.queueRequest(request("a"));
    await h.controller.confirmPendingDownload("a.pdf");
    expect(h.state().pending).toEqual([]);
    h.controller.queueRequest(request("b"));
    await h.controller.dismissFirstPendingDownload();
    expect(h.state().pending.map((entry) => entry.id)).toEqual(["b"]);
    expect(h.toasts).toEqual(["发起下载的 AI 页面已关闭", "下载请求已处理或不存在"]);
  });
});

describe("dismissing a request", () => {
  it("dismisses every request the same view is waiting with, and no other view's", async () => {
    const h = harness();
    h.controller.queueRequest(request("a", "ai-kimi"));
    h.controller.queueRequest(request("b", "ai-qwen"));
    h.controller.queueRequest(request("c", "ai-kimi"));
    await h.controller.dismissFirstPendingDownload();
    expect(h.api.dismissPendingDownload).toHaveBeenCalledTimes(2);
    expect(h.api.dismissPendingDownload).toHaveBeenNthCalledWith(1, "a");
    expect(h.api.dismissPendingDownload).toHaveBeenNthCalledWith(2, "c");
    expect(h.state().pending.map((entry) => entry.id)).toEqual(["b"]);
  });
});

describe("a download card's actions", () => {
  const card = (change: Partial<DownloadCardAction> = {}): DownloadCardAction => ({
    id: "7-1",
    action: "open",
    fileName: "invoice.pdf",
    sourceLabel: "ai-deepseek",
    openable: true,
    ...change,
  });

  it("asks in the shell first, naming the file and the site, and does nothing when the user says no", async () => {
    const h = harness();
    h.controller.start();
    await settle();
    h.handlers.cardAction?.(card());
    h.handlers.cardAction?.(card({ action: "folder" }));
    await settle();
    expect(h.asked).toHaveLength(2);
    for (const asked of h.asked) {
      expect(asked.guarded).toBe(true);
      expect(asked.context).toContain("DeepSeek");
      expect(asked.message).toContain("“invoice.pdf”");
      expect(asked.message).toContain("DeepSeek");
    }
    expect(h.asked.map((asked) => asked.confirmLabel)).toEqual(["打开文件", "显示文件夹"]);
    expect(h.api.openDownloadFile).not.toHaveBeenCalled();
    expect(h.api.showDownloadInFolder).not.toHaveBeenCalled();
  });

  it("carries out what was confirmed; a page-made launcher is only shown in its folder", async () => {
    const h = harness();
    h.answerWith(true);
    await h.controller.confirmCardAction(card());
    expect(h.api.openDownloadFile).toHaveBeenCalledWith("7-1");
    await h.controller.confirmCardAction(card({ id: "7-2", action: "folder" }));
    expect(h.api.showDownloadInFolder).toHaveBeenCalledWith("7-2");
    await h.controller.confirmCardAction(card({ id: "7-3", fileName: "invoice.sh", openable: false }));
    expect(h.asked[2].title).toBe("此文件不会直接打开");
    expect(h.asked[2].confirmLabel).toBe("显示文件夹");
    expect(h.api.openDownloadFile).toHaveBeenCalledOnce();
    expect(h.api.showDownloadInFolder).toHaveBeenLastCalledWith("7-3");
  });
});

describe("the list's actions", () => {
  it("cancel toasts at once; remove and clear replace the list; open reports success", async () => {
    const h = harness({
      removeDownloadItem: vi.fn(() => Promise.resolve([item("b")])),
      showDownloadInFolder: vi.fn(() => Promise.reject("文件已被移动或删除")),
    });
    await h.controller.cancelDownloadItem("a");
    expect(h.toasts).toEqual(["正在取消下载"]);
    await h.controller.removeDownloadEntry("a");
    expect(h.state().items.map((entry) => entry.id)).toEqual(["b"]);
    expect(await h.controller.openDownloadedFile("b")).toBe(true);
    expect(await h.controller.showDownloadFolder("b")).toBe(false);
    expect(h.toasts.at(-1)).toBe("文件已被移动或删除");
  });
});

describe("the download flight", () => {
  it("plays 40 ms after the views are back, in the site it started in, and clears after 940 ms", async () => {
    vi.useFakeTimers();
    const h = harness();
    h.controller.queueRequest(request("a"));
    await h.controller.confirmPendingDownload("a.pdf");
    const clear = h.controller.armFlightClear();
    let cancelPlay = h.controller.scheduleFlightPlay(true);
    await vi.advanceTimersByTimeAsync(100);
    expect(h.manager.playDownloadFlight).not.toHaveBeenCalled();
    cancelPlay();
    cancelPlay = h.controller.scheduleFlightPlay(false);
    await vi.advanceTimersByTimeAsync(40);
    expect(h.manager.showSite).toHaveBeenCalledWith("kimi");
    expect(h.manager.playDownloadFlight).toHaveBeenCalledWith("kimi", "#0B69D7");
    await vi.advanceTimersByTimeAsync(800);
    expect(h.state().flight).toBeNull();
    clear();
    cancelPlay();
  });

  it("plays nothing when another site is shown by then, or when the views come back too late", async () => {
    vi.useFakeTimers();
    const h = harness();
    h.controller.queueRequest(request("a"));
    await h.controller.confirmPendingDownload("a.pdf");
    h.showSite("qwen");
    h.controller.scheduleFlightPlay(false);
    await vi.advanceTimersByTimeAsync(40);
    expect(h.manager.playDownloadFlight).not.toHaveBeenCalled();

    h.controller.armFlightClear();
    await vi.advanceTimersByTimeAsync(940);
    h.showSite("kimi");
    h.controller.scheduleFlightPlay(false);
    await vi.advanceTimersByTimeAsync(100);
    expect(h.manager.playDownloadFlight).not.toHaveBeenCalled();
  });
});
