import { describe, expect, it, vi } from "vitest";
import { fallbackAppConfig, type AppConfig, type NativeApi, type ProxyStatus } from "../../native/nativeApi";
import { deferred } from "../../native/testing/fakeHost";
import type { AiSiteEntry } from "../../sites/aiSites";
import { bringUpProxy, createProxyActions } from "../proxyActions";
import { proxyStatusLabel, type ProxyStatusValue } from "../../model/proxyStatus";
import { NodeActions } from "./nodeActions";

type ProxyApi = Pick<
  NativeApi,
  | "refreshManagedSubscription"
  | "refreshDefaultSubscription"
  | "refreshSubscription"
  | "retryMihomo"
  | "selectNode"
  | "testNodesAndSelectFastest"
  | "testAiConnectivity"
  | "markFirstRunComplete"
  | "loadAppConfig"
>;

function site(id: AiSiteEntry["id"], label: string, route: AiSiteEntry["route"]): AiSiteEntry {
  return { id, label, shortLabel: label, iconSource: "", url: `https://${id}.example/`, route };
}

const CHATGPT = site("chatgpt", "ChatGPT", "proxy");
const DEEPSEEK = site("deepseek", "DeepSeek", "direct");

function ok(port = 7890, currentNode: string | null = "香港 01"): ProxyStatus {
  return { running: true, proxyAvailable: true, proxyPort: port, controllerPort: 9090, currentNode, message: null };
}

function rejecting(text: string) {
  return vi.fn(() => Promise.reject(text));
}

/** The App's proxy actions and the nodes panel's actions over one fake native side, as the App wires them. */
function harness(api: Partial<ProxyApi> = {}, options: { site?: AiSiteEntry } = {}) {
  const toasts: string[] = [];
  const lasting: string[] = [];
  const statuses: ProxyStatusValue[] = [];
  const refreshing: boolean[] = [];
  let status: ProxyStatusValue = "connecting";
  let proxyUrl: string | null = null;
  let config: AppConfig | null = fallbackAppConfig();
  const shown = options.site ?? CHATGPT;
  const manager = { rebuild: vi.fn((_siteId: string, _keepUrl: boolean) => Promise.resolve()) };
  const fullApi: ProxyApi = {
    refreshManagedSubscription: vi.fn(() => Promise.resolve(ok())),
    refreshDefaultSubscription: vi.fn(() => Promise.resolve(ok())),
    refreshSubscription: vi.fn(() => Promise.resolve(ok())),
    retryMihomo: vi.fn(() => Promise.resolve(ok())),
    selectNode: vi.fn((name: string) => Promise.resolve(ok(7890, name))),
    testNodesAndSelectFastest: vi.fn(() => Promise.resolve(ok(7890, "日本 02"))),
    testAiConnectivity: vi.fn(() => Promise.resolve({ siteId: "chatgpt", reachable: true, message: "ChatGPT 可访问" })),
    markFirstRunComplete: vi.fn(() => Promise.resolve({ ...fallbackAppConfig(), firstRunCompleted: true })),
    loadAppConfig: vi.fn(() => Promise.resolve({ ...fallbackAppConfig(), subscriptionUrl: "https://sub.example/a" })),
    ...api,
  };
  const setStatus = (next: ProxyStatusValue) => {
    status = next;
    statuses.push(next);
  };
  const actions = createProxyActions({
    api: fullApi as NativeApi,
    proxyStatus: () => status,
    setProxyStatus: setStatus,
    setProxyReason: () => {},
    setRefreshingNodes: (flag) => refreshing.push(flag),
    guard: { current: false },
    lastProxyUrl: { current: null },
    setProxyUrl: (url) => {
      proxyUrl = url;
    },
    updateConfig: (change) => {
      config = config ? change(config) : config;
    },
    replaceConfig: (loaded) => {
      config = loaded;
    },
    currentSite: () => shown,
    rebuild: (siteId, keepUrl) => manager.rebuild(siteId, keepUrl),
    showToast: (text) => toasts.push(text),
  });
  const nodes = new NodeActions({
    api: fullApi,
    applyProxyStatus: (next) => actions.applyProxyStatus(next),
    setProxyStatus: setStatus,
    updateConfig: (change) => {
      config = change(config);
    },
    currentSite: () => shown,
    rebuild: (siteId, keepUrl) => manager.rebuild(siteId, keepUrl),
    showToast: (text, options) => {
      toasts.push(text);
      if (options?.untilReplaced) {
        lasting.push(text);
      }
    },
  });
  return {
    lasting,
    actions,
    nodes,
    api: fullApi,
    manager,
    toasts,
    statuses,
    refreshing,
    get status() {
      return status;
    },
    get proxyUrl() {
      return proxyUrl;
    },
    get config() {
      return config;
    },
    bringUp(loaded: AppConfig, cancelled: () => boolean) {
      setStatus("connecting");
      return bringUpProxy(actions, loaded, cancelled);
    },
    refreshFromButton(url: string | null) {
      return actions.refreshManagedProxy(undefined, url, true);
    },
  };
}

const never = () => false;

describe("proxyStatusLabel", () => {
  it.each([
    ["ok", 0, "未配置"],
    ["connecting", 0, "未配置"],
    ["error", 3, "代理不可用"],
    ["connecting", 3, "连接中"],
    ["ok", 3, "运行中"],
  ] as const)("%s with %d nodes", (status, count, label) => {
    expect(proxyStatusLabel(status, count)).toBe(label);
  });
});

describe("applyProxyStatus", () => {
  it("derives the local address, keeps it when a status has no port, and reports a restart on the same port", () => {
    const h = harness();
    expect(h.actions.applyProxyStatus(ok(7890))).toEqual({ restartedExistingProxy: false });
    expect(h.proxyUrl).toBe("http://127.0.0.1:7890");
    expect(h.actions.applyProxyStatus({ running: false, proxyAvailable: false })).toEqual({
      restartedExistingProxy: false,
    });
    expect(h.proxyUrl).toBe("http://127.0.0.1:7890");
    expect(h.status).toBe("error");
    expect(h.actions.applyProxyStatus(ok(7890))).toEqual({ restartedExistingProxy: true });
    expect(h.actions.applyProxyStatus({ ...ok(7890), proxyAvailable: false })).toEqual({
      restartedExistingProxy: false,
    });
    expect(h.config?.currentNode).toBe("香港 01");
  });
});

describe("start-up bring-up", () => {
  it("first start with the bootstrap reachable: no message, status ok, the local address set", async () => {
    const h = harness();
    await h.bringUp({ ...fallbackAppConfig(), firstRunCompleted: false }, never);
    expect(h.api.markFirstRunComplete).toHaveBeenCalledOnce();
    expect(h.api.refreshDefaultSubscription).not.toHaveBeenCalled();
    expect(h.toasts).toEqual([]);
    expect(h.status).toBe("ok");
    expect(h.proxyUrl).toBe("http://127.0.0.1:7890");
    expect(h.refreshing).toEqual([true, false]);
  });

  it("first start falls back to the default subscription, and reports the bootstrap's error when both fail", async () => {
    const fallback = harness({ refreshManagedSubscription: rejecting("引导配置：连接被拒绝") });
    await fallback.bringUp({ ...fallbackAppConfig(), firstRunCompleted: false }, never);
    expect(fallback.toasts).toEqual(["已使用默认订阅"]);

    const failing = harness({
      refreshManagedSubscription: rejecting("引导配置：连接被拒绝"),
      refreshDefaultSubscription: rejecting("订阅：超时"),
    });
    await failing.bringUp({ ...fallbackAppConfig(), firstRunCompleted: false, nodes: [] }, never);
    expect(failing.toasts).toEqual(["引导配置：连接被拒绝"]);
    expect(failing.status).toBe("error");
  });

  it("first run wins over saved nodes", async () => {
    const h = harness();
    const node = { name: "A", nodeType: "ss", server: "a.example", port: 1, raw: {} };
    await h.bringUp({ ...fallbackAppConfig(), firstRunCompleted: false, nodes: [node] }, never);
    expect(h.api.retryMihomo).not.toHaveBeenCalled();
    expect(h.api.markFirstRunComplete).toHaveBeenCalledOnce();
  });

  it("saved nodes and a working core: ok, and the quiet refresh shows nothing whether it works or fails", async () => {
    const node = { name: "A", nodeType: "ss", server: "a.example", port: 1, raw: {} };
    const saved = { ...fallbackAppConfig(), nodes: [node], subscriptionUrl: "https://sub.example/a" };
    for (const refresh of [vi.fn(() => Promise.resolve(ok())), rejecting("订阅：超时")]) {
      const h = harness({ refreshManagedSubscription: refresh });
      await h.bringUp(saved, never);
      expect(h.status).toBe("ok");
      expect(h.toasts).toEqual([]);
      expect(h.api.refreshSubscription).not.toHaveBeenCalled();
    }
  });

  it("a cancelled start changes nothing after the cancellation and shows nothing", async () => {
    const answer = deferred<ProxyStatus>();
    const h = harness({ refreshManagedSubscription: vi.fn(() => answer.promise) });
    let cancelled = false;
    const running = h.bringUp(fallbackAppConfig(), () => cancelled);
    cancelled = true;
    answer.reject("引导配置：连接被拒绝");
    await running;
    expect(h.toasts).toEqual([]);
    expect(h.status).toBe("connecting");
    expect(h.refreshing).toEqual([true, false]);
  });
});

describe("refreshManagedProxy", () => {
  it("keeps a working connection when the update fails", async () => {
    const h = harness({ refreshManagedSubscription: rejecting("引导配置：连接被拒绝") });
    h.actions.applyProxyStatus(ok());
    await h.refreshFromButton("https://sub.example/a");
    expect(h.toasts).toEqual(["代理节点暂时无法更新，已保留当前连接，请稍后重试"]);
    expect(h.status).toBe("ok");
    expect(h.api.refreshSubscription).not.toHaveBeenCalled();
  });

  it("without a working proxy falls back to the stored address and announces it", async () => {
    const h = harness({ refreshManagedSubscription: rejecting("引导配置：连接被拒绝") });
    await h.refreshFromButton("https://sub.example/mine");
    expect(h.api.refreshSubscription).toHaveBeenCalledWith("https://sub.example/mine");
    expect(h.toasts).toEqual(["代理节点已更新"]);
    expect(h.config?.subscriptionUrl).toBe("https://sub.example/mine");
  });

  it("without a stored address reports the error", async () => {
    const h = harness({ refreshManagedSubscription: rejecting("引导配置：连接被拒绝") });
    await h.refreshFromButton(null);
    expect(h.statuses.at(-1)).toBe("error");
    expect(h.toasts).toEqual(["引导配置：连接被拒绝"]);
  });

  it("does nothing while another refresh holds the guard", async () => {
    const answer = deferred<ProxyStatus>();
    const h = harness({ refreshManagedSubscription: vi.fn(() => answer.promise) });
    const first = h.refreshFromButton(null);
    await h.refreshFromButton(null);
    expect(h.api.refreshManagedSubscription).toHaveBeenCalledOnce();
    answer.resolve(ok());
    await first;
    expect(h.toasts).toEqual(["代理节点已更新"]);
  });

  it("a core that ended on its own is announced, and so is its restart by itself", () => {
    const h = harness();
    h.actions.takeInStatusChange({
      running: false,
      proxyAvailable: false,
      message: "代理核心已意外退出，正在自动重新启动",
    });
    h.actions.takeInStatusChange(ok(7890));
    expect(h.toasts).toEqual(["代理核心已意外退出，正在自动重新启动", "代理核心已自动重新启动"]);
    expect(h.statuses.slice(-2)).toEqual(["error", "ok"]);
  });

  it("an unavailable proxy shows the native message even unannounced", async () => {
    const h = harness({
      refreshManagedSubscription: vi.fn(() =>
        Promise.resolve({ running: true, proxyAvailable: false, message: "所有节点超时" }),
      ),
    });
    await h.actions.refreshManagedProxy(never, null);
    expect(h.toasts).toEqual(["所有节点超时"]);
  });

  it("a working refresh's notice of renamed or skipped nodes follows the announcement, and a quiet one keeps it", async () => {
    const notice = "有 1 个节点与其他节点或代理核心保留的名称重名，已在名称后加序号区分：第 3 个节点“HK”改名为“HK (2)”";
    const refresh = vi.fn(() => Promise.resolve({ ...ok(), message: notice }));
    const announced = harness({ refreshManagedSubscription: refresh });
    await announced.refreshFromButton(null);
    expect(announced.toasts).toEqual([`代理节点已更新。${notice}`]);

    const first = harness({ refreshManagedSubscription: refresh });
    await first.bringUp(fallbackAppConfig(), never);
    expect(first.toasts).toEqual([notice]);

    const node = { name: "A", nodeType: "ss", server: "a.example", port: 1, raw: {} };
    const quiet = harness({ refreshManagedSubscription: refresh });
    await quiet.bringUp({ ...fallbackAppConfig(), firstRunCompleted: true, nodes: [node] }, never);
    expect(quiet.toasts).toEqual([]);
  });

  it("rebuilds the shown view after a restart on the same port only when that site is proxied", async () => {
    const proxied = harness();
    proxied.actions.applyProxyStatus(ok(7890));
    await proxied.refreshFromButton(null);
    expect(proxied.manager.rebuild).toHaveBeenCalledWith("chatgpt", true);

    const direct = harness({}, { site: DEEPSEEK });
    direct.actions.applyProxyStatus(ok(7890));
    await direct.refreshFromButton(null);
    expect(direct.manager.rebuild).not.toHaveBeenCalled();

    const moved = harness();
    moved.actions.applyProxyStatus(ok(7890));
    vi.mocked(moved.api.refreshManagedSubscription).mockResolvedValue(ok(7891));
    await moved.refreshFromButton(null);
    expect(moved.manager.rebuild).not.toHaveBeenCalled();
  });
});

describe("node choice and tests", () => {
  it("choosing a node selects it, stores it and rebuilds the shown proxied view", async () => {
    const h = harness();
    await h.nodes.chooseNode("美国 03");
    expect(h.api.selectNode).toHaveBeenCalledWith("美国 03");
    expect(h.config?.currentNode).toBe("美国 03");
    expect(h.manager.rebuild).toHaveBeenCalledWith("chatgpt", true);
    expect(h.toasts).toEqual([]);
  });

  it("a failing node turns the status to error with the native text", async () => {
    const h = harness({ selectNode: rejecting("节点不存在") });
    await h.nodes.chooseNode("坏节点");
    expect(h.statuses).toEqual(["connecting", "error"]);
    expect(h.toasts).toEqual(["节点不存在"]);
  });

  it("the speed test names the fastest node", async () => {
    const h = harness();
    await h.nodes.selectFastestNode();
    expect(h.toasts).toEqual(["正在测速并选择最快节点", "已切换到 日本 02"]);
    // The test can outlast any toast's time: its first text stays until the outcome replaces it.
    expect(h.lasting).toEqual(["正在测速并选择最快节点"]);
    expect(h.config?.currentNode).toBe("日本 02");
  });

  it("a node chosen during the speed test is selected again and kept", async () => {
    const test = deferred<ProxyStatus>();
    const h = harness({ testNodesAndSelectFastest: vi.fn(() => test.promise) });
    const testing = h.nodes.selectFastestNode();
    await h.nodes.chooseNode("B");
    test.resolve(ok(7890, "A"));
    await testing;
    expect(vi.mocked(h.api.selectNode).mock.calls).toEqual([["B"], ["B"]]);
    expect(h.toasts.at(-1)).toBe("测速完成，已保留 B");
    expect(h.config?.currentNode).toBe("B");
  });

  it("the speed test reports the native refusal", async () => {
    const h = harness({ testNodesAndSelectFastest: rejecting("没有可用节点") });
    await h.nodes.selectFastestNode();
    expect(h.toasts).toEqual(["正在测速并选择最快节点", "没有可用节点"]);
    expect(h.status).toBe("error");
  });

  it("the reach test names the shown site and leaves the status alone", async () => {
    const h = harness({}, { site: DEEPSEEK });
    await h.nodes.testCurrentSiteConnectivity();
    expect(h.api.testAiConnectivity).toHaveBeenCalledWith("deepseek");
    expect(h.toasts).toEqual(["正在测试 DeepSeek 连通性", "ChatGPT 可访问"]);
    expect(h.statuses).toEqual([]);
  });
});
