// The nodes panel's actions: choosing a node, the speed test that picks the fastest, and the reach test
// of the shown site. Node choices and speed tests are not serialised here: the native side lets the newest
// request win, and the speed test repeats a choice made while it ran so that UI and core agree.

import { errorText, type AiSiteId, type AppConfig, type NativeApi, type ProxyStatus } from "../../native/nativeApi";

import type { NodePanelActions } from "../../model/panelActions";
import type { ProxyStatusValue } from "../../model/proxyStatus";
import type { ToastOptions } from "../toasts";

/** What the proxy actions need to know of the site shown at the moment they look. */
export interface ProxySite {
  id: AiSiteId;
  label: string;
  route: "direct" | "proxy";
}

export function withCurrentNode(config: AppConfig | null, node: string): AppConfig | null {
  return config ? { ...config, currentNode: node } : config;
}

export interface NodeActionsContext {
  api: Pick<NativeApi, "selectNode" | "testNodesAndSelectFastest" | "testAiConnectivity">;
  /** The App's one way of taking in a proxy status (state, local address, current node). */
  applyProxyStatus(status: ProxyStatus): unknown;
  setProxyStatus(status: ProxyStatusValue): void;
  updateConfig(change: (config: AppConfig | null) => AppConfig | null): void;
  currentSite(): ProxySite;
  rebuild(siteId: AiSiteId, keepUrl: boolean): Promise<unknown>;
  showToast(text: string, options?: ToastOptions): void;
}

export class NodeActions implements NodePanelActions {
  private nodeSelectionCounter = 0;
  private lastRequestedNode = "";

  constructor(private readonly context: NodeActionsContext) {}

  private async rebuildShownProxySite(): Promise<void> {
    const site = this.context.currentSite();
    if (site.route === "proxy") {
      await this.context.rebuild(site.id, true);
    }
  }

  async chooseNode(name: string): Promise<void> {
    this.nodeSelectionCounter += 1;
    this.lastRequestedNode = name;
    this.context.setProxyStatus("connecting");
    try {
      const status = await this.context.api.selectNode(name);
      this.context.applyProxyStatus(status);
      const node = status.currentNode || name;
      this.context.updateConfig((config) => withCurrentNode(config, node));
      await this.rebuildShownProxySite();
    } catch (error) {
      this.context.setProxyStatus("error");
      this.context.showToast(errorText(error));
    }
  }

  async selectFastestNode(): Promise<void> {
    const before = this.nodeSelectionCounter;
    this.context.setProxyStatus("connecting");
    // The test takes as long as the slowest node; its outcome replaces this text.
    this.context.showToast("正在测速并选择最快节点", { untilReplaced: true });
    try {
      const tested = await this.context.api.testNodesAndSelectFastest();
      if (this.nodeSelectionCounter !== before) {
        // The user picked a node while the test ran; that choice wins over the fastest one.
        const requested = this.lastRequestedNode;
        const status = await this.context.api.selectNode(requested);
        const node = status.currentNode || requested;
        this.context.applyProxyStatus(status);
        this.context.updateConfig((config) => withCurrentNode(config, node));
        await this.rebuildShownProxySite();
        this.context.showToast(`测速完成，已保留 ${node}`);
        return;
      }
      this.context.applyProxyStatus(tested);
      const node = tested.currentNode;
      if (node) {
        this.context.updateConfig((config) => withCurrentNode(config, node));
      }
      await this.rebuildShownProxySite();
      this.context.showToast(node ? `已切换到 ${node}` : "测速完成");
    } catch (error) {
      this.context.setProxyStatus("error");
      this.context.showToast(errorText(error));
    }
  }

  async testCurrentSiteConnectivity(): Promise<void> {
    const site = this.context.currentSite();
    this.context.showToast(`正在测试 ${site.label} 连通性`, { untilReplaced: true });
    try {
      const result = await this.context.api.testAiConnectivity(site.id);
      this.context.showToast(result.message);
    } catch (error) {
      this.context.showToast(errorText(error));
    }
  }
}
