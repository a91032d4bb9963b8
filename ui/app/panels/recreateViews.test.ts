import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { NativeError, WEBVIEW_UNAVAILABLE } from "../../native/ipc";
import { FakeHost, installFakeHost } from "../../native/testing/fakeHost";
import { AI_SITES } from "../../sites/aiSites";
import { NativeWebviewAdapter } from "../../webviews/adapters";
import { AiWebviewManager } from "../../webviews/AiWebviewManager";
import { recreateAllAiViews } from "./updateFlow";

const BOUNDS = { x: 4, y: 54, width: 422, height: 742 };
let host: FakeHost;

beforeEach(() => {
  host = installFakeHost(new FakeHost());
});

afterEach(() => {
  vi.unstubAllGlobals();
});

describe("views after a failed update install", () => {
  it("are made anew although the native side closed them, and only those that existed", async () => {
    const manager = new AiWebviewManager(new NativeWebviewAdapter());
    const kimi = AI_SITES.find((site) => site.id === "kimi")!;
    const deepseek = AI_SITES.find((site) => site.id === "deepseek")!;
    await manager.ensureSite(kimi, BOUNDS, null);
    await manager.ensureSite(deepseek, BOUNDS, null);
    await manager.showSite("kimi");
    await manager.hideAll();
    // The install closed every view before it failed.
    const gone = () => Promise.reject(new NativeError("AI WebView 不可用", WEBVIEW_UNAVAILABLE));
    host.answerCommand("close_ai_webview", gone);
    host.answerCommand("get_ai_webview_url", gone);
    host.invocations.length = 0;

    await recreateAllAiViews(
      manager,
      AI_SITES.map((site) => site.id),
    );

    const created = host.invocations
      .filter((call) => call.cmd === "create_ai_webview")
      .map((call) => (call.args.request as { label: string; url: string }).label);
    expect(created.sort()).toEqual(["ai-deepseek", "ai-kimi"]);
    host.answerCommand("close_ai_webview", () => null);
    await manager.showSite("kimi");
    expect(host.commandsCalled("show_ai_webview")).toBe(1);
  });

  it("still report any other failure to close a view, whatever its text", async () => {
    const failures = [
      "窗口句柄无效",
      new NativeError("窗口句柄无效", "main_window_unavailable"),
      // Only the kind tells a view that is gone: the same text alone is another failure.
      "AI WebView 不可用",
      new NativeError("AI WebView 不可用"),
    ];
    for (const failure of failures) {
      const manager = new AiWebviewManager(new NativeWebviewAdapter());
      await manager.ensureSite(AI_SITES[0], BOUNDS, null);
      host.answerCommand("close_ai_webview", () => Promise.reject(failure));
      await expect(recreateAllAiViews(manager, [AI_SITES[0].id])).rejects.toBe(failure);
    }
  });
});
