import { afterEach, describe, expect, it, vi } from "vitest";
import { errorText, fallbackAppConfig, isNativeHost, nativeApi, type NativeApi, type UiPreferences } from "./nativeApi";
import { installFakeHost, settle } from "./testing/fakeHost";

afterEach(() => {
  vi.unstubAllGlobals();
});

describe("errorText", () => {
  const cases: Array<[string, unknown, string]> = [
    ["a command's error text", "节点不存在", "节点不存在"],
    ["an error object", new Error("连接被拒绝"), "连接被拒绝"],
    ["an error object with an empty message", new Error(""), ""],
    ["an object with a numeric message", { message: 42 }, "42"],
    ["an object with a text message", { message: "无法写入文件" }, "无法写入文件"],
    ["null", null, "原生操作失败"],
    ["undefined", undefined, "原生操作失败"],
    ["a number", 7, "原生操作失败"],
    ["an object without a message", { code: 3 }, "原生操作失败"],
  ];
  it.each(cases)("of %s", (_name, reason, expected) => {
    expect(errorText(reason)).toBe(expected);
  });
});

describe("isNativeHost", () => {
  it("is decided afresh at every call", () => {
    expect(isNativeHost()).toBe(false);
    installFakeHost();
    expect(isNativeHost()).toBe(true);
    vi.unstubAllGlobals();
    expect(isNativeHost()).toBe(false);
  });
});

describe("outside the native host", () => {
  it("loads a fresh copy of the fallback settings each time", async () => {
    const first = await nativeApi.loadAppConfig();
    first.aiOrder.reverse();
    first.window.width = 1;
    const second = await nativeApi.loadAppConfig();
    expect(second).toEqual(fallbackAppConfig());
    expect(second.aiOrder).toEqual(["deepseek", "doubao", "qwen", "kimi", "chatgpt", "gemini", "grok"]);
    expect(second.window).toEqual({
      width: 430,
      height: 800,
      x: null,
      y: null,
      monitorName: null,
      edge: "right",
      edgeHidden: false,
      pinned: false,
    });
    expect(second).toMatchObject({
      firstRunCompleted: true,
      nodes: [],
      mihomoRoute: null,
      currentSite: "deepseek",
      usageEvents: [],
      opacity: 0.86,
      autostart: true,
      darkMode: false,
    });
  });

  it("toggles always-on-top to the given state, false when none is given", async () => {
    expect(await nativeApi.toggleAlwaysOnTop()).toBe(false);
    expect(await nativeApi.toggleAlwaysOnTop(true)).toBe(true);
    expect(await nativeApi.toggleAlwaysOnTop(false)).toBe(false);
  });

  it("saves preferences by laying exactly the given members over the fallback settings", async () => {
    const saved = await nativeApi.saveUiPreferences({
      currentSite: "kimi",
      aiOrder: ["kimi", "deepseek", "doubao", "qwen", "chatgpt", "gemini", "grok"],
      opacity: 0.7,
      darkMode: true,
    });
    expect(saved).toEqual({
      ...fallbackAppConfig(),
      currentSite: "kimi",
      aiOrder: ["kimi", "deepseek", "doubao", "qwen", "chatgpt", "gemini", "grok"],
      opacity: 0.7,
      darkMode: true,
    });
  });

  it("queues a confirmed download under the chosen file name", async () => {
    const before = Date.now();
    const item = await nativeApi.startPendingDownload("1700000000000-3", "报告.pdf");
    expect(item).toMatchObject({
      id: "1700000000000-3",
      fileName: "报告.pdf",
      path: "报告.pdf",
      sourceLabel: "ai-webview",
      status: "queued",
      receivedBytes: 0,
    });
    expect(item.createdAt).toBeGreaterThanOrEqual(before);
    expect(item.createdAt).toBeLessThanOrEqual(Date.now());
  });

  it("reports connectivity tests as unavailable", async () => {
    expect(await nativeApi.testAiConnectivity("grok")).toEqual({
      siteId: "grok",
      reachable: false,
      message: "连通性测试不可用",
    });
  });

  const fallbacks: Array<[string, (api: NativeApi) => Promise<unknown>, unknown]> = [
    [
      "refreshSubscription",
      (api) => api.refreshSubscription("https://example.test/sub"),
      { running: false, proxyAvailable: false },
    ],
    [
      "refreshDefaultSubscription",
      (api) => api.refreshDefaultSubscription(),
      { running: false, proxyAvailable: false },
    ],
    [
      "refreshManagedSubscription",
      (api) => api.refreshManagedSubscription(),
      { running: false, proxyAvailable: false },
    ],
    ["retryMihomo", (api) => api.retryMihomo(), { running: false, proxyAvailable: false }],
    ["testNodesAndSelectFastest", (api) => api.testNodesAndSelectFastest(), { running: false, proxyAvailable: false }],
    [
      "selectNode",
      (api) => api.selectNode("香港 01"),
      { running: false, proxyAvailable: false, currentNode: "香港 01" },
    ],
    ["toggleWindowMaximized", (api) => api.toggleWindowMaximized(), false],
    ["checkAppUpdate", (api) => api.checkAppUpdate(), { available: false, currentVersion: "dev" }],
    ["getCachedAppUpdate", (api) => api.getCachedAppUpdate(), { downloaded: false }],
    ["downloadAppUpdate", (api) => api.downloadAppUpdate(), { downloaded: false }],
    ["getDownloadItems", (api) => api.getDownloadItems(), []],
    ["removeDownloadItem", (api) => api.removeDownloadItem("1-0"), []],
    ["clearFinishedDownloads", (api) => api.clearFinishedDownloads(), []],
    ["markFirstRunComplete", (api) => api.markFirstRunComplete(), fallbackAppConfig()],
    ["recordUsageEvent", (api) => api.recordUsageEvent("qwen", "2025-01-01T00:00:00.000Z"), undefined],
    ["minimizeWindow", (api) => api.minimizeWindow(), undefined],
    ["saveStartupFrame", (api) => api.saveStartupFrame("<main></main>"), undefined],
    ["startWindowResize", (api) => api.startWindowResize("SouthEast"), undefined],
    ["quitApp", (api) => api.quitApp(), undefined],
  ];
  it.each(fallbacks)("%s completes with its fallback", async (_name, call, expected) => {
    expect(await call(nativeApi)).toEqual(expected);
  });

  it("gives listeners that never call their handler and unlisten harmlessly", async () => {
    const handler = vi.fn();
    const unlisteners = await Promise.all([
      nativeApi.listenWindowMaximized(handler),
      nativeApi.listenWindowMinimized(handler),
      nativeApi.listenDownloadItemChanged(handler),
      nativeApi.listenExitConfirmation(handler),
    ]);
    unlisteners.forEach((unlisten) => unlisten());
    await settle();
    expect(handler).not.toHaveBeenCalled();
  });
});

describe("inside the native host", () => {
  const sent: Array<[string, (api: NativeApi) => Promise<unknown>, string, Record<string, unknown>]> = [
    ["toggleAlwaysOnTop()", (api) => api.toggleAlwaysOnTop(), "toggle_always_on_top", { enabled: null }],
    ["toggleAlwaysOnTop(false)", (api) => api.toggleAlwaysOnTop(false), "toggle_always_on_top", { enabled: false }],
    ["loadAppConfig()", (api) => api.loadAppConfig(), "load_app_config", {}],
    ["getDesktopAbilities()", (api) => api.getDesktopAbilities(), "get_desktop_abilities", {}],
    [
      "recordUsageEvent",
      (api) => api.recordUsageEvent("kimi", "2025-03-01T08:00:00.000Z"),
      "record_usage_event",
      { siteId: "kimi", at: "2025-03-01T08:00:00.000Z" },
    ],
    ["selectNode", (api) => api.selectNode("日本 02"), "select_node", { nodeName: "日本 02" }],
    [
      "saveStartupFrame",
      (api) => api.saveStartupFrame("<main></main>"),
      "save_startup_frame",
      { html: "<main></main>" },
    ],
    [
      "refreshSubscription",
      (api) => api.refreshSubscription("https://example.test/s"),
      "refresh_subscription",
      { url: "https://example.test/s" },
    ],
    ["testAiConnectivity", (api) => api.testAiConnectivity("gemini"), "test_ai_connectivity", { siteId: "gemini" }],
    ["edgeHide", (api) => api.edgeHide("left"), "edge_hide", { side: "left" }],
    ["setAutostart", (api) => api.setAutostart(false), "set_autostart", { enabled: false }],
    [
      "registerShortcut",
      (api) => api.registerShortcut("Ctrl+Shift+Space"),
      "register_shortcut",
      { shortcut: "Ctrl+Shift+Space" },
    ],
    [
      "startPendingDownload",
      (api) => api.startPendingDownload("5-1", "a.zip"),
      "start_pending_download",
      { id: "5-1", fileName: "a.zip" },
    ],
    ["dismissPendingDownload", (api) => api.dismissPendingDownload("5-2"), "dismiss_pending_download", { id: "5-2" }],
    ["showDownloadInFolder", (api) => api.showDownloadInFolder("5-3"), "show_download_in_folder", { id: "5-3" }],
    ["closeAllAiWebviews", (api) => api.closeAllAiWebviews(), "close_all_ai_webviews", {}],
    ["installCachedAppUpdate", (api) => api.installCachedAppUpdate(), "install_cached_app_update", {}],
  ];
  it.each(sent)("%s sends exactly its arguments", async (_name, call, cmd, args) => {
    const host = installFakeHost();
    await call(nativeApi);
    expect(host.invocations).toEqual([{ cmd, args }]);
  });

  it("sends a copy of the preferences, not the caller's object", async () => {
    const host = installFakeHost();
    const preferences: UiPreferences = {
      currentSite: "doubao",
      aiOrder: ["deepseek", "doubao", "qwen", "kimi", "chatgpt", "gemini", "grok"],
      opacity: 0.9,
      darkMode: false,
    };
    await nativeApi.saveUiPreferences(preferences);
    const [{ cmd, args }] = host.invocations;
    expect(cmd).toBe("save_ui_preferences");
    expect(args).toEqual(preferences);
    expect(args).not.toBe(preferences);
  });

  it("completes with the command's value and fails with its error text unchanged", async () => {
    const host = installFakeHost();
    host.answerCommand("toggle_window_maximized", () => true);
    host.answerCommand("select_node", () => Promise.reject("节点不存在"));
    expect(await nativeApi.toggleWindowMaximized()).toBe(true);
    const failure = await nativeApi.selectNode("无").catch((reason: unknown) => reason);
    expect(failure).toBe("节点不存在");
    expect(errorText(failure)).toBe("节点不存在");
  });

  it("runs the window's own drag operations", async () => {
    const host = installFakeHost();
    await nativeApi.startWindowDrag();
    await nativeApi.startWindowResize("SouthWest");
    expect(host.windowCalls).toEqual([
      { op: "startDragging" },
      { op: "startResizeDragging", args: { direction: "SouthWest" } },
    ]);
    expect(host.invocations).toEqual([]);
  });

  it("hands payload listeners the payload and the others the whole event", async () => {
    const host = installFakeHost();
    const items = vi.fn();
    const exits = vi.fn();
    const stopItems = await nativeApi.listenDownloadItemChanged(items);
    await nativeApi.listenExitConfirmation(exits);
    host.emit("download-item-changed", { id: "1-0", status: "completed" });
    host.emit("request-exit-confirmation", null);
    expect(items).toHaveBeenCalledWith({ id: "1-0", status: "completed" });
    expect(exits).toHaveBeenCalledWith({ event: "request-exit-confirmation", payload: null });

    stopItems();
    host.emit("download-item-changed", { id: "1-0", status: "failed" });
    expect(items).toHaveBeenCalledTimes(1);
  });
});
