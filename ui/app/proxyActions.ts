// The application component's side of the local proxy: bringing it up at start-up and refreshing the
// subscription. Every status a command answers goes through applyProxyStatus.
import { errorText } from "../native/errorText";
import type { NativeApi } from "../native/nativeApi";
import type { AppConfig, ProxyFailure, ProxyStatus } from "../native/types";
import type { ProxyStatusValue } from "../model/proxyStatus";
import type { AiSiteEntry } from "../sites/aiSites";

export type Cancelled = () => boolean;

export interface ProxyActionContext {
  api: NativeApi;
  proxyStatus(): ProxyStatusValue;
  /** Sets the status; any reason kept from an earlier status goes with it. */
  setProxyStatus(status: ProxyStatusValue): void;
  /** Keeps the reason the core gave with its status and its cause, for the warning and the nodes panel. */
  setProxyReason(message: string | null, failure: ProxyFailure | null): void;
  setRefreshingNodes(refreshing: boolean): void;
  guard: { current: boolean };
  lastProxyUrl: { current: string | null };
  setProxyUrl(url: string): void;
  /** Changes single fields of the latest configuration copy. */
  updateConfig(change: (config: AppConfig) => AppConfig): void;
  /** Replaces the copy with a freshly loaded configuration. */
  replaceConfig(config: AppConfig): void;
  currentSite(): AiSiteEntry;
  rebuild(siteId: AiSiteEntry["id"], keepUrl: boolean): Promise<void>;
  showToast(text: string): void;
}

const UNAVAILABLE = "代理暂不可用";
const UPDATED = "代理节点已更新";
const RESTARTED = "代理核心已自动重新启动";

export function createProxyActions(context: ProxyActionContext) {
  const never: Cancelled = () => false;

  const beginGuard = () => {
    if (context.guard.current) {
      return false;
    }
    context.guard.current = true;
    context.setRefreshingNodes(true);
    return true;
  };
  const endGuard = () => {
    context.guard.current = false;
    context.setRefreshingNodes(false);
  };

  const applyProxyStatus = (status: ProxyStatus) => {
    context.setProxyStatus(status.proxyAvailable ? "ok" : "error");
    context.setProxyReason(
      status.proxyAvailable ? null : status.message || null,
      status.proxyAvailable ? null : (status.failure ?? null),
    );
    let restarted = false;
    if (typeof status.proxyPort === "number" && status.proxyPort !== 0) {
      const address = `http://127.0.0.1:${status.proxyPort}`;
      restarted = status.proxyAvailable && address === context.lastProxyUrl.current;
      context.lastProxyUrl.current = address;
      context.setProxyUrl(address);
    }
    if (typeof status.currentNode === "string") {
      const node = status.currentNode;
      context.updateConfig((config) => ({ ...config, currentNode: node }));
    }
    return { restartedExistingProxy: restarted };
  };

  const rebuildAfterProxyRestart = async (record: { restartedExistingProxy: boolean }) => {
    const site = context.currentSite();
    if (record.restartedExistingProxy && site.route === "proxy") {
      try {
        await context.rebuild(site.id, true);
      } catch (error) {
        context.showToast(errorText(error));
      }
    }
  };

  const unavailableText = (status: ProxyStatus) => status.message || UNAVAILABLE;

  /**
   * Takes in the status a refresh answered: apply it, read the settings the refresh wrote, replace the copy,
   * rebuild the shown proxied site if its proxy restarted on the same address, then say how it went:
   * `successText` if the proxy works, the reason if it does not. A working proxy's message is the refresh's notice
   * of nodes it renamed or left out; it follows `successText`, unless the refresh was a quiet one.
   */
  const takeInRefresh = async (
    status: ProxyStatus,
    cancelled: Cancelled,
    successText?: string,
    adjust: (loaded: AppConfig) => AppConfig = (loaded) => loaded,
    quiet = false,
  ) => {
    if (cancelled()) {
      return;
    }
    const record = applyProxyStatus(status);
    const loaded = await context.api.loadAppConfig();
    if (cancelled()) {
      return;
    }
    context.replaceConfig(adjust(loaded));
    await rebuildAfterProxyRestart(record);
    if (!status.proxyAvailable) {
      context.showToast(unavailableText(status));
    } else if (status.message && !quiet) {
      context.showToast(successText ? `${successText}。${status.message}` : status.message);
    } else if (successText) {
      context.showToast(successText);
    }
  };

  const refreshStoredSubscription = async (address: string, cancelled: Cancelled, announce = false) => {
    context.setProxyStatus("connecting");
    try {
      const status = await context.api.refreshSubscription(address);
      await takeInRefresh(status, cancelled, announce ? UPDATED : undefined, (loaded) => ({
        ...loaded,
        subscriptionUrl: address,
      }));
    } catch (error) {
      if (cancelled()) {
        return;
      }
      context.setProxyStatus("error");
      context.showToast(errorText(error));
    }
  };

  const refreshManagedProxy = async (
    cancelled: Cancelled,
    storedAddress: string | null | undefined,
    announce = false,
    quiet = false,
  ) => {
    if (!beginGuard()) {
      return;
    }
    try {
      const keep = quiet || context.proxyStatus() === "ok";
      if (!keep) {
        context.setProxyStatus("connecting");
      }
      try {
        const status = await context.api.refreshManagedSubscription();
        await takeInRefresh(status, cancelled, announce ? UPDATED : undefined, undefined, quiet);
      } catch (error) {
        if (cancelled() || quiet) {
          return;
        }
        if (keep) {
          context.showToast("代理节点暂时无法更新，已保留当前连接，请稍后重试");
        } else if (storedAddress) {
          await refreshStoredSubscription(storedAddress, cancelled, announce);
        } else {
          context.setProxyStatus("error");
          context.showToast(errorText(error));
        }
      }
    } finally {
      endGuard();
    }
  };

  const completeFirstRun = async (cancelled: Cancelled) => {
    try {
      const reply = await context.api.markFirstRunComplete();
      if (!cancelled()) {
        context.updateConfig((config) => ({ ...config, firstRunCompleted: reply.firstRunCompleted }));
      }
    } catch (error) {
      if (!cancelled()) {
        context.showToast(errorText(error));
      }
    }
    if (cancelled() || !beginGuard()) {
      return;
    }
    try {
      context.setProxyStatus("connecting");
      let managedError: unknown;
      try {
        await takeInRefresh(await context.api.refreshManagedSubscription(), cancelled);
        return;
      } catch (error) {
        managedError = error;
      }
      if (cancelled()) {
        return;
      }
      try {
        await takeInRefresh(await context.api.refreshDefaultSubscription(), cancelled, "已使用默认订阅");
      } catch {
        if (cancelled()) {
          return;
        }
        context.setProxyStatus("error");
        context.showToast(errorText(managedError));
      }
    } finally {
      endGuard();
    }
  };

  const resumeSavedProxy = async (cancelled: Cancelled, storedAddress: string | null | undefined) => {
    let working = false;
    try {
      const status = await context.api.retryMihomo();
      if (cancelled()) {
        return;
      }
      if (status.proxyAvailable) {
        applyProxyStatus(status);
        working = true;
      }
    } catch {
      // A saved core that cannot be restarted is replaced by the refresh below.
    }
    if (!cancelled()) {
      await refreshManagedProxy(cancelled, storedAddress, false, working);
    }
  };

  /** A status the core reached on its own, with no action of the page behind it. */
  const takeInStatusChange = (status: ProxyStatus) => {
    applyProxyStatus(status);
    context.showToast(status.proxyAvailable ? RESTARTED : unavailableText(status));
  };

  return {
    applyProxyStatus,
    takeInStatusChange,
    completeFirstRun,
    resumeSavedProxy,
    refreshManagedProxy: (cancelled: Cancelled = never, stored?: string | null, announce = false, quiet = false) =>
      refreshManagedProxy(cancelled, stored, announce, quiet),
    rebuildAfterProxyRestart,
  };
}

export type ProxyActions = ReturnType<typeof createProxyActions>;

/** The bring-up that start-up runs once the settings have arrived. */
export function bringUpProxy(actions: ProxyActions, config: AppConfig, cancelled: Cancelled): Promise<void> {
  if (!config.firstRunCompleted) {
    return actions.completeFirstRun(cancelled);
  }
  if (Array.isArray(config.nodes) && config.nodes.length > 0) {
    return actions.resumeSavedProxy(cancelled, config.subscriptionUrl);
  }
  return actions.refreshManagedProxy(cancelled, config.subscriptionUrl);
}
