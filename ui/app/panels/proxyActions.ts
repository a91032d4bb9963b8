// The web UI's side of the local proxy: bring-up at start, refreshes, node choice, speed and reach tests.
// Everything runs on the page's one thread; the order of awaits below is what keeps UI and core in step.

import { errorText, type AiSiteId, type AppConfig, type NativeApi, type ProxyStatus } from "../../native/nativeApi";
import { NodeActions, withCurrentNode, type ProxySite, type ProxyStatusValue } from "./nodeActions";

export { proxyStatusLabel, type ProxySite, type ProxyStatusValue } from "./nodeActions";

export interface ProxyViewManager {
  rebuild(siteId: AiSiteId, keepUrl?: boolean): Promise<unknown>;
}

export type ProxyApi = Pick<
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

export interface ProxyActionsHost {
  api: ProxyApi;
  manager(): ProxyViewManager;
  showToast(text: string): void;
  currentSite(): ProxySite;
  /** Publishes the status, the refresh flag and the local proxy address to the rendered UI. */
  onStatus(status: ProxyStatusValue): void;
  onRefreshing(refreshing: boolean): void;
  onProxyUrl(proxyUrl: string | null): void;
  /** Changes the App's copy of the settings; the change gets the latest copy. */
  updateConfig(change: (config: AppConfig | null) => AppConfig | null): void;
}

export type Cancelled = () => boolean;
const NEVER_CANCELLED: Cancelled = () => false;

export interface ApplyResult {
  restartedExistingProxy: boolean;
}

export class ProxyActions {
  private status: ProxyStatusValue = "connecting";
  private guard = false;
  private readonly nodes: NodeActions;
  private proxyUrl: string | null;
  private lastProxyUrl: string | null;

  constructor(
    private readonly host: ProxyActionsHost,
    initialProxyUrl: string | null = null,
  ) {
    this.proxyUrl = initialProxyUrl;
    this.lastProxyUrl = initialProxyUrl;
    this.nodes = new NodeActions({
      api: host.api,
      applyProxyStatus: (status) => this.applyProxyStatus(status),
      setProxyStatus: (status) => this.setStatus(status),
      updateConfig: (change) => host.updateConfig(change),
      currentSite: () => host.currentSite(),
      rebuild: (siteId, keepUrl) => host.manager().rebuild(siteId, keepUrl),
      showToast: (text) => host.showToast(text),
    });
  }

  get currentStatus(): ProxyStatusValue {
    return this.status;
  }

  get currentProxyUrl(): string | null {
    return this.proxyUrl;
  }

  /** A new proxy address given from outside replaces both the shown and the last applied one. */
  setInitialProxyUrl(proxyUrl: string | null): void {
    this.proxyUrl = proxyUrl;
    this.lastProxyUrl = proxyUrl;
    this.host.onProxyUrl(proxyUrl);
  }

  private setStatus(status: ProxyStatusValue): void {
    this.status = status;
    this.host.onStatus(status);
  }

  private beginRefresh(): boolean {
    if (this.guard) {
      return false;
    }
    this.guard = true;
    this.host.onRefreshing(true);
    return true;
  }

  private endRefresh(): void {
    this.guard = false;
    this.host.onRefreshing(false);
  }

  applyProxyStatus(status: ProxyStatus): ApplyResult {
    this.setStatus(status.proxyAvailable ? "ok" : "error");
    let restarted = false;
    if (status.proxyPort) {
      const address = `http://127.0.0.1:${status.proxyPort}`;
      restarted = status.proxyAvailable && address === this.lastProxyUrl;
      this.lastProxyUrl = address;
      this.proxyUrl = address;
      this.host.onProxyUrl(address);
    }
    const node = status.currentNode;
    if (node) {
      this.host.updateConfig((config) => withCurrentNode(config, node));
    }
    return { restartedExistingProxy: restarted };
  }

  /** The core came back on the same port: the page reconnects only through a fresh view. */
  async rebuildAfterProxyRestart(result: ApplyResult): Promise<void> {
    const site = this.host.currentSite();
    if (result.restartedExistingProxy && site.route === "proxy") {
      await this.host.manager().rebuild(site.id, true);
    }
  }

  private async applyRefreshResult(status: ProxyStatus, cancelled: Cancelled, successText?: string): Promise<void> {
    if (cancelled()) {
      return;
    }
    const applied = this.applyProxyStatus(status);
    const loaded = await this.host.api.loadAppConfig();
    if (cancelled()) {
      return;
    }
    this.host.updateConfig(() => loaded);
    await this.rebuildAfterProxyRestart(applied);
    if (successText && status.proxyAvailable) {
      this.host.showToast(successText);
    } else if (!status.proxyAvailable) {
      this.host.showToast(status.message || "代理暂不可用");
    }
  }

  async completeFirstRun(cancelled: Cancelled): Promise<void> {
    try {
      const reply = await this.host.api.markFirstRunComplete();
      if (!cancelled()) {
        this.host.updateConfig((config) =>
          config ? { ...config, firstRunCompleted: reply.firstRunCompleted } : reply,
        );
      }
    } catch (error) {
      if (!cancelled()) {
        this.host.showToast(errorText(error));
      }
    }
    if (cancelled() || !this.beginRefresh()) {
      return;
    }
    try {
      this.setStatus("connecting");
      try {
        await this.applyRefreshResult(await this.host.api.refreshManagedSubscription(), cancelled);
        return;
      } catch (managedError) {
        if (cancelled()) {
          return;
        }
        try {
          const status = await this.host.api.refreshDefaultSubscription();
          await this.applyRefreshResult(status, cancelled, "已使用默认订阅");
        } catch {
          if (cancelled()) {
            return;
          }
          this.setStatus("error");
          this.host.showToast(errorText(managedError));
        }
      }
    } finally {
      this.endRefresh();
    }
  }

  async resumeSavedProxy(cancelled: Cancelled, subscriptionUrl: string | null | undefined): Promise<void> {
    let working = false;
    try {
      const status = await this.host.api.retryMihomo();
      if (cancelled()) {
        return;
      }
      if (status.proxyAvailable) {
        this.applyProxyStatus(status);
        working = true;
      }
    } catch {
      // A saved core that will not start is not news: the refresh below decides what the user sees.
    }
    if (!cancelled()) {
      await this.refreshManagedProxy(cancelled, subscriptionUrl, false, working);
    }
  }

  async refreshManagedProxy(
    cancelled: Cancelled,
    subscriptionUrl: string | null | undefined,
    announce = false,
    quiet = false,
  ): Promise<void> {
    if (!this.beginRefresh()) {
      return;
    }
    try {
      const keep = quiet || this.status === "ok";
      if (!keep) {
        this.setStatus("connecting");
      }
      try {
        const status = await this.host.api.refreshManagedSubscription();
        if (cancelled()) {
          return;
        }
        const applied = this.applyProxyStatus(status);
        const loaded = await this.host.api.loadAppConfig();
        if (cancelled()) {
          return;
        }
        this.host.updateConfig(() => loaded);
        await this.rebuildAfterProxyRestart(applied);
        if (announce || !status.proxyAvailable) {
          this.host.showToast(status.proxyAvailable ? "代理节点已更新" : status.message || "代理暂不可用");
        }
      } catch (error) {
        if (cancelled() || quiet) {
          return;
        }
        if (keep) {
          this.host.showToast("代理节点暂时无法更新，已保留当前连接，请稍后重试");
        } else if (subscriptionUrl) {
          await this.refreshStoredSubscription(subscriptionUrl, cancelled, announce);
        } else {
          this.setStatus("error");
          this.host.showToast(errorText(error));
        }
      }
    } finally {
      this.endRefresh();
    }
  }

  async refreshStoredSubscription(url: string, cancelled: Cancelled, announce = false): Promise<void> {
    this.setStatus("connecting");
    try {
      const status = await this.host.api.refreshSubscription(url);
      if (cancelled()) {
        return;
      }
      const applied = this.applyProxyStatus(status);
      const loaded = await this.host.api.loadAppConfig();
      if (cancelled()) {
        return;
      }
      this.host.updateConfig(() => ({ ...loaded, subscriptionUrl: url }));
      await this.rebuildAfterProxyRestart(applied);
      if (!status.proxyAvailable) {
        this.host.showToast(status.message || "代理暂不可用");
      } else if (announce) {
        this.host.showToast("代理节点已更新");
      }
    } catch (error) {
      if (cancelled()) {
        return;
      }
      this.setStatus("error");
      this.host.showToast(errorText(error));
    }
  }

  /** The branch of start-up: first run, saved nodes, or a plain managed refresh. */
  bringUp(config: AppConfig, cancelled: Cancelled): Promise<void> {
    this.setStatus("connecting");
    if (!config.firstRunCompleted) {
      return this.completeFirstRun(cancelled);
    }
    if (config.nodes.length > 0) {
      return this.resumeSavedProxy(cancelled, config.subscriptionUrl);
    }
    return this.refreshManagedProxy(cancelled, config.subscriptionUrl);
  }

  chooseNode(name: string): Promise<void> {
    return this.nodes.chooseNode(name);
  }

  selectFastestNode(): Promise<void> {
    return this.nodes.selectFastestNode();
  }

  testCurrentSiteConnectivity(): Promise<void> {
    return this.nodes.testCurrentSiteConnectivity();
  }

  /** The nodes panel's, the settings panel's and the title bar's update button. */
  refreshFromButton(subscriptionUrl: string | null | undefined): Promise<void> {
    return this.refreshManagedProxy(NEVER_CANCELLED, subscriptionUrl, true);
  }
}
