// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, describe, expect, it } from "vitest";
import type { NativeApi, ProxyStatus } from "../native/nativeApi";
import { AI_SITES } from "../sites/aiSites";
import { proxyNotice } from "../model/proxyStatus";
import { useProxy, type ProxyOptions } from "./proxyState";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const ok = (port: number): ProxyStatus => ({ running: true, proxyAvailable: true, proxyPort: port, currentNode: null });

type Proxy = ReturnType<typeof useProxy>;

let root: Root | null = null;

afterEach(() => {
  act(() => root?.unmount());
  root = null;
});

/** Renders the hook as the shell does, with no address given yet; answers what it last rendered and a way to
 * give an address, as the embedder does. */
function renderProxy() {
  const rendered: { current: Proxy | null } = { current: null };
  const api = { listenProxyStatusChanged: () => Promise.resolve(() => {}) } as unknown as NativeApi;
  const chatgpt = AI_SITES.find((site) => site.id === "chatgpt");
  if (!chatgpt) {
    throw new Error("no ChatGPT row");
  }
  const options = (givenUrl: string | null): ProxyOptions => ({
    api,
    givenUrl,
    updateConfig: () => {},
    replaceConfig: () => {},
    currentSite: () => chatgpt,
    rebuild: async () => {},
    showToast: () => {},
    showError: (error) => {
      throw error;
    },
  });
  function Probe({ givenUrl }: { givenUrl: string | null }) {
    rendered.current = useProxy(options(givenUrl));
    return null;
  }
  root = createRoot(document.createElement("div"));
  const give = (givenUrl: string | null) => act(() => root?.render(<Probe givenUrl={givenUrl} />));
  give(null);
  return { rendered, give };
}

describe("the proxy's state", () => {
  it("an address given from outside counts as the one in use, so a restart on it is noticed", () => {
    const { rendered, give } = renderProxy();
    give("http://127.0.0.1:7890");
    const proxy = () => rendered.current as Proxy;
    expect(proxy().url).toBe("http://127.0.0.1:7890");
    let restarts: { restartedExistingProxy: boolean }[] = [];
    act(() => {
      restarts = [proxy().actions.applyProxyStatus(ok(7890)), proxy().actions.applyProxyStatus(ok(7891))];
    });
    expect(restarts).toEqual([{ restartedExistingProxy: true }, { restartedExistingProxy: false }]);
    expect(proxy()).toMatchObject({ status: "ok", url: "http://127.0.0.1:7891" });
  });

  it("keeps the core's reason and cause while the proxy is down, and drops both once it works or is tried again", () => {
    const { rendered } = renderProxy();
    const proxy = () => rendered.current as Proxy;
    const missing = "找不到代理核心程序：Pellora 所在的文件夹中缺少 mihomo（/opt/pellora/mihomo）";
    const down = { running: false, proxyAvailable: false, message: missing, failure: "coreMissing" } as const;
    act(() => void proxy().actions.applyProxyStatus(down));
    expect(proxy()).toMatchObject({ status: "error", message: missing, failure: "coreMissing" });
    act(() => void proxy().actions.applyProxyStatus(ok(7890)));
    expect(proxy()).toMatchObject({ status: "ok", message: null, failure: null });
    act(() => void proxy().actions.applyProxyStatus(down));
    act(() => proxy().store.setStatus("connecting"));
    expect(proxy()).toMatchObject({ message: null, failure: null });
  });
});

describe("the notice of an unavailable proxy", () => {
  // Each cause offers only the step that helps it: nothing for a missing core (no screen mends it) or for a core
  // that is being started again by itself.
  it.each([
    ["the core's reason first", "代理核心多次意外退出", "coreGaveUp", 10, "代理核心多次意外退出", "openNodes"],
    ["a missing core", "找不到代理核心程序", "coreMissing", 10, "找不到代理核心程序", null],
    [
      "a refused configuration",
      "代理核心没有接受当前的代理配置",
      "configRefused",
      10,
      "代理核心没有接受当前的代理配置",
      "refreshNodes",
    ],
    [
      "a core starting again",
      "代理核心已意外退出，正在自动重新启动",
      "coreEnded",
      10,
      "代理核心已意外退出，正在自动重新启动",
      null,
    ],
    ["stored nodes without a reason", null, null, 10, "代理暂不可用，请更新代理节点或稍后重试", "openNodes"],
    ["no nodes stored", null, null, 0, "尚未获取代理节点，当前 AI 可能无法访问", "openNodes"],
  ] as const)("%s", (_name, message, failure, nodes, text, action) => {
    expect(proxyNotice(message, failure, nodes)).toEqual({ text, action });
  });
});
