import { describe, expect, it } from "vitest";
import type { AppConfig, NativeApi, ProxyStatus } from "../native/nativeApi";
import { fallbackAppConfig } from "../native/nativeApi";
import { createProxyActions } from "./proxyActions";
import { ProxyStore } from "./proxyState";

const ok = (port: number): ProxyStatus => ({ running: true, proxyAvailable: true, proxyPort: port, currentNode: null });

describe("the proxy's state", () => {
  it("an address given from outside counts as the one in use, so a restart on it is noticed", () => {
    const store = new ProxyStore(null);
    let config: AppConfig = fallbackAppConfig();
    const actions = createProxyActions({
      api: {} as NativeApi,
      proxyStatus: () => store.status,
      setProxyStatus: (status) => store.change({ status }),
      setRefreshingNodes: (refreshingNodes) => store.change({ refreshingNodes }),
      guard: store.refreshGuard,
      lastProxyUrl: store.lastUrl,
      setProxyUrl: (url) => store.change({ url }),
      updateConfig: (change) => (config = change(config)),
      replaceConfig: (loaded) => (config = loaded),
      currentSite: () => ({
        id: "chatgpt",
        label: "ChatGPT",
        shortLabel: "ChatGPT",
        iconSource: "",
        url: "",
        route: "proxy",
      }),
      rebuild: async () => {},
      showToast: () => {},
    });
    store.replaceUrl("http://127.0.0.1:7890");
    expect(actions.applyProxyStatus(ok(7890))).toEqual({ restartedExistingProxy: true });
    expect(actions.applyProxyStatus(ok(7891))).toEqual({ restartedExistingProxy: false });
    expect(store.getSnapshot()).toMatchObject({ status: "ok", url: "http://127.0.0.1:7891" });
  });
});
