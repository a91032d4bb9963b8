import { afterEach, describe, expect, it, vi } from "vitest";
import type { AiSiteId, UpdateCheckResult, UpdateProgress } from "../../native/nativeApi";
import { deferred, settle } from "../../native/testing/fakeHost";
import { recreateAllAiViews, UpdateFlow, type UpdateApi, type UpdateConfirmation } from "./updateFlow";
import { updateActionLabel, updateStatusText } from "../../model/updateState";

const newer: UpdateCheckResult = {
  available: true,
  currentVersion: "0.2.0",
  version: "0.3.0",
  notes: "修复下载",
  date: "2025-06-01 8:05:09.12 +08:00:00",
};
const latest: UpdateCheckResult = { available: false, currentVersion: "0.2.0", version: null, notes: null, date: null };

function harness(api: Partial<UpdateApi> = {}, answer = true) {
  const toasts: string[] = [];
  const confirmations: UpdateConfirmation[] = [];
  let progressHandler: ((progress: UpdateProgress) => void) | undefined;
  const recreateAiViews = vi.fn(() => Promise.resolve());
  const fullApi: UpdateApi = {
    checkAppUpdate: vi.fn(() => Promise.resolve(latest)),
    getCachedAppUpdate: vi.fn(() => Promise.resolve({ downloaded: false })),
    downloadAppUpdate: vi.fn(() => Promise.resolve({ downloaded: true, version: "0.3.0" })),
    installCachedAppUpdate: vi.fn(() => Promise.resolve()),
    listenAppUpdateProgress: vi.fn(async (handler) => {
      progressHandler = handler;
      return () => {
        progressHandler = undefined;
      };
    }),
    ...api,
  };
  const flow = new UpdateFlow({
    api: fullApi,
    showToast: (text) => toasts.push(text),
    requestConfirmation: async (request) => {
      confirmations.push(request);
      return answer;
    },
    recreateAiViews,
  });
  return {
    flow,
    api: fullApi,
    toasts,
    confirmations,
    recreateAiViews,
    emit: (progress: UpdateProgress) => progressHandler?.(progress),
    tile: () => [updateStatusText(flow.getSnapshot()), updateActionLabel(flow.getSnapshot())],
  };
}

afterEach(() => {
  vi.useRealTimers();
});

describe("start-up of the update flow", () => {
  it("checks silently 6 s after the settings load, without a toast and without showing a check", async () => {
    vi.useFakeTimers();
    const answer = deferred<UpdateCheckResult>();
    const h = harness({ checkAppUpdate: vi.fn(() => answer.promise) });
    const stop = h.flow.start();
    const disarm = h.flow.armSilentCheck();
    await vi.advanceTimersByTimeAsync(5999);
    expect(h.api.checkAppUpdate).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(h.api.checkAppUpdate).toHaveBeenCalledOnce();
    expect(h.flow.getSnapshot().phase).toBe("idle");
    answer.resolve(latest);
    await vi.advanceTimersByTimeAsync(0);
    expect(h.tile()).toEqual(["当前已是最新版本 0.2.0", "检查更新"]);
    expect(h.toasts).toEqual([]);
    disarm();
    stop();
  });

  it("the silent check fails quietly, is cancelled by clean-up, and never overlaps a user check", async () => {
    vi.useFakeTimers();
    const quiet = harness({ checkAppUpdate: vi.fn(() => Promise.reject("网络错误")) });
    quiet.flow.armSilentCheck();
    await vi.advanceTimersByTimeAsync(6000);
    expect(quiet.toasts).toEqual([]);
    expect(quiet.flow.getSnapshot().phase).toBe("idle");

    const cancelled = harness();
    cancelled.flow.armSilentCheck()();
    await vi.advanceTimersByTimeAsync(6000);
    expect(cancelled.api.checkAppUpdate).not.toHaveBeenCalled();

    const user = deferred<UpdateCheckResult>();
    const overlap = harness({ checkAppUpdate: vi.fn(() => user.promise) });
    overlap.flow.armSilentCheck();
    const asked = overlap.flow.handleUpdateAction();
    await vi.advanceTimersByTimeAsync(6000);
    expect(overlap.api.checkAppUpdate).toHaveBeenCalledOnce();
    user.resolve(newer);
    await asked;
  });

  it("a cached newer package found at start offers the install; progress events move the tile", async () => {
    const h = harness({ getCachedAppUpdate: vi.fn(() => Promise.resolve({ downloaded: true, version: "0.3.0" })) });
    h.flow.start();
    await settle();
    expect(h.tile()).toEqual(["0.3.0 已下载并通过校验", "安装并重启"]);
    h.emit({ phase: "downloading", downloaded: 45, total: 100, percent: 45 });
    expect(h.tile()).toEqual(["正在下载 45%", "下载中 45%"]);
  });

  it("a refused progress listener is shown; a failed cache query is not", async () => {
    const h = harness({
      listenAppUpdateProgress: vi.fn(() => Promise.reject("event.listen not allowed")),
      getCachedAppUpdate: vi.fn(() => Promise.reject("读取失败")),
    });
    h.flow.start();
    await settle();
    expect(h.toasts).toEqual(["event.listen not allowed"]);
  });
});

describe("the tile's button", () => {
  it("checks, downloads, then installs after a confirmation", async () => {
    const h = harness({ checkAppUpdate: vi.fn(() => Promise.resolve(newer)) });
    await h.flow.handleUpdateAction();
    expect(h.tile()).toEqual(["可更新到 0.3.0", "下载更新"]);
    await h.flow.handleUpdateAction();
    expect(h.tile()).toEqual(["0.3.0 已下载并通过校验", "安装并重启"]);
    await h.flow.handleUpdateAction();
    expect(h.confirmations).toEqual([
      {
        context: "软件更新",
        title: "安装 0.3.0？",
        message: "安装前会关闭当前 AI 网页并停止本地代理，随后启动安装程序并重新打开 Pellora。",
        confirmLabel: "停止并安装",
        tone: "update",
      },
    ]);
    expect(h.api.installCachedAppUpdate).toHaveBeenCalledOnce();
    expect(h.toasts).toEqual(["发现新版本 0.3.0", "更新已下载，可以安装", "更新安装已启动"]);
  });

  it("a declined install changes nothing", async () => {
    const h = harness(
      { getCachedAppUpdate: vi.fn(() => Promise.resolve({ downloaded: true, version: "0.3.0" })) },
      false,
    );
    h.flow.start();
    await settle();
    const before = h.flow.getSnapshot();
    await h.flow.handleUpdateAction();
    expect(h.api.installCachedAppUpdate).not.toHaveBeenCalled();
    expect(h.flow.getSnapshot()).toBe(before);
  });

  it("a failed download returns to the download offer with the native text", async () => {
    const h = harness({
      checkAppUpdate: vi.fn(() => Promise.resolve(newer)),
      downloadAppUpdate: vi.fn(() => Promise.reject("当前已经是最新版本")),
    });
    await h.flow.runUpdateCheck();
    await h.flow.handleUpdateAction();
    expect(h.tile()).toEqual(["可更新到 0.3.0", "下载更新"]);
    expect(h.toasts.at(-1)).toBe("当前已经是最新版本");
  });
});

describe("a failed install", () => {
  async function installing(api: Partial<UpdateApi>) {
    const h = harness({
      getCachedAppUpdate: vi.fn(() => Promise.resolve({ downloaded: true, version: "0.3.0" })),
      ...api,
    });
    h.flow.start();
    await settle();
    return h;
  }

  it("after the pages were closed, recreates the AI views and follows the cache", async () => {
    const h: Awaited<ReturnType<typeof installing>> = await installing({
      installCachedAppUpdate: vi.fn(async () => {
        h.emit({ phase: "preparing", downloaded: 9, total: 9, percent: 100 });
        throw "无法启动安装程序";
      }),
    });
    await h.flow.handleUpdateAction();
    expect(h.recreateAiViews).toHaveBeenCalledOnce();
    expect(h.tile()).toEqual(["0.3.0 已下载并通过校验", "安装并重启"]);
    expect(h.toasts).toEqual(["无法启动安装程序"]);
  });

  it("before any page was closed, leaves the views alone", async () => {
    const h = await installing({ installCachedAppUpdate: vi.fn(() => Promise.reject("该更新已被撤回，请重新检查")) });
    await h.flow.handleUpdateAction();
    expect(h.recreateAiViews).not.toHaveBeenCalled();
    expect(h.flow.getSnapshot().phase).toBe("downloaded");
    expect(h.toasts).toEqual(["该更新已被撤回，请重新检查"]);
  });

  it("a cleared cache returns to idle; a failed cache query to the install offer", async () => {
    const cleared = await installing({
      installCachedAppUpdate: vi.fn(() => Promise.reject("线上更新已变化，请重新下载")),
    });
    vi.mocked(cleared.api.getCachedAppUpdate).mockResolvedValue({ downloaded: false });
    await cleared.flow.handleUpdateAction();
    expect(cleared.tile()).toEqual(["当前版本可手动检查更新", "检查更新"]);

    const unknown = await installing({ installCachedAppUpdate: vi.fn(() => Promise.reject("更新缓存校验失败")) });
    vi.mocked(unknown.api.getCachedAppUpdate).mockRejectedValue("读取失败");
    await unknown.flow.handleUpdateAction();
    expect(unknown.flow.getSnapshot().phase).toBe("downloaded");
  });
});

describe("recreateAllAiViews", () => {
  it("rebuilds every site at its address and reports the first failure after trying all", async () => {
    const rebuilt: AiSiteId[] = [];
    const manager = {
      rebuild: vi.fn(async (siteId: AiSiteId) => {
        rebuilt.push(siteId);
        if (siteId === "kimi") {
          throw "AI WebView 不可用";
        }
      }),
    };
    await expect(recreateAllAiViews(manager, ["deepseek", "kimi", "chatgpt"])).rejects.toBe("AI WebView 不可用");
    expect(rebuilt).toEqual(["deepseek", "kimi", "chatgpt"]);
    expect(manager.rebuild).toHaveBeenCalledWith("deepseek", true);
  });
});
