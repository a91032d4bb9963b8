import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { deferred, FakeHost, installFakeHost, settle } from "../native/testing/fakeHost";
import { AI_SITES } from "../sites/aiSites";
import type { AiSiteEntry } from "../sites/aiSites";
import { NativeWebviewAdapter, NoopWebviewAdapter } from "./adapters";
import { AiWebviewManager, LOAD_TIMEOUT_MS } from "./AiWebviewManager";

const site = (id: string): AiSiteEntry => AI_SITES.find((entry) => entry.id === id)!;
const A = { x: 4, y: 54, width: 422, height: 742 };
const B = { x: 76, y: 54, width: 350, height: 742 };
const C = { x: 10, y: 60, width: 300, height: 500 };

let host: FakeHost;

beforeEach(() => {
  host = installFakeHost(new FakeHost());
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

// eslint-disable-next-line @typescript-eslint/no-explicit-any
type Args = Record<string, any>;

function viewCommands() {
  return host.invocations
    .filter((call) => call.cmd !== "set_ai_webview_color_scheme" && call.cmd !== "list_ai_webviews")
    .map((call) => {
      const args = call.args as Args;
      return [call.cmd, args.label ?? args.request?.label ?? args.nextLabel];
    });
}

function calls(cmd: string): Args[] {
  return host.invocations.filter((call) => call.cmd === cmd).map((call) => call.args as Args);
}

function loadState(label: string, phase: string) {
  host.emit("ai-webview-load-state", { label, phase, url: "https://example.test/" });
}

async function managerWithShown(...ids: string[]) {
  const manager = new AiWebviewManager(new NativeWebviewAdapter());
  for (const id of ids) {
    await manager.ensureSite(site(id), A, null);
  }
  await manager.showSite(ids[0] as never);
  host.invocations.length = 0;
  return manager;
}

describe("layout", () => {
  it("applies the first bounds and then only the latest of those given meanwhile", async () => {
    const manager = await managerWithShown("chatgpt");
    const first = deferred<unknown>();
    host.answerCommand("layout_ai_webview", () => first.promise);
    const flush = manager.layout(B);
    await settle();
    const second = manager.layout(C);
    const third = manager.layout({ x: 20, y: 70, width: 280, height: 400 });
    expect(second).toBe(flush);
    expect(third).toBe(flush);
    host.answerCommand("layout_ai_webview", () => null);
    first.resolve(null);
    await flush;
    expect(calls("layout_ai_webview")).toEqual([
      { label: "ai-chatgpt", ...B },
      { label: "ai-chatgpt", x: 20, y: 70, width: 280, height: 400 },
    ]);
  });

  it("normalises bounds, halves upwards", async () => {
    const manager = await managerWithShown("chatgpt");
    await manager.layout({ x: 2.5, y: -2.5, width: 0.2, height: 99.5 });
    expect(calls("layout_ai_webview")).toEqual([{ label: "ai-chatgpt", x: 3, y: -2, width: 1, height: 100 }]);
  });

  it("gives a site ensured after a layout the layout's bounds", async () => {
    const manager = new AiWebviewManager(new NativeWebviewAdapter());
    await manager.layout(B);
    await manager.ensureSite(site("grok"), A, null);
    expect(calls("create_ai_webview")[0].request).toMatchObject({ label: "ai-grok", ...B });
  });
});

describe("creation", () => {
  it("builds the request from the site, the proxy of its route and the colour scheme", async () => {
    const manager = new AiWebviewManager(new NativeWebviewAdapter());
    await manager.ensureSite(site("chatgpt"), A, "http://127.0.0.1:7890");
    await manager.ensureSite(site("kimi"), A, "http://127.0.0.1:7890");
    const [chatgpt, kimi] = calls("create_ai_webview").map((args) => args.request);
    expect(chatgpt).toEqual({
      label: "ai-chatgpt",
      url: site("chatgpt").url,
      ...A,
      proxyUrl: "http://127.0.0.1:7890",
      transparent: true,
      dragDropEnabled: false,
      colorScheme: "auto",
    });
    expect(kimi).not.toHaveProperty("proxyUrl");
    expect(kimi.url).toBe(site("kimi").url);
  });

  it("creates a site parked after hideAll and hides it", async () => {
    const manager = new AiWebviewManager(new NativeWebviewAdapter());
    await manager.hideAll();
    await manager.ensureSite(site("deepseek"), A, null);
    expect(calls("create_ai_webview")[0].request).toMatchObject({ x: -10000, y: -10000, width: 1, height: 1 });
    expect(viewCommands()).toEqual([
      ["create_ai_webview", "ai-deepseek"],
      ["hide_ai_webview", "ai-deepseek"],
    ]);
  });

  it("recreates a proxied view on a new proxy at the page it showed, else at its start page", async () => {
    const manager = new AiWebviewManager(new NativeWebviewAdapter());
    await manager.ensureSite(site("gemini"), A, "http://127.0.0.1:7000");
    host.answerCommand("get_ai_webview_url", () => "https://gemini.google.com/app/abc");
    await manager.ensureSite(site("gemini"), A, "http://127.0.0.1:7001");
    host.answerCommand("get_ai_webview_url", () => "about:blank");
    await manager.ensureSite(site("gemini"), A, "http://127.0.0.1:7002");
    host.answerCommand("get_ai_webview_url", () => Promise.reject("AI WebView 不可用"));
    await manager.ensureSite(site("gemini"), A, "http://127.0.0.1:7003");
    const requests = calls("create_ai_webview").map((args) => args.request);
    expect(requests.map((request) => [request.url, request.proxyUrl])).toEqual([
      [site("gemini").url, "http://127.0.0.1:7000"],
      ["https://gemini.google.com/app/abc", "http://127.0.0.1:7001"],
      [site("gemini").url, "http://127.0.0.1:7002"],
      [site("gemini").url, "http://127.0.0.1:7003"],
    ]);
    expect(host.commandsCalled("close_ai_webview")).toBe(3);
  });

  it("ignores the proxy for a direct site", async () => {
    const manager = new AiWebviewManager(new NativeWebviewAdapter());
    await manager.ensureSite(site("deepseek"), A, "http://127.0.0.1:7000");
    await manager.ensureSite(site("deepseek"), A, "http://127.0.0.1:7001");
    expect(host.commandsCalled("create_ai_webview")).toBe(1);
    expect(host.commandsCalled("close_ai_webview")).toBe(0);
  });

  it("keeps a failed creation's error for every later command of its view", async () => {
    host.answerCommand("create_ai_webview", () => Promise.reject("创建 AI WebView 失败：无效地址"));
    const manager = new AiWebviewManager(new NativeWebviewAdapter());
    await expect(manager.ensureSite(site("qwen"), A, null)).rejects.toBe("创建 AI WebView 失败：无效地址");
    host.answerCommand("create_ai_webview", () => null);
    await expect(manager.showSite("qwen")).rejects.toBe("创建 AI WebView 失败：无效地址");
  });
});

describe("showing", () => {
  it("switches between two shown views with one command", async () => {
    const manager = await managerWithShown("deepseek", "kimi");
    await manager.showSite("kimi");
    expect(viewCommands()).toEqual([["switch_ai_webview", "ai-kimi"]]);
    expect(calls("switch_ai_webview")[0]).toEqual({ previousLabel: "ai-deepseek", nextLabel: "ai-kimi", ...A });
  });

  it("shows and lays out a view after hideAll, also one last hidden by a switch", async () => {
    const manager = await managerWithShown("deepseek", "kimi");
    await manager.showSite("kimi");
    await manager.hideAll();
    host.invocations.length = 0;
    await manager.showSite("deepseek");
    expect(viewCommands()).toEqual([
      ["show_ai_webview", "ai-deepseek"],
      ["layout_ai_webview", "ai-deepseek"],
    ]);
  });

  it("restores the active site when the one-call switch fails", async () => {
    const manager = await managerWithShown("chatgpt", "grok");
    host.answerCommand("switch_ai_webview", () => Promise.reject("AI WebView 不可用"));
    await expect(manager.showSite("grok")).rejects.toBe("AI WebView 不可用");
    host.answerCommand("switch_ai_webview", () => null);
    host.invocations.length = 0;
    await manager.layout(B);
    expect(viewCommands()).toEqual([["layout_ai_webview", "ai-chatgpt"]]);
  });
});

describe("commands given side by side", () => {
  const visibility = () =>
    viewCommands().filter(([cmd]) => ["show_ai_webview", "hide_ai_webview", "switch_ai_webview"].includes(cmd));

  it("reach the host one after another per view, so a show never overtakes an earlier hide", async () => {
    const manager = await managerWithShown("deepseek", "kimi");
    const hide = deferred<unknown>();
    host.answerCommand("hide_ai_webview", () => hide.promise);
    const hiding = manager.hideAll();
    await settle();
    const switching = manager.showSite("kimi");
    await settle();
    expect(visibility()).toEqual([["hide_ai_webview", "ai-deepseek"]]);
    host.answerCommand("hide_ai_webview", () => null);
    hide.resolve(null);
    await Promise.all([hiding, switching]);
    expect(visibility().at(-1)).toEqual(["show_ai_webview", "ai-kimi"]);
  });

  it("keep a site shown that is shown again while its hide is under way, and later layouts reach it", async () => {
    const manager = await managerWithShown("chatgpt");
    const hide = deferred<unknown>();
    host.answerCommand("hide_ai_webview", () => hide.promise);
    const hiding = manager.hideAll();
    await settle();
    const showing = manager.showSite("chatgpt");
    await settle();
    host.answerCommand("hide_ai_webview", () => null);
    hide.resolve(null);
    await Promise.all([hiding, showing]);
    expect(visibility().at(-1)).toEqual(["show_ai_webview", "ai-chatgpt"]);
    host.invocations.length = 0;
    await manager.layout(B);
    expect(viewCommands()).toEqual([["layout_ai_webview", "ai-chatgpt"]]);
  });

  it("bring a layout given while a switch is under way to the view switched to", async () => {
    const manager = await managerWithShown("deepseek", "kimi");
    const switched = deferred<unknown>();
    host.answerCommand("switch_ai_webview", () => switched.promise);
    const switching = manager.showSite("kimi");
    await settle();
    const layingOut = manager.layout(B);
    await settle();
    host.answerCommand("switch_ai_webview", () => null);
    switched.resolve(null);
    await Promise.all([switching, layingOut]);
    expect(calls("switch_ai_webview").at(-1)).toMatchObject({ nextLabel: "ai-kimi", ...A });
    expect(calls("layout_ai_webview").at(-1)).toEqual({ label: "ai-kimi", ...B });
  });

  it("hide the view switched to when every view was hidden while the switch was under way", async () => {
    // Kimi's view comes first, so the hiding reaches it while the switch still has it parked.
    const manager = await managerWithShown("kimi", "deepseek");
    await manager.showSite("deepseek");
    const switched = deferred<unknown>();
    host.answerCommand("switch_ai_webview", () => switched.promise);
    const switching = manager.showSite("kimi");
    await settle();
    const hiding = manager.hideAll();
    await settle();
    host.answerCommand("switch_ai_webview", () => null);
    switched.resolve(null);
    await Promise.all([switching, hiding]);
    const kimi = visibility().filter(([, label]) => label === "ai-kimi");
    expect(kimi.at(-1)).toEqual(["hide_ai_webview", "ai-kimi"]);
  });

  it("never wait for each other when two switches between the same views cross", async () => {
    const adapter = new NativeWebviewAdapter();
    const manager = new AiWebviewManager(adapter);
    await manager.ensureSite(site("deepseek"), A, null);
    await manager.ensureSite(site("kimi"), A, null);
    await Promise.all([
      adapter.switchVisible("ai-deepseek", "ai-kimi", A),
      adapter.switchVisible("ai-kimi", "ai-deepseek", A),
    ]);
    expect(calls("switch_ai_webview").map((args) => args.nextLabel)).toEqual(["ai-kimi", "ai-deepseek"]);
  });
});

describe("zoom", () => {
  const cases: Array<[string, number, number | null]> = [
    ["deepseek", 300, 0.78],
    ["deepseek", 150, 0.5],
    ["deepseek", 500, null],
    ["kimi", 400, 0.77],
    ["qwen", 400, 0.76],
    ["chatgpt", 300, null],
  ];
  it.each(cases)("a %s view %i wide", async (id, width, expected) => {
    const manager = new AiWebviewManager(new NativeWebviewAdapter());
    await manager.ensureSite(site(id), { x: 0, y: 50, width, height: 400 }, null);
    const zooms = calls("set_ai_webview_zoom");
    expect(zooms).toEqual(expected === null ? [] : [{ label: `ai-${id}`, scaleFactor: expected }]);
  });
});

describe("colour scheme", () => {
  it("sends schemes one at a time in order and creates later views with the latest", async () => {
    const first = deferred<unknown>();
    host.answerCommand("set_ai_webview_color_scheme", () => first.promise);
    const manager = new AiWebviewManager(new NativeWebviewAdapter());
    const dark = manager.setDarkMode(true);
    const light = manager.setDarkMode(false);
    const ensured = manager.ensureSite(site("grok"), A, null);
    await settle();
    expect(calls("set_ai_webview_color_scheme")).toEqual([{ colorScheme: "dark" }]);
    expect(host.commandsCalled("create_ai_webview")).toBe(0);
    host.answerCommand("set_ai_webview_color_scheme", () => null);
    first.resolve(null);
    await Promise.all([dark, light, ensured]);
    expect(calls("set_ai_webview_color_scheme")).toEqual([{ colorScheme: "dark" }, { colorScheme: "light" }]);
    expect(calls("create_ai_webview")[0].request.colorScheme).toBe("light");
  });
});

describe("load tracking", () => {
  it("waits for a site's first finished load, or answers false after the time-out", async () => {
    vi.useFakeTimers();
    const manager = new AiWebviewManager(new NativeWebviewAdapter());
    await vi.advanceTimersByTimeAsync(0);
    expect(manager.hasSiteLoaded("kimi")).toBe(false);
    const kimi = manager.waitForSiteReady("kimi");
    const grok = manager.waitForSiteReady("grok");
    loadState("auth-ai-kimi", "finished");
    loadState("ai-", "finished");
    loadState("ai-kimi", "started");
    loadState("ai-kimi", "finished");
    await expect(kimi).resolves.toBe(true);
    expect(manager.hasSiteLoaded("kimi")).toBe(true);
    await expect(manager.waitForSiteReady("kimi")).resolves.toBe(true);
    await vi.advanceTimersByTimeAsync(LOAD_TIMEOUT_MS);
    await expect(grok).resolves.toBe(false);
  });

  it("finishes a refresh on the reloaded page's load, not on the load already under way", async () => {
    vi.useFakeTimers();
    const manager = new AiWebviewManager(new NativeWebviewAdapter());
    await manager.ensureSite(site("deepseek"), A, null);
    loadState("ai-deepseek", "started");
    let done = false;
    const refresh = manager.refresh("deepseek").then(() => (done = true));
    await vi.advanceTimersByTimeAsync(0);
    expect(host.commandsCalled("reload_ai_webview")).toBe(1);
    loadState("ai-deepseek", "finished");
    await vi.advanceTimersByTimeAsync(0);
    expect(done).toBe(false);
    loadState("ai-deepseek", "started");
    await vi.advanceTimersByTimeAsync(2000);
    loadState("ai-deepseek", "finished");
    await refresh;
    expect(done).toBe(true);

    const silent = manager.refresh("deepseek").then(() => "ended");
    await vi.advanceTimersByTimeAsync(LOAD_TIMEOUT_MS - 1);
    let settled = false;
    void silent.then(() => (settled = true));
    await vi.advanceTimersByTimeAsync(0);
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    await expect(silent).resolves.toBe("ended");
  });

  it("takes over the views an earlier page of the window made, as loaded or not", async () => {
    host.answerCommand("list_ai_webviews", () => [
      { label: "ai-doubao", loaded: true },
      { label: "ai-chatgpt", loaded: false },
    ]);
    const manager = new AiWebviewManager(new NativeWebviewAdapter());
    await manager.knowLoadStates();
    expect(manager.hasSiteLoaded("doubao")).toBe(true);
    expect(manager.hasSiteLoaded("chatgpt")).toBe(false);
    await manager.ensureSite(site("doubao"), A, null);
    expect(viewCommands()).toEqual([["create_ai_webview", "ai-doubao"]]);
  });

  it("leaves the load events once disposed, also when disposed before the listener is registered", async () => {
    for (const disposeBeforeRegistered of [false, true]) {
      const manager = new AiWebviewManager(new NativeWebviewAdapter());
      if (!disposeBeforeRegistered) {
        await manager.knowLoadStates();
      }
      manager.dispose();
      await manager.knowLoadStates();
      loadState("ai-kimi", "finished");
      expect(host.listenerCount("ai-webview-load-state")).toBe(0);
      expect(manager.hasSiteLoaded("kimi")).toBe(false);
    }
  });

  it("counts every site as loaded when the listener cannot be registered", async () => {
    host.refuseListening("ai-webview-load-state");
    const manager = new AiWebviewManager(new NativeWebviewAdapter());
    await manager.ensureSite(site("kimi"), A, null);
    expect(manager.hasSiteLoaded("kimi")).toBe(true);
    await expect(manager.waitForSiteReady("kimi")).resolves.toBe(true);
  });
});

describe("site chains", () => {
  it("runs a site's operations in call order, a failure not stopping the next", async () => {
    const manager = new AiWebviewManager(new NativeWebviewAdapter());
    await manager.ensureSite(site("doubao"), A, null);
    const reload = deferred<unknown>();
    host.answerCommand("reload_ai_webview", () => reload.promise);
    host.answerCommand("get_ai_webview_url", () => "https://www.doubao.com/chat/42");
    const refresh = manager.refresh("doubao");
    const rebuild = manager.rebuild("doubao");
    await settle();
    expect(host.commandsCalled("close_ai_webview")).toBe(0);
    reload.reject("AI WebView 不可用");
    await expect(refresh).rejects.toBe("AI WebView 不可用");
    await rebuild;
    expect(calls("create_ai_webview").map((args) => args.request.url)).toEqual([
      site("doubao").url,
      "https://www.doubao.com/chat/42",
    ]);
  });
});

describe("outside the host", () => {
  it("completes every operation without sending anything", async () => {
    vi.unstubAllGlobals();
    const manager = new AiWebviewManager(new NoopWebviewAdapter());
    await manager.ensureSite(site("kimi"), A, null);
    await manager.showSite("kimi");
    await manager.layout(B);
    await manager.refresh("kimi");
    await manager.rebuild("kimi", false);
    await manager.setDarkMode(true);
    await manager.hideAll();
    expect(manager.hasSiteLoaded("kimi")).toBe(true);
    expect(host.invocations).toEqual([]);
  });
});
