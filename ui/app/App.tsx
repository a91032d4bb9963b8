// The application component: it composes the window chrome, the settings copy, the proxy, the site views,
// toasts, confirmations and the panels, and renders the shell around the native AI views.
import { useCallback, useEffect, useInsertionEffect, useMemo, useRef, useState, type CSSProperties } from "react";
import logo from "../assets/256x256.png";
import { ConfirmDialog } from "../components/ConfirmDialog";
import { ResizeHandles } from "../components/ResizeHandles";
import { SiteDrawer } from "../components/SiteDrawer";
import { ProxyWarning } from "../components/ProxyWarning";
import { ToastHost } from "../components/ToastHost";
import { TopBar } from "../components/TopBar";
import { DownloadSaveDialog } from "../components/panels/DownloadSaveDialog";
import { PanelHost, type ManagementPanel } from "../components/panels/PanelHost";
import { DEFAULT_WINDOW_STATE } from "../native/defaults";
import { callWindow } from "../native/ipc";
import { nativeApi as defaultNativeApi, type NativeApi } from "../native/nativeApi";
import type { AppConfig } from "../native/types";
import { AI_SITES, normalizeAiOrder } from "../sites/aiSites";
import { siteThemeFor } from "../sites/siteThemes";
import { AiWebviewManager } from "../webviews/AiWebviewManager";
import { useAppSettings } from "./appSettings";
import { confirmAndQuit, useConfirmations } from "./confirmations";
import { useShellPainted } from "./firstPaint";
import { rememberedPanel, rememberPanel } from "./pageSession";
import { useFrameTracker, type FrameTracker } from "./frameTracker";
import { drawerOffset } from "./layout";
import { listenWhileMounted } from "./nativeListeners";
import { recreateAllAiViews } from "./panels/updateFlow";
import { useDownloadFlight, useDownloads, useNodeActions, useSettingsActions, useUpdateFlow } from "./panels/usePanels";
import { downloadGoesDirect } from "../model/downloadFormat";
import { proxyNotice } from "../model/proxyStatus";
import { useProxy } from "./proxyState";
import { filterUsageEvents, normalizeSiteId, normalizeWindowState } from "./settingsNormalizers";
import {
  overlayCovers,
  siteEntry,
  siteWaitsForProxy,
  useShownSite,
  useSiteViews,
  viewsMustPark,
  type SiteViews,
  type WebviewManagerLike,
} from "./siteViews";
import { usePanelEscape } from "./panelKeys";
import { refreshLabel, refreshTarget, useTitleBarRefresh } from "./titleBarRefresh";
import { useToasts, useViewBesideToast } from "./toasts";
import { useAnimatedLayout } from "./useAnimatedLayout";
import { useWindowChrome } from "./windowChrome";

export type { WebviewManagerLike } from "./siteViews";

export interface AppProps {
  nativeApi?: NativeApi;
  webviewManager?: WebviewManagerLike;
  proxyUrl?: string | null;
  /** The settings read before the first frame; without them the App reads them itself once mounted. */
  initialConfig?: AppConfig | null;
}

const DEFAULT_OPACITY = 0.86;
/** How long the shown view takes to follow the drawer. */
const DRAWER_SLIDE_MS = 180;

export function App({
  nativeApi: api = defaultNativeApi,
  webviewManager,
  proxyUrl: givenProxyUrl = null,
  initialConfig = null,
}: AppProps) {
  const [manager] = useState<WebviewManagerLike>(() => webviewManager ?? new AiWebviewManager());
  // The settings and the window chrome reach the site views and the frame tracker, which are made below them, only
  // from handlers and effects: by then the render that made them has committed.
  const madeBelow = useRef<{ views: SiteViews; tracker: FrameTracker } | null>(null);
  const below = () => {
    if (madeBelow.current === null) {
      throw new Error("the App's parts were reached before its first render committed");
    }
    return madeBelow.current;
  };

  const [drawerOpen, setDrawerOpen] = useState(false);
  const [activePanel, setActivePanel] = useState<ManagementPanel | null>(rememberedPanel);
  useEffect(() => rememberPanel(activePanel), [activePanel]);
  const frameElement = useRef<HTMLElement | null>(null);

  const toast = useToasts();
  const toastElement = useRef<HTMLDivElement | null>(null);
  const { show: showToast, showError } = toast.toasts;
  const confirmations = useConfirmations();

  const { config, settings } = useAppSettings(
    {
      api,
      currentSite: () => below().views.currentSiteId,
      showSite: (siteId) => below().views.setCurrentSite(siteId),
      showToast,
      showError,
    },
    initialConfig,
  );
  const settingsLoaded = config !== null;
  const darkMode = config?.darkMode === true;

  const {
    chrome,
    state: chromeState,
    onDragZonePointerDown,
  } = useWindowChrome(
    {
      api,
      updateWindowState: settings.updateWindowState,
      showToast,
      showError,
      pointerInside: async () => (await callWindow<boolean>("isPointerInside")) === true,
      remeasure: () => below().tracker.requestMeasure(),
      focusCurrentView: () => manager.focus(below().views.currentSiteId).catch(showError),
    },
    initialConfig ? normalizeWindowState(initialConfig.window ?? DEFAULT_WINDOW_STATE) : undefined,
  );
  const frame = useFrameTracker(frameElement, { minimized: () => chrome.minimized, maximized: chromeState.maximized });
  const layoutBounds = useMemo(
    () => (frame.bounds ? drawerOffset(frame.bounds, drawerOpen) : null),
    [frame.bounds, drawerOpen],
  );

  const siteViews = useSiteViews(
    {
      api,
      manager,
      showToast,
      showError,
      siteChosen: () => {
        setDrawerOpen(false);
        setActivePanel(null);
      },
      persistSelection: (siteId) => void settings.persistSiteSelection(siteId),
      // The hook keeps the options of the latest render, so these read the latest values.
      panelOpen: () => activePanel !== null,
      layoutBounds: () => layoutBounds,
      busyWindow: () => chrome.minimized || frame.tracker.liveResizing,
    },
    initialConfig ? normalizeSiteId(initialConfig.currentSite) : undefined,
  );
  const { currentSite, currentSiteId, views } = siteViews;
  const { tracker } = frame;
  useInsertionEffect(() => {
    madeBelow.current = { views, tracker };
  }, [views, tracker]);
  const theme = siteThemeFor(currentSite.id, darkMode);

  const proxy = useProxy({
    api,
    givenUrl: givenProxyUrl,
    updateConfig: settings.updateConfig,
    replaceConfig: settings.replaceWithLoaded,
    currentSite: () => siteEntry(views.currentSiteId),
    rebuild: (siteId, keepUrl) => manager.rebuild(siteId, keepUrl),
    showToast,
    showError,
  });

  const downloads = useDownloads({
    api,
    manager,
    showToast,
    requestConfirmation: confirmations.request,
    currentSiteId,
    accent: theme.accent,
    darkMode,
  });
  const nodeActions = useNodeActions({
    api,
    applyProxyStatus: (status) => proxy.actions.applyProxyStatus(status),
    setProxyStatus: (status) => proxy.store.setStatus(status),
    updateConfig: settings.setConfig,
    currentSite: () => siteEntry(views.currentSiteId),
    rebuild: (siteId, keepUrl) => manager.rebuild(siteId, keepUrl),
    showToast,
  });
  const updates = useUpdateFlow({
    api,
    showToast,
    requestConfirmation: confirmations.request,
    // An install that closed the AI pages and then failed must not leave the content area empty.
    recreateAiViews: () =>
      recreateAllAiViews(
        manager,
        AI_SITES.map((site) => site.id),
      ),
    settingsLoaded,
  });
  const settingsActions = useSettingsActions({
    api,
    showToast,
    setConfig: settings.setConfig,
    savePreferences: settings.savePreferences,
    requestConfirmation: confirmations.request,
    manager,
    currentSite,
  });

  const viewsParked = viewsMustPark({
    settingsLoaded,
    confirmationOpen: confirmations.current !== null,
    saveDialogOpen: downloads.pending.length > 0,
    panelOpen: activePanel !== null,
    route: currentSite.route,
    proxyStatus: proxy.status,
    proxyUrl: proxy.url,
  });
  useDownloadFlight(downloads.controller, downloads.flight, viewsParked, manager);

  const orderedSites = useMemo(() => normalizeAiOrder(config?.aiOrder).map((id) => siteEntry(id)), [config?.aiOrder]);
  const usageEvents = useMemo(() => filterUsageEvents(config?.usageEvents), [config]);
  const hasSubscription = typeof config?.subscriptionUrl === "string" && config.subscriptionUrl !== "";
  const dropGuard = useShownSite(views, {
    manager,
    currentSite,
    layoutBounds,
    parked: viewsParked,
    settingsLoaded,
    darkMode,
    hasSubscription,
    proxyUrl: proxy.url,
    usageEvents,
    showToast,
    showError,
  });

  // While a toast shows, the AI view leaves the strip under it free.
  const viewBounds = useViewBesideToast(
    toast,
    toastElement,
    layoutBounds,
    !viewsParked && layoutBounds !== null,
    frame.bounds,
  );
  // The shown view follows the frame, animated while the drawer moves.
  useAnimatedLayout(viewBounds, DRAWER_SLIDE_MS, drawerOpen, !viewsParked, manager, showError);

  const refreshSubscription = useCallback(
    () => proxy.actions.refreshManagedProxy(undefined, settings.config?.subscriptionUrl, true),
    [proxy.actions, settings],
  );
  const siteWaits = siteWaitsForProxy(currentSite.route, proxy.status, proxy.url);
  const titleBarTarget = refreshTarget(activePanel, siteWaits);
  const titleBarRefresh = useTitleBarRefresh({
    target: () => titleBarTarget,
    refreshNodes: refreshSubscription,
    reloadDownloads: () => downloads.controller.reloadList(),
    reloadSettings: async () => {
      const [, cache] = await Promise.all([settings.reload(), api.getCachedAppUpdate()]);
      updates.flow.cacheLoaded(cache);
    },
    refreshSite: () => views.refresh(),
    currentSiteLabel: () => siteEntry(views.currentSiteId).label,
    showToast,
    showError,
  });

  const openPanel = (panel: ManagementPanel) => {
    setDrawerOpen(false);
    setActivePanel(panel);
  };
  usePanelEscape(activePanel !== null, () => setActivePanel(null));

  // Start-up, once the shell's first frame is painted: show the settings, then bring the proxy up. Settings read
  // before the first frame are in place already; only settings read now still need showing. Runs once: later copies
  // of the settings never restart the bring-up.
  const startUp = useRef({ api, settings, views, chrome, bringUp: proxy.bringUp, showError, initialConfig });
  const shellPainted = useShellPainted();
  useEffect(() => {
    if (!shellPainted) {
      return;
    }
    const { api, settings, views, chrome, bringUp, showError, initialConfig } = startUp.current;
    let cancelled = false;
    const shown = initialConfig
      ? Promise.resolve(initialConfig)
      : api.loadAppConfig().then((loaded) => {
          if (!cancelled) {
            settings.setConfig(loaded);
            views.setCurrentSite(normalizeSiteId(loaded.currentSite));
            chrome.restore(normalizeWindowState(loaded.window ?? DEFAULT_WINDOW_STATE));
          }
          return loaded;
        });
    shown.then(
      (loaded) => {
        if (!cancelled) {
          void bringUp(loaded, () => cancelled);
        }
      },
      (error) => {
        if (!cancelled) {
          showError(error);
        }
      },
    );
    return () => {
      cancelled = true;
    };
  }, [shellPainted]);

  // What a page asked for and did not get (a link no program opens) is said where the user looks.
  useEffect(
    () =>
      listenWhileMounted(
        () =>
          api
            .listenUserNotice((notice) => {
              if (typeof notice?.message === "string") {
                showToast(notice.message);
              }
            })
            .then((unlisten) => {
              // What was found before the page listened (a file set aside at start) waits to be taken, and only
              // after the listener is in place, so nothing told in between is lost.
              api.takeStartupNotices().then((notices) => {
                if (Array.isArray(notices) && notices.length > 0) {
                  showToast(notices.join("\n"));
                }
              }, showError);
              return unlisten;
            }),
        showError,
      ),
    [api, showToast, showError],
  );

  // The tray menu's quit asks first.
  useEffect(
    () =>
      listenWhileMounted(
        () => api.listenExitConfirmation(() => void confirmAndQuit(api, confirmations.request, showError)),
        showError,
      ),
    [api, confirmations.request, showError],
  );

  // ---- rendering ----
  const rootClassName = [
    "app",
    chromeState.maximized ? "maximized" : "",
    darkMode ? "dark-mode" : "",
    drawerOpen ? "drawer-open" : "",
    frame.liveResizing ? "live-resizing" : "",
    activePanel !== null ? "management-open" : "",
    confirmations.current !== null ? "confirmation-open" : "",
    downloads.pending.length > 0 ? "confirmation-open" : "",
    downloads.flight !== null ? "download-flying" : "",
  ]
    .filter(Boolean)
    .join(" ");

  const rootStyle = {
    "--app-opacity": String(config?.opacity ?? DEFAULT_OPACITY),
    "--accent": theme.accent,
    "--accent-strong": theme.accentStrong,
    "--accent-foreground": theme.actionForeground,
    "--accent-soft": theme.accentSoft,
    "--accent-border": theme.accentBorder,
    "--theme-page-rgb": theme.pageRgb,
  } as CSSProperties;

  const overlayOnCurrentSite = overlayCovers(siteViews.loadOverlay, currentSiteId, activePanel !== null);
  const refreshBusy = titleBarTarget === "nodes" ? proxy.refreshingNodes : titleBarRefresh.busy || overlayOnCurrentSite;
  const notice = proxyNotice(proxy.message, proxy.failure, config?.nodes?.length ?? 0);
  // An open panel is translucent: what lies in the frame behind it would show through its header.
  const proxyWarningShown = currentSite.route === "proxy" && proxy.status === "error" && activePanel === null;
  const activeDownloadCount = downloads.items.filter(
    (item) => item.status === "queued" || item.status === "downloading",
  ).length;

  return (
    <main
      className={rootClassName}
      data-testid="app-shell"
      data-current-ai={currentSiteId}
      data-maximized={chromeState.maximized ? "true" : "false"}
      style={rootStyle}
      onPointerEnter={() => chrome.docking.pointerEntered()}
      onPointerLeave={() => chrome.docking.pointerLeft()}
    >
      {/* Closed, the drawer lies outside the window; the first frame, which it would only delay, goes without it. */}
      {shellPainted ? (
        <SiteDrawer
          sites={orderedSites}
          currentSiteId={currentSiteId}
          open={drawerOpen}
          proxyStatus={proxy.status}
          activeDownloadCount={activeDownloadCount}
          onClose={() => setDrawerOpen(false)}
          onSelectSite={views.select}
          onOpenDownloads={() => openPanel("downloads")}
          onOpenNodes={() => openPanel("nodes")}
          onOpenSettings={() => openPanel("settings")}
        />
      ) : null}
      <section className="main-panel">
        <TopBar
          currentSite={currentSite}
          pinned={chromeState.pinned}
          maximized={chromeState.maximized}
          onOpenDrawer={() => setDrawerOpen((open) => !open)}
          refreshLabel={refreshLabel(titleBarTarget)}
          refreshing={refreshBusy}
          onRefresh={() => void titleBarRefresh.run()}
          onTogglePinned={() => void chrome.togglePinned()}
          onMinimize={() => void chrome.minimize()}
          onToggleMaximized={() => void chrome.toggleMaximized()}
          onClose={() => void chrome.closeToTray()}
          onPrepareWindowDrag={onDragZonePointerDown}
          onDragZoneDoubleClick={() => void chrome.toggleMaximized()}
        />
        <section
          ref={frameElement}
          className="webview-frame"
          aria-label={`${currentSite.label} 内容区`}
          onDragOver={dropGuard.onDragOver}
          onDrop={dropGuard.onDrop}
        >
          {/* A site that waits for a proxy that is down waits for the user: the reason stands in its place. */}
          {proxyWarningShown ? (
            <div className="webview-placeholder webview-placeholder-proxy">
              <img className="webview-loading-logo" src={logo} alt="" aria-hidden="true" draggable={false} />
              <ProxyWarning
                notice={notice}
                onRefreshNodes={() => void refreshSubscription()}
                onOpenNodes={() => openPanel("nodes")}
              />
            </div>
          ) : viewsParked || overlayOnCurrentSite ? (
            <div
              className="webview-placeholder webview-placeholder-loading"
              role="progressbar"
              aria-label={`${siteViews.loadOverlay?.reason === "refresh" ? "正在刷新" : "正在加载"} ${currentSite.label}`}
            >
              {activePanel === null ? (
                <>
                  <img className="webview-loading-logo" src={logo} alt="" aria-hidden="true" draggable={false} />
                  <span className="webview-loading-spinner" aria-hidden="true" />
                </>
              ) : null}
            </div>
          ) : null}
        </section>
        {activePanel !== null ? (
          <PanelHost
            activePanel={activePanel}
            config={config}
            currentSite={currentSite}
            proxyStatus={proxy.status}
            proxyReason={proxy.status === "error" ? notice.text : null}
            refreshingNodes={proxy.refreshingNodes}
            downloadItems={downloads.items}
            updateState={updates.updateState}
            downloads={downloads.controller}
            nodes={nodeActions}
            settings={settingsActions}
            updates={updates.flow}
            onRefreshSubscription={() => void refreshSubscription()}
          />
        ) : null}
      </section>
      {confirmations.current !== null ? (
        <ConfirmDialog
          {...confirmations.current}
          onCancel={() => confirmations.answer(false)}
          onConfirm={() => confirmations.answer(true)}
        />
      ) : null}
      {downloads.pending[0] ? (
        <DownloadSaveDialog
          request={downloads.pending[0]}
          busy={downloads.starting}
          direct={downloadGoesDirect(downloads.pending[0].sourceLabel, proxy.status)}
          onCancel={() => void downloads.controller.dismissFirstPendingDownload()}
          onConfirm={(fileName) => void downloads.controller.confirmPendingDownload(fileName)}
        />
      ) : null}
      {chromeState.maximized ? null : <ResizeHandles onStartResize={chrome.startResize} />}
      <ToastHost ref={toastElement} message={toast.message} revealed={toast.revealed} />
    </main>
  );
}
