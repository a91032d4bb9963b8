// The application component: it composes the window chrome, the settings copy, the proxy, the site views,
// toasts, confirmations and the panels, and renders the shell around the native AI views.
import { DesktopAbilitiesContext, useLoadedDesktopAbilities } from "../components/desktopAbilities";
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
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
import { nativeApi as defaultNativeApi, type NativeApi } from "../native/nativeApi";
import type { AppConfig } from "../native/types";
import { AI_SITES, normalizeAiOrder } from "../sites/aiSites";
import { siteThemeFor } from "../sites/siteThemes";
import { AiWebviewManager } from "../webviews/AiWebviewManager";
import { useOnce } from "../hooks/useOnce";
import { useAppSettings } from "./appSettings";
import { useConfirmations } from "./confirmations";
import { useShellPainted } from "./firstPaint";
import { rememberedPanel, rememberPanel } from "./pageSession";
import { useExitConfirmation, useUserNotices } from "./nativeNotices";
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
  type WebviewManagerLike,
} from "./siteViews";
import { shellClassName, shellStyle } from "./shellLook";
import { ShownSite } from "./shownSite";
import { useStartUp } from "./startUp";
import { usePanelEscape } from "./panelKeys";
import { refreshLabel, refreshTarget, useTitleBarRefresh } from "./titleBarRefresh";
import { useToasts, useViewBesideToast } from "./toasts";
import { useAnimatedLayout } from "./useAnimatedLayout";
import { useWindowFrame } from "./windowFrame";

export type { WebviewManagerLike } from "./siteViews";

export interface AppProps {
  nativeApi?: NativeApi;
  webviewManager?: WebviewManagerLike;
  proxyUrl?: string | null;
  /** The settings read before the first frame; without them the App reads them itself once mounted. */
  initialConfig?: AppConfig | null;
}

/** How long the shown view takes to follow the drawer. */
const DRAWER_SLIDE_MS = 180;

export function App({ webviewManager, ...props }: AppProps) {
  const manager = useWebviewManager(webviewManager);
  return manager ? <AppShell {...props} manager={manager} /> : null;
}

/**
 * The manager given, or one made in the layout effect that disposes it, so no render React throws away or
 * repeats (StrictMode's remount) leaves one behind listening. None before that effect, which runs before the
 * first frame is painted.
 */
function useWebviewManager(given: WebviewManagerLike | undefined): WebviewManagerLike | null {
  const [made, setMade] = useState<WebviewManagerLike | null>(null);
  useLayoutEffect(() => {
    if (given) {
      return undefined;
    }
    const manager = new AiWebviewManager();
    // eslint-disable-next-line react-hooks/set-state-in-effect -- an update from a layout effect renders again before the first paint, so no frame lacks the views
    setMade(manager);
    return () => manager.dispose();
  }, [given]);
  return given ?? made;
}

function AppShell({
  nativeApi: api = defaultNativeApi,
  manager,
  proxyUrl: givenProxyUrl = null,
  initialConfig = null,
}: Omit<AppProps, "webviewManager"> & { manager: WebviewManagerLike }) {
  const [drawerOpen, setDrawerOpen] = useState(false);
  const [activePanel, setActivePanel] = useState<ManagementPanel | null>(rememberedPanel);
  useEffect(() => rememberPanel(activePanel), [activePanel]);
  const frameElement = useRef<HTMLElement | null>(null);

  const abilities = useLoadedDesktopAbilities(api);
  const toast = useToasts();
  const toastElement = useRef<HTMLDivElement | null>(null);
  const { show: showToast, showError } = toast.toasts;
  const confirmations = useConfirmations();

  // The settings and the site views both hold the shown site; the settings are made first and the views save
  // each choice through them.
  const shownSite = useOnce(
    () => new ShownSite(initialConfig ? normalizeSiteId(initialConfig.currentSite) : "deepseek"),
  );
  const { config, settings } = useAppSettings(
    { api, currentSite: () => shownSite.id, showSite: shownSite.show, showToast, showError },
    initialConfig,
  );
  const settingsLoaded = config !== null;
  const darkMode = config?.darkMode === true;

  const {
    chrome,
    state: chromeState,
    onDragZonePointerDown,
    frame,
    layoutBounds,
  } = useWindowFrame(
    {
      api,
      updateWindowState: settings.updateWindowState,
      showToast,
      showError,
      focusCurrentView: () => manager.focus(shownSite.id).catch(showError),
    },
    frameElement,
    drawerOpen,
    initialConfig ? normalizeWindowState(initialConfig.window ?? DEFAULT_WINDOW_STATE) : undefined,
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
    shownSite,
  );
  const { currentSite, currentSiteId, views } = siteViews;
  const theme = siteThemeFor(currentSite.id, darkMode);

  const proxy = useProxy({
    api,
    givenUrl: givenProxyUrl,
    updateConfig: settings.updateConfig,
    replaceConfig: settings.replaceWithLoaded,
    currentSite: () => siteEntry(shownSite.id),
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
    currentSite: () => siteEntry(shownSite.id),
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
    currentSiteLabel: () => siteEntry(shownSite.id).label,
    showToast,
    showError,
  });

  const openPanel = (panel: ManagementPanel) => {
    setDrawerOpen(false);
    setActivePanel(panel);
  };
  usePanelEscape(activePanel !== null, () => setActivePanel(null));

  const shellPainted = useShellPainted();
  useStartUp({ api, settings, shownSite, chrome, bringUpProxy: proxy.bringUp, showError }, shellPainted, initialConfig);
  useUserNotices(api, showToast, showError);
  useExitConfirmation(api, confirmations.request, showError);

  // ---- rendering ----
  const rootClassName = shellClassName({
    maximized: chromeState.maximized,
    darkMode,
    drawerOpen,
    liveResizing: frame.liveResizing,
    panelOpen: activePanel !== null,
    dialogOpen: confirmations.current !== null || downloads.pending.length > 0,
    downloadFlying: downloads.flight !== null,
  });
  const rootStyle = shellStyle(theme, config?.opacity);

  const overlayOnCurrentSite = overlayCovers(siteViews.loadOverlay, currentSiteId, activePanel !== null);
  const refreshBusy = titleBarTarget === "nodes" ? proxy.refreshingNodes : titleBarRefresh.busy || overlayOnCurrentSite;
  const notice = proxyNotice(proxy.message, proxy.failure, config?.nodes?.length ?? 0);
  // An open panel is translucent: what lies in the frame behind it would show through its header.
  const proxyWarningShown = currentSite.route === "proxy" && proxy.status === "error" && activePanel === null;
  const activeDownloadCount = downloads.items.filter(
    (item) => item.status === "queued" || item.status === "downloading",
  ).length;

  return (
    <DesktopAbilitiesContext value={abilities}>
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
              proxyCoreUnusable={proxy.status === "error" && proxy.failure === "coreMissing"}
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
    </DesktopAbilitiesContext>
  );
}
