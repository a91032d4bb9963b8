// The local proxy as the page knows it: its status, the address AI views of the proxy route use, and whether
// the nodes are being fetched. The proxy actions change it; the nodes panel's actions go through the same
// status intake.
import { useEffect, useMemo, useRef, useSyncExternalStore } from "react";
import type { NativeApi } from "../native/nativeApi";
import type { AiSiteId, AppConfig, ProxyFailure } from "../native/types";
import type { AiSiteEntry } from "../sites/aiSites";
import { useOnce } from "../hooks/useOnce";
import { useStableHandlers } from "../hooks/useStableHandler";
import { listenWhileMounted } from "./nativeListeners";
import { Store } from "./panels/store";
import type { ProxyStatusValue } from "../model/proxyStatus";
import { bringUpProxy, createProxyActions, type Cancelled } from "./proxyActions";

export interface ProxyState {
  status: ProxyStatusValue;
  /** The local proxy's address; null until the core has answered with a port. */
  url: string | null;
  refreshingNodes: boolean;
  /** Why the proxy is not available, as the core said; null when it said nothing. */
  message: string | null;
  /** The cause behind that reason, where it has its own help. */
  failure: ProxyFailure | null;
}

export class ProxyStore extends Store<ProxyState> {
  /** Set while a subscription refresh runs, so a second one is not started. */
  readonly refreshGuard = { current: false };
  /** The address last taken in, read synchronously to tell a restart on the same address. */
  readonly lastUrl: { current: string | null };

  constructor(initialUrl: string | null) {
    super({ status: "connecting", url: initialUrl, refreshingNodes: false, message: null, failure: null });
    this.lastUrl = { current: initialUrl };
  }

  get status(): ProxyStatusValue {
    return this.getSnapshot().status;
  }

  change(fields: Partial<ProxyState>): void {
    this.set({ ...this.getSnapshot(), ...fields });
  }

  /** A new status: any reason kept from an earlier one goes with it. */
  setStatus(status: ProxyStatusValue): void {
    this.change({ status, message: null, failure: null });
  }

  /** An address given from outside replaces the one in use. */
  replaceUrl(url: string | null): void {
    this.lastUrl.current = url;
    this.change({ url });
  }
}

export interface ProxyOptions {
  api: NativeApi;
  /** An address given by the embedder; a later change replaces the one in use. */
  givenUrl: string | null;
  updateConfig(change: (config: AppConfig) => AppConfig): void;
  replaceConfig(config: AppConfig): void;
  currentSite(): AiSiteEntry;
  rebuild(siteId: AiSiteId, keepUrl: boolean): Promise<void>;
  showToast(text: string): void;
  showError(error: unknown): void;
}

export function useProxy(options: ProxyOptions) {
  const { updateConfig, replaceConfig, currentSite, rebuild, showToast, showError } = useStableHandlers(options);
  const store = useOnce(() => new ProxyStore(options.givenUrl));
  const state = useSyncExternalStore(store.subscribe, store.getSnapshot);
  const actions = useOnce(() =>
    createProxyActions({
      api: options.api,
      proxyStatus: () => store.status,
      setProxyStatus: (status) => store.setStatus(status),
      setProxyReason: (message, failure) => store.change({ message, failure }),
      setRefreshingNodes: (refreshingNodes) => store.change({ refreshingNodes }),
      guard: store.refreshGuard,
      lastProxyUrl: store.lastUrl,
      setProxyUrl: (url) => store.change({ url }),
      updateConfig,
      replaceConfig,
      currentSite,
      rebuild,
      showToast,
    }),
  );

  // The first given address is the starting one; only later changes replace it.
  const firstGivenUrl = useRef(true);
  useEffect(() => {
    if (firstGivenUrl.current) {
      firstGivenUrl.current = false;
      return;
    }
    store.replaceUrl(options.givenUrl);
  }, [store, options.givenUrl]);

  // A core that ended on its own shows at once: the dot, the warning and the nodes panel follow the status.
  const api = options.api;
  useEffect(
    () =>
      listenWhileMounted(() => api.listenProxyStatusChanged((status) => actions.takeInStatusChange(status)), showError),
    [api, actions, showError],
  );

  const bringUp = useMemo(
    () => (config: AppConfig, cancelled: Cancelled) => {
      store.setStatus("connecting");
      return bringUpProxy(actions, config, cancelled);
    },
    [actions, store],
  );
  return { ...state, store, actions, bringUp };
}
