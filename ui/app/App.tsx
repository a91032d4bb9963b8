import {
  useCallback,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type CSSProperties,
  type DragEvent,
  type PointerEvent as ReactPointerEvent,
} from "react";
import logo from "../assets/256x256.png";
import { ConfirmDialog, type ConfirmationRequest } from "../components/ConfirmDialog";
import { ResizeHandles } from "../components/ResizeHandles";
import { SiteDrawer } from "../components/SiteDrawer";
import { ToastHost } from "../components/ToastHost";
import { TopBar } from "../components/TopBar";
import { DEFAULT_WINDOW_STATE } from "../native/defaults";
import { errorText } from "../native/errorText";
import { callWindow } from "../native/ipc";
import { nativeApi as defaultNativeApi, type NativeApi, type Unlisten } from "../native/nativeApi";
import type { AiSiteId, AppConfig, ResizeDirection, UiPreferences, WindowState } from "../native/types";
import { AI_SITES, normalizeAiOrder, type AiSiteEntry } from "../sites/aiSites";
import { siteThemeFor } from "../sites/siteThemes";
import { AiWebviewManager } from "../webviews/AiWebviewManager";
import type { Bounds } from "../webviews/bounds";
import { sameBounds } from "../webviews/bounds";
import { createDockingController, type DockingController } from "./docking";
import { boundsClearOf, drawerOffset, frameBoundsFromRect } from "./layout";
import { DownloadSaveDialog } from "../components/panels/DownloadSaveDialog";
import { PanelHost, type ManagementPanel } from "../components/panels/PanelHost";
import { recreateAllAiViews } from "./panels/updateFlow";
import { useDownloadFlight, useDownloads, useNodeActions, useSettingsActions, useUpdateFlow } from "./panels/usePanels";
import { PreferenceSaver, usageTimestamp } from "./preferences";
import { recommendPreloadSites, scheduleWhenIdle, sleep } from "./preload";
import { bringUpProxy, createProxyActions, type ProxyStatusValue } from "./proxyActions";
import { filterUsageEvents, normalizeSiteId, normalizeWindowState } from "./settingsNormalizers";
import { useAnimatedLayout } from "./useAnimatedLayout";

/** What the application component needs of a view manager; the optional ones count as loaded and ready. */
export interface WebviewManagerLike {
  ensureSite: AiWebviewManager["ensureSite"];
  showSite: AiWebviewManager["showSite"];
  hideAll: AiWebviewManager["hideAll"];
  refresh: AiWebviewManager["refresh"];
  rebuild: AiWebviewManager["rebuild"];
  layout: AiWebviewManager["layout"];
  focus: AiWebviewManager["focus"];
  clearSite: AiWebviewManager["clearSite"];
  setDarkMode: AiWebviewManager["setDarkMode"];
  hasSiteLoaded?: AiWebviewManager["hasSiteLoaded"];
  waitForSiteReady?: AiWebviewManager["waitForSiteReady"];
  playDownloadFlight?: AiWebviewManager["playDownloadFlight"];
  showDownloadCompleteNotice?: AiWebviewManager["showDownloadCompleteNotice"];
}

export interface AppProps {
  nativeApi?: NativeApi;
  webviewManager?: WebviewManagerLike;
  proxyUrl?: string | null;
}

interface LoadOverlay {
  siteId: AiSiteId;
  reason: "initial" | "refresh";
  requestId: number;
}

const DEFAULT_OPACITY = 0.86;
const LIVE_RESIZE_END_MS = 140;
const PRELOAD_DELAY_MS = 900;
const PRELOAD_RETRY_MS = 400;
const PRELOAD_PAUSE_MS = 120;
const REFRESH_PLACEHOLDER_DELAY_MS = 120;
const REFRESH_PLACEHOLDER_MINIMUM_MS = 220;
const TOAST_MS = 2_600;
const LONG_TOAST_MS = 6_000;
// Space kept between a toast and the AI view that steps aside for it.
const TOAST_CLEARANCE = 8;
const TOAST_REVEAL_DELAY_MS = 120;

function isFileDrag(event: DragEvent): boolean {
  const transfer = event.dataTransfer;
  if (!transfer) {
    return false;
  }
  return (transfer.files && transfer.files.length > 0) || Array.from(transfer.types ?? []).includes("Files");
}

function siteEntry(id: AiSiteId): AiSiteEntry {
  return AI_SITES.find((site) => site.id === id) ?? AI_SITES[0];
}

function useLatest<T>(value: T) {
  const ref = useRef(value);
  ref.current = value;
  return ref;
}

export function App({ nativeApi: api = defaultNativeApi, webviewManager, proxyUrl: proxyUrlProp = null }: AppProps) {
  const managerHolder = useRef<WebviewManagerLike | null>(null);
  managerHolder.current ??= webviewManager ?? new AiWebviewManager();
  const manager = managerHolder.current;

  const [currentSiteId, setCurrentSiteId] = useState<AiSiteId>("deepseek");
  const [drawerOpen, setDrawerOpen] = useState(false);
  const [liveResizing, setLiveResizing] = useState(false);
  const [pinned, setPinned] = useState(false);
  const [maximized, setMaximized] = useState(false);
  const [activePanel, setActivePanel] = useState<ManagementPanel | null>(null);
  const [confirmation, setConfirmation] = useState<ConfirmationRequest | null>(null);
  const [toastMessage, setToastMessage] = useState<string | null>(null);
  const [frameBounds, setFrameBounds] = useState<Bounds | null>(null);
  const [config, setConfigState] = useState<AppConfig | null>(null);
  const [proxyStatus, setProxyStatus] = useState<ProxyStatusValue>("connecting");
  const [refreshingNodes, setRefreshingNodes] = useState(false);
  const [refreshBusy, setRefreshBusy] = useState(false);
  const [loadOverlay, setLoadOverlay] = useState<LoadOverlay | null>(null);
  const [proxyUrl, setProxyUrl] = useState<string | null>(proxyUrlProp);
  const [docked, setDocked] = useState(false);
  const [edgeHidden, setEdgeHidden] = useState(false);
  const [edge, setEdge] = useState<WindowState["edge"]>("right");
  const [toastTop, setToastTop] = useState<number | null>(null);
  const [toastRevealed, setToastRevealed] = useState(true);

  // ---- values derived on every render ----
  const settingsLoaded = config !== null;
  const currentSite = siteEntry(currentSiteId);
  const darkMode = config?.darkMode === true;
  const theme = siteThemeFor(currentSite.id, darkMode);
  const downloads = useDownloads({
    api,
    manager,
    showToast: setToastMessage,
    currentSiteId,
    accent: theme.accent,
    darkMode,
  });
  const downloadItems = downloads.items;
  const orderedSites = useMemo(
    () => normalizeAiOrder(config?.aiOrder).map((id) => siteEntry(id)),
    [config?.aiOrder],
  );
  const usageEvents = useMemo(() => filterUsageEvents(config?.usageEvents), [config]);
  const preloadCandidates = useMemo(
    () => recommendPreloadSites(currentSiteId, usageEvents, Date.now()).map((id) => siteEntry(id)),
    [currentSiteId, usageEvents],
  );
  const waitingForProxy = currentSite.route === "proxy" && proxyStatus === "connecting" && !proxyUrl;
  const viewsParked =
    !settingsLoaded ||
    confirmation !== null ||
    downloads.pending.length > 0 ||
    activePanel !== null ||
    waitingForProxy ||
    (currentSite.route === "proxy" && proxyStatus === "error");
  useDownloadFlight(downloads.controller, downloads.flight, viewsParked, manager);
  const overlayOnCurrentSite = loadOverlay !== null && loadOverlay.siteId === currentSiteId && activePanel === null;
  const layoutBounds = useMemo(
    () => (frameBounds ? drawerOffset(frameBounds, drawerOpen) : null),
    [frameBounds, drawerOpen],
  );
  // While a toast shows, the AI view leaves the strip under it free: a native view always covers the page.
  const viewBounds = useMemo(
    () => (layoutBounds && toastTop !== null ? boundsClearOf(layoutBounds, toastTop - TOAST_CLEARANCE) : layoutBounds),
    [layoutBounds, toastTop],
  );
  const hasSubscription = typeof config?.subscriptionUrl === "string" && config.subscriptionUrl !== "";
  const proxyWarningText = hasSubscription
    ? "代理暂不可用，请更新代理节点或稍后重试"
    : "尚未获取代理节点，当前 AI 可能无法访问";
  const activeDownloadCount = downloadItems.filter(
    (item) => item.status === "queued" || item.status === "downloading",
  ).length;

  // ---- values kept across renders ----
  const frameElement = useRef<HTMLElement | null>(null);
  const toastElement = useRef<HTMLDivElement | null>(null);
  const currentSiteIdRef = useLatest(currentSiteId);
  const configRef = useRef<AppConfig | null>(config);
  const layoutBoundsRef = useLatest(layoutBounds);
  const maximizedRef = useRef(false);
  const minimizedRef = useRef(false);
  const restorePendingRef = useRef(false);
  const liveResizingRef = useRef(false);
  const liveResizeTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const remeasureHook = useRef<() => void>(() => {});
  const requestCounter = useRef(0);
  const parkedRef = useRef(false);
  const parkInFlight = useRef<Promise<void> | null>(null);
  const confirmationResolver = useRef<((answer: boolean) => void) | null>(null);
  const proxyRefreshGuard = useRef(false);
  const lastProxyUrl = useRef<string | null>(proxyUrlProp);
  const proxyStatusRef = useLatest(proxyStatus);
  const activePanelRef = useLatest(activePanel);
  const refreshBusyRef = useRef(false);
  const stateRef = useLatest({ docked, edgeHidden, edge, maximized, pinned });

  const showToast = useCallback((text: string) => setToastMessage(text), []);
  const toastError = useCallback((error: unknown) => setToastMessage(errorText(error)), []);

  const setConfig = useCallback((next: AppConfig | null | ((current: AppConfig | null) => AppConfig | null)) => {
    const value = typeof next === "function" ? next(configRef.current) : next;
    configRef.current = value;
    setConfigState(value);
  }, []);

  // ---- preference saving ----
  const saverRef = useRef<PreferenceSaver | null>(null);
  saverRef.current ??= new PreferenceSaver({
    save: (preferences) => api.saveUiPreferences(preferences),
    applyReply: (reply) => {
      setConfig(reply);
      setCurrentSiteId(normalizeSiteId(reply.currentSite));
    },
    showError: (text) => setToastMessage(text),
  });
  const saver = saverRef.current;

  const savePreferences = useCallback(
    (change: Partial<UiPreferences>) => {
      const loaded = configRef.current;
      if (!loaded) {
        return Promise.resolve();
      }
      const shown: UiPreferences = {
        currentSite: currentSiteIdRef.current,
        aiOrder: normalizeAiOrder(loaded.aiOrder),
        opacity: loaded.opacity,
        darkMode: loaded.darkMode,
      };
      return saver.save(change, shown);
    },
    [saver, currentSiteIdRef],
  );

  const persistSiteSelection = useCallback(
    async (siteId: AiSiteId) => {
      await savePreferences({ currentSite: siteId });
      try {
        await api.recordUsageEvent(siteId, usageTimestamp());
      } catch (error) {
        toastError(error);
      }
    },
    [api, savePreferences, toastError],
  );

  // ---- proxy actions ----
  const proxyActions = useMemo(
    () =>
      createProxyActions({
        api,
        proxyStatus: () => proxyStatusRef.current,
        setProxyStatus: (status) => {
          proxyStatusRef.current = status;
          setProxyStatus(status);
        },
        setRefreshingNodes,
        guard: proxyRefreshGuard,
        lastProxyUrl,
        setProxyUrl,
        updateConfig: (change) => setConfig((current) => (current ? change(current) : current)),
        replaceConfig: (loaded) => setConfig(saver.overlay(loaded)),
        currentSite: () => siteEntry(currentSiteIdRef.current),
        rebuild: (siteId, keepUrl) => manager.rebuild(siteId, keepUrl),
        showToast: (text) => setToastMessage(text),
      }),
    [api, manager, saver, setConfig, proxyStatusRef, currentSiteIdRef],
  );
  const nodeActions = useNodeActions({
    api,
    applyProxyStatus: (status) => proxyActions.applyProxyStatus(status),
    setProxyStatus: (status) => {
      proxyStatusRef.current = status;
      setProxyStatus(status);
    },
    updateConfig: (change) => setConfig((current) => change(current)),
    currentSite: () => siteEntry(currentSiteIdRef.current),
    rebuild: (siteId, keepUrl) => manager.rebuild(siteId, keepUrl),
    showToast,
  });

  // ---- dialogs ----
  const answerConfirmation = useCallback((answer: boolean) => {
    const resolve = confirmationResolver.current;
    confirmationResolver.current = null;
    setConfirmation(null);
    resolve?.(answer);
  }, []);

  const requestConfirmation = useCallback((request: ConfirmationRequest) => {
    const previous = confirmationResolver.current;
    confirmationResolver.current = null;
    previous?.(false);
    return new Promise<boolean>((resolve) => {
      confirmationResolver.current = resolve;
      setConfirmation(request);
    });
  }, []);
  const updates = useUpdateFlow({
    api,
    showToast,
    requestConfirmation,
    // An install that closed the AI pages and then failed must not leave the content area empty.
    recreateAiViews: () => recreateAllAiViews(manager, AI_SITES.map((site) => site.id)),
    settingsLoaded,
  });
  const settingsActions = useSettingsActions({
    api,
    showToast,
    setConfig: (change) => setConfig((current) => change(current)),
    savePreferences,
    requestConfirmation,
    manager,
    currentSite,
  });

  // ---- window state ----
  const updateWindowState = useCallback(
    (fields: Partial<WindowState>) => {
      setConfig((current) =>
        current ? { ...current, window: normalizeWindowState({ ...(current.window ?? DEFAULT_WINDOW_STATE), ...fields }) } : current,
      );
    },
    [setConfig],
  );

  const guarded = useCallback(
    async (action: () => Promise<unknown>, successText?: string) => {
      try {
        await action();
        if (successText) {
          showToast(successText);
        }
      } catch (error) {
        toastError(error);
      }
    },
    [showToast, toastError],
  );

  const unpin = useCallback(async () => {
    const answer = await api.toggleAlwaysOnTop(false);
    setPinned(answer);
    updateWindowState({ pinned: answer });
  }, [api, updateWindowState]);

  const dockingRef = useRef<DockingController | null>(null);
  dockingRef.current ??= createDockingController({
    state: () => stateRef.current,
    edgeHide: (side) => api.edgeHide(side),
    edgeShow: () => api.edgeShow(),
    setEdgeHidden: (hidden) => {
      stateRef.current = { ...stateRef.current, edgeHidden: hidden };
      setEdgeHidden(hidden);
      updateWindowState({ edge: stateRef.current.edge, edgeHidden: hidden });
    },
    showError: toastError,
    pointerInside: async () => (await callWindow<boolean>("isPointerInside")) === true,
  });
  const docking = dockingRef.current;

  const leaveDocking = useCallback(() => {
    const wasHidden = stateRef.current.edgeHidden;
    stateRef.current = { ...stateRef.current, docked: false, edgeHidden: false };
    setDocked(false);
    setEdgeHidden(false);
    updateWindowState({ edge: stateRef.current.edge, edgeHidden: false });
    return wasHidden;
  }, [stateRef, updateWindowState]);

  const togglePinned = useCallback(async () => {
    try {
      const answer = await api.toggleAlwaysOnTop();
      setPinned(answer);
      updateWindowState({ pinned: answer });
      showToast(answer ? "窗口已置顶" : "已取消置顶");
    } catch (error) {
      toastError(error);
    }
  }, [api, updateWindowState, showToast, toastError]);

  const toggleMaximized = useCallback(
    () =>
      guarded(async () => {
        docking.cancelHide();
        const wasMaximized = maximizedRef.current;
        if (!wasMaximized) {
          await unpin();
        }
        if (!wasMaximized && (stateRef.current.docked || stateRef.current.edgeHidden)) {
          if (stateRef.current.edgeHidden) {
            await api.edgeShow();
          }
          leaveDocking();
        }
        const answer = await api.toggleWindowMaximized();
        maximizedRef.current = answer;
        setMaximized(answer);
      }),
    [api, docking, guarded, leaveDocking, stateRef, unpin],
  );

  const minimize = useCallback(
    () =>
      guarded(async () => {
        await api.saveWindowStateSnapshot();
        minimizedRef.current = true;
        restorePendingRef.current = true;
        try {
          await api.minimizeWindow();
        } catch (error) {
          minimizedRef.current = false;
          restorePendingRef.current = false;
          throw error;
        }
      }),
    [api, guarded],
  );

  const closeToTray = useCallback(
    () =>
      guarded(async () => {
        await api.saveWindowStateSnapshot();
        await api.hideToTray();
      }),
    [api, guarded],
  );

  const startResize = useCallback(
    (direction: ResizeDirection) => {
      if (maximizedRef.current) {
        return;
      }
      docking.cancelHide();
      api.startWindowResize(direction).catch(toastError);
    },
    [api, docking, toastError],
  );

  const prepareWindowDrag = useCallback(() => {
    docking.cancelHide();
    if (stateRef.current.docked || stateRef.current.edgeHidden) {
      const wasHidden = leaveDocking();
      if (wasHidden) {
        api.edgeShow().catch(toastError);
      }
    }
  }, [api, docking, leaveDocking, stateRef, toastError]);

  // The drag zone moves the window once the pointer travels with the button held, so a double click still
  // reaches the page and toggles maximised.
  const dragStart = useRef<{ x: number; y: number; pointerId: number } | null>(null);
  const onDragZonePointerDown = useCallback(
    (event: ReactPointerEvent<HTMLDivElement>) => {
      prepareWindowDrag();
      if (event.button !== 0 || event.target !== event.currentTarget) {
        return;
      }
      dragStart.current = { x: event.clientX, y: event.clientY, pointerId: event.pointerId };
      const zone = event.currentTarget;
      const onMove = (move: PointerEvent) => {
        const start = dragStart.current;
        if (!start || (move.buttons & 1) === 0) {
          stop();
          return;
        }
        if (Math.abs(move.clientX - start.x) + Math.abs(move.clientY - start.y) >= 3) {
          stop();
          if (!maximizedRef.current) {
            api.startWindowDrag().catch(toastError);
          }
        }
      };
      const stop = () => {
        dragStart.current = null;
        zone.removeEventListener("pointermove", onMove);
        zone.removeEventListener("pointerup", stop);
        zone.removeEventListener("pointercancel", stop);
      };
      zone.addEventListener("pointermove", onMove);
      zone.addEventListener("pointerup", stop);
      zone.addEventListener("pointercancel", stop);
    },
    [api, prepareWindowDrag, toastError],
  );

  // ---- parking, site loading, refresh ----
  const parkViews = useCallback((): Promise<void> => {
    if (parkInFlight.current) {
      return parkInFlight.current;
    }
    if (parkedRef.current) {
      return Promise.resolve();
    }
    parkedRef.current = true;
    const park: Promise<void> = Promise.all([manager.hideAll(), api.parkAllAiWebviews()])
      .then(
        () => {},
        (error) => {
          parkedRef.current = false;
          throw error;
        },
      )
      .finally(() => {
        if (parkInFlight.current === park) {
          parkInFlight.current = null;
        }
      });
    parkInFlight.current = park;
    return park;
  }, [api, manager]);

  const clearOverlay = useCallback((requestId: number) => {
    setLoadOverlay((overlay) => (overlay && overlay.requestId === requestId ? null : overlay));
  }, []);

  const siteLoaded = useCallback((siteId: AiSiteId) => manager.hasSiteLoaded?.(siteId) ?? true, [manager]);

  const selectSite = useCallback(
    (siteId: AiSiteId) => {
      if (!siteLoaded(siteId)) {
        const requestId = ++requestCounter.current;
        setLoadOverlay({ siteId, reason: "initial", requestId });
        manager.hideAll().catch(toastError);
      }
      currentSiteIdRef.current = siteId;
      setCurrentSiteId(siteId);
      setDrawerOpen(false);
      setActivePanel(null);
      void persistSiteSelection(siteId);
    },
    [manager, persistSiteSelection, siteLoaded, toastError, currentSiteIdRef],
  );

  const refreshCurrentSite = useCallback(async () => {
    const siteId = currentSiteIdRef.current;
    const requestId = ++requestCounter.current;
    const panelWasOpen = activePanelRef.current !== null;
    let shownAt: number | null = null;
    let hiding: Promise<void> | null = null;
    const timer = setTimeout(() => {
      if (currentSiteIdRef.current === siteId && !panelWasOpen) {
        shownAt = performance.now();
        setLoadOverlay({ siteId, reason: "refresh", requestId });
        hiding = manager.hideAll();
        hiding.catch(() => {});
      }
    }, REFRESH_PLACEHOLDER_DELAY_MS);
    let failure: unknown = null;
    try {
      await manager.refresh(siteId);
    } catch (error) {
      failure = error ?? "原生操作失败";
    }
    clearTimeout(timer);
    if (hiding) {
      await (hiding as Promise<void>).catch(() => {});
    }
    if (shownAt !== null) {
      const remaining = REFRESH_PLACEHOLDER_MINIMUM_MS - (performance.now() - shownAt);
      if (remaining > 0) {
        await sleep(remaining);
      }
    }
    if (currentSiteIdRef.current === siteId && requestCounter.current === requestId && hiding) {
      await manager.showSite(siteId);
    }
    clearOverlay(requestId);
    if (failure !== null) {
      throw failure;
    }
  }, [manager, clearOverlay, currentSiteIdRef, activePanelRef]);

  const reloadSettings = useCallback(async () => {
    setConfig(saver.overlay(await api.loadAppConfig()));
  }, [api, saver, setConfig]);

  const runRefreshAction = useCallback(async () => {
    const panel = activePanelRef.current;
    if (panel === "nodes") {
      await proxyActions.refreshManagedProxy(undefined, configRef.current?.subscriptionUrl, true);
      return;
    }
    if (refreshBusyRef.current) {
      return;
    }
    refreshBusyRef.current = true;
    setRefreshBusy(true);
    try {
      if (panel === "downloads") {
        await downloads.controller.reloadList();
        showToast("下载记录已刷新");
      } else if (panel === "settings") {
        const [, cache] = await Promise.all([reloadSettings(), api.getCachedAppUpdate()]);
        updates.flow.cacheLoaded(cache);
        showToast("设置已重新读取");
      } else {
        await refreshCurrentSite();
        showToast(`已刷新 ${siteEntry(currentSiteIdRef.current).label} 当前页面`);
      }
    } catch (error) {
      toastError(error);
    } finally {
      refreshBusyRef.current = false;
      setRefreshBusy(false);
    }
  }, [api, proxyActions, refreshCurrentSite, reloadSettings, showToast, toastError, activePanelRef, currentSiteIdRef]);

  const openPanel = useCallback((panel: ManagementPanel) => {
    setDrawerOpen(false);
    setActivePanel(panel);
  }, []);

  const confirmExit = useCallback(async () => {
    const yes = await requestConfirmation({
      context: "退出应用",
      title: "退出 Pellora？",
      message: "退出后将停止本地代理服务；下次打开软件时会自动重新连接。",
      confirmLabel: "退出应用",
      tone: "exit",
    });
    if (!yes) {
      return;
    }
    try {
      await api.quitApp();
    } catch (error) {
      toastError(error);
    }
  }, [api, requestConfirmation, toastError]);

  // ---- effects, in start-up order ----

  // 1. The shown view follows the frame, animated while the drawer moves.
  useAnimatedLayout(viewBounds, 180, drawerOpen, !viewsParked, manager, toastError);

  // Native listeners: a registration that fails is reported; late registrations after unmount are undone.
  const listen = useCallback(
    (register: () => Promise<Unlisten>) => {
      let active = true;
      let unlisten: Unlisten | null = null;
      register().then(
        (remove) => {
          if (active) {
            unlisten = remove;
          } else {
            remove();
          }
        },
        (error) => {
          if (active) {
            toastError(error);
          }
        },
      );
      return () => {
        active = false;
        unlisten?.();
      };
    },
    [toastError],
  );

  // 2. Maximised state: maximising the window in any way un-pins it.
  useEffect(
    () =>
      listen(() =>
        api.listenWindowMaximized((value) => {
          maximizedRef.current = value;
          stateRef.current = { ...stateRef.current, maximized: value };
          setMaximized(value);
          if (value) {
            unpin().catch(toastError);
          }
        }),
      ),
    [api, listen, unpin, toastError, stateRef],
  );

  // 6. Minimised state: a restore re-measures the frame and gives the current view the keyboard focus.
  useEffect(
    () =>
      listen(() =>
        api.listenWindowMinimized((minimized) => {
          if (minimized) {
            minimizedRef.current = true;
            restorePendingRef.current = true;
            return;
          }
          minimizedRef.current = false;
          if (restorePendingRef.current) {
            restorePendingRef.current = false;
            requestAnimationFrame(() => {
              remeasureHook.current();
              manager.focus(currentSiteIdRef.current).catch(toastError);
            });
          }
        }),
      ),
    [api, listen, manager, toastError, currentSiteIdRef],
  );

  // 7. The preferences to save next follow the configuration copy.
  useEffect(() => {
    saver.follow(config);
  }, [saver, config]);

  // 8. Colour scheme: depends on "settings loaded" and the dark flag, never on the copy every save replaces.
  useEffect(() => {
    if (!settingsLoaded) {
      return;
    }
    manager.setDarkMode(darkMode).catch(toastError);
  }, [manager, settingsLoaded, darkMode, toastError]);

  // 9. Toast timer: a new text replaces the shown one and gets its own full time.
  useEffect(() => {
    if (toastMessage === null) {
      return;
    }
    const timer = setTimeout(
      () => setToastMessage(null),
      toastMessage.includes("\n") ? LONG_TOAST_MS : TOAST_MS,
    );
    return () => clearTimeout(timer);
  }, [toastMessage]);

  // Where the toast's top edge lies, so the AI view can step aside for it. The toast is painted once the view
  // has moved, so the engine draws it into the uncovered strip rather than under the native view.
  useLayoutEffect(() => {
    if (toastMessage === null) {
      setToastTop(null);
      return;
    }
    const top = toastElement.current?.getBoundingClientRect().top;
    setToastTop(typeof top === "number" && Number.isFinite(top) ? top : null);
  }, [toastMessage, frameBounds]);

  const viewCoversToast = !viewsParked && layoutBounds !== null;
  useEffect(() => {
    if (toastMessage === null || !viewCoversToast) {
      setToastRevealed(true);
      return;
    }
    setToastRevealed(false);
    const timer = setTimeout(() => setToastRevealed(true), TOAST_REVEAL_DELAY_MS);
    return () => clearTimeout(timer);
  }, [toastMessage, viewCoversToast]);

  // 13. The proxyUrl prop replaces the proxy address.
  const firstPropRun = useRef(true);
  useEffect(() => {
    if (firstPropRun.current) {
      firstPropRun.current = false;
      return;
    }
    lastProxyUrl.current = proxyUrlProp;
    setProxyUrl(proxyUrlProp);
  }, [proxyUrlProp]);

  // 14. Load the settings, apply them and bring the proxy up.
  useEffect(() => {
    let cancelled = false;
    const isCancelled = () => cancelled;
    api.loadAppConfig().then(
      (loaded) => {
        if (cancelled) {
          return;
        }
        const windowState = normalizeWindowState(loaded.window ?? DEFAULT_WINDOW_STATE);
        setConfig(loaded);
        const siteId = normalizeSiteId(loaded.currentSite);
        currentSiteIdRef.current = siteId;
        setCurrentSiteId(siteId);
        setPinned(windowState.pinned);
        setEdge(windowState.edge);
        setEdgeHidden(windowState.edgeHidden);
        setDocked(windowState.edgeHidden);
        stateRef.current = {
          ...stateRef.current,
          pinned: windowState.pinned,
          edge: windowState.edge,
          edgeHidden: windowState.edgeHidden,
          docked: windowState.edgeHidden,
        };
        proxyStatusRef.current = "connecting";
        setProxyStatus("connecting");
        void bringUpProxy(proxyActions, loaded, isCancelled);
      },
      (error) => {
        if (!cancelled) {
          toastError(error);
        }
      },
    );
    return () => {
      cancelled = true;
    };
    // Runs once: later configuration copies never restart the bring-up.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // 15. Frame measurement.
  useEffect(() => {
    const element = frameElement.current;
    if (!element) {
      return;
    }
    let frame = 0;
    const measure = () => {
      frame = 0;
      if (minimizedRef.current) {
        return;
      }
      const rect = element.getBoundingClientRect();
      if (layoutBoundsRef.current && (rect.width < 100 || rect.height < 100)) {
        return;
      }
      const next = frameBoundsFromRect(rect, maximizedRef.current, window.innerWidth, window.innerHeight);
      setFrameBounds((current) => (sameBounds(current, next) ? current : next));
    };
    const requestMeasure = () => {
      if (frame === 0) {
        frame = requestAnimationFrame(measure);
      }
    };
    remeasureHook.current = requestMeasure;
    const onResize = () => {
      if (layoutBoundsRef.current && !minimizedRef.current) {
        liveResizingRef.current = true;
        setLiveResizing(true);
        if (liveResizeTimer.current) {
          clearTimeout(liveResizeTimer.current);
        }
        liveResizeTimer.current = setTimeout(() => {
          liveResizingRef.current = false;
          setLiveResizing(false);
        }, LIVE_RESIZE_END_MS);
      }
      requestMeasure();
    };
    let observer: ResizeObserver | null = null;
    if (typeof ResizeObserver === "function") {
      observer = new ResizeObserver(onResize);
      observer.observe(element);
    } else {
      window.addEventListener("resize", onResize);
    }
    measure();
    return () => {
      observer?.disconnect();
      window.removeEventListener("resize", onResize);
      if (frame !== 0) {
        cancelAnimationFrame(frame);
      }
      if (liveResizeTimer.current) {
        clearTimeout(liveResizeTimer.current);
      }
      liveResizingRef.current = false;
      remeasureHook.current = () => {};
    };
  }, [layoutBoundsRef]);

  // The maximised flag changes the insets, so the frame is measured again.
  useEffect(() => {
    remeasureHook.current();
  }, [maximized]);

  // 16. The site effect: park, or load and show the current site, then preload when idle.
  const proxyUrlRef = useLatest(proxyUrl);
  const hasLayoutBounds = layoutBounds !== null;
  useEffect(() => {
    if (!layoutBoundsRef.current) {
      return;
    }
    if (viewsParked) {
      parkViews().catch(toastError);
      return;
    }
    parkedRef.current = false;
    parkInFlight.current = null;
    const requestId = ++requestCounter.current;
    const site = currentSite;
    const address = proxyUrlRef.current;
    let cancelled = false;
    let cancelPreload: () => void = () => {};

    const preload = () => {
      if (cancelled) {
        return;
      }
      if (minimizedRef.current || liveResizingRef.current) {
        cancelPreload = scheduleWhenIdle(preload, PRELOAD_RETRY_MS);
        return;
      }
      void (async () => {
        try {
          for (const candidate of preloadCandidates) {
            if (cancelled) {
              return;
            }
            if (
              candidate.id === site.id ||
              (hasSubscription && site.route === "direct") ||
              candidate.route !== site.route ||
              (candidate.route === "proxy" && !address)
            ) {
              continue;
            }
            if (minimizedRef.current || liveResizingRef.current) {
              cancelPreload = scheduleWhenIdle(preload, PRELOAD_RETRY_MS);
              return;
            }
            const bounds = layoutBoundsRef.current;
            if (!bounds) {
              return;
            }
            await manager.ensureSite(candidate, bounds, address);
            if (!cancelled) {
              await sleep(PRELOAD_PAUSE_MS);
            }
          }
        } catch (error) {
          if (!cancelled) {
            toastError(error);
          }
        }
      })();
    };

    void (async () => {
      try {
        const bounds = layoutBoundsRef.current;
        if (!bounds) {
          return;
        }
        const needsFirstLoad = !siteLoaded(site.id);
        if (needsFirstLoad) {
          setLoadOverlay({ siteId: site.id, reason: "initial", requestId });
          await manager.hideAll();
        }
        await manager.ensureSite(site, bounds, address);
        if (cancelled) {
          return;
        }
        if (needsFirstLoad) {
          const ready = manager.waitForSiteReady ? await manager.waitForSiteReady(site.id) : true;
          if (cancelled || requestCounter.current !== requestId) {
            return;
          }
          await manager.showSite(site.id);
          clearOverlay(requestId);
          if (!ready) {
            showToast(`${site.label} 加载时间较长，已先显示页面`);
          }
        } else {
          await manager.showSite(site.id);
          clearOverlay(requestId);
        }
        if (!cancelled) {
          cancelPreload = scheduleWhenIdle(preload, PRELOAD_DELAY_MS);
        }
      } catch (error) {
        clearOverlay(requestId);
        toastError(error);
      }
    })();
    return () => {
      cancelled = true;
      cancelPreload();
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [manager, currentSite, hasLayoutBounds, hasSubscription, viewsParked, preloadCandidates, proxyUrl]);

  // 17. Unmount: late answers are dropped, timers cleared, an open confirmation answered no.
  useEffect(() => {
    return () => {
      docking.dispose();
      const resolve = confirmationResolver.current;
      confirmationResolver.current = null;
      resolve?.(false);
    };
  }, [docking]);

  // 18. The tray menu's quit asks first.
  useEffect(() => listen(() => api.listenExitConfirmation(() => void confirmExit())), [api, listen, confirmExit]);

  // 19. A shortcut or a second start brought the window up: re-measure and focus the current view.
  useEffect(
    () =>
      listen(() =>
        api.listenFocusCurrentAi(() => {
          minimizedRef.current = false;
          requestAnimationFrame(() => remeasureHook.current());
          manager.focus(currentSiteIdRef.current).catch(toastError);
        }),
      ),
    [api, listen, manager, toastError, currentSiteIdRef],
  );

  // ---- rendering ----
  const rootClassName = [
    "app",
    maximized ? "maximized" : "",
    darkMode ? "dark-mode" : "",
    drawerOpen ? "drawer-open" : "",
    liveResizing ? "live-resizing" : "",
    activePanel !== null ? "management-open" : "",
    confirmation !== null ? "confirmation-open" : "",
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

  const refreshLabel =
    activePanel === "nodes"
      ? "更新代理节点"
      : activePanel === "downloads"
        ? "刷新下载记录"
        : activePanel === "settings"
          ? "重新读取设置"
          : "刷新当前对话";
  const refreshing = activePanel === "nodes" ? refreshingNodes : refreshBusy || overlayOnCurrentSite;

  const onFrameDragOver = (event: DragEvent<HTMLElement>) => {
    if (viewsParked && isFileDrag(event)) {
      event.preventDefault();
      event.dataTransfer.dropEffect = "none";
    }
  };
  const onFrameDrop = (event: DragEvent<HTMLElement>) => {
    if (viewsParked && isFileDrag(event)) {
      event.preventDefault();
      showToast("当前 AI 暂时无法接收拖入文件，请先完成页面加载或使用网页上传入口");
    }
  };

  return (
    <main
      className={rootClassName}
      data-testid="app-shell"
      data-current-ai={currentSiteId}
      data-maximized={maximized ? "true" : "false"}
      style={rootStyle}
      onPointerEnter={() => docking.pointerEntered()}
      onPointerLeave={() => docking.pointerLeft()}
    >
      <SiteDrawer
        sites={orderedSites}
        currentSiteId={currentSiteId}
        open={drawerOpen}
        proxyStatus={proxyStatus}
        activeDownloadCount={activeDownloadCount}
        onClose={() => setDrawerOpen(false)}
        onSelectSite={selectSite}
        onOpenDownloads={() => openPanel("downloads")}
        onOpenNodes={() => openPanel("nodes")}
        onOpenSettings={() => openPanel("settings")}
      />
      <section className="main-panel">
        <TopBar
          currentSite={currentSite}
          pinned={pinned}
          maximized={maximized}
          onOpenDrawer={() => setDrawerOpen((open) => !open)}
          refreshLabel={refreshLabel}
          refreshing={refreshing}
          onRefresh={() => void runRefreshAction()}
          onTogglePinned={() => void togglePinned()}
          onMinimize={() => void minimize()}
          onToggleMaximized={() => void toggleMaximized()}
          onClose={() => void closeToTray()}
          onPrepareWindowDrag={onDragZonePointerDown}
          onDragZoneDoubleClick={() => void toggleMaximized()}
        />
        <section
          ref={frameElement}
          className="webview-frame"
          aria-label={`${currentSite.label} 内容区`}
          onDragOver={onFrameDragOver}
          onDrop={onFrameDrop}
        >
          {currentSite.route === "proxy" && proxyStatus === "error" ? (
            <div className="proxy-warning">
              <span>{proxyWarningText}</span>
              <button type="button" onClick={() => openPanel("settings")}>
                代理节点
              </button>
            </div>
          ) : null}
          {viewsParked || overlayOnCurrentSite ? (
            <div
              className="webview-placeholder webview-placeholder-loading"
              role="progressbar"
              aria-label={`${loadOverlay?.reason === "refresh" ? "正在刷新" : "正在加载"} ${currentSite.label}`}
            >
              <img className="webview-loading-logo" src={logo} alt="" aria-hidden="true" draggable={false} />
              <span className="webview-loading-spinner" aria-hidden="true" />
            </div>
          ) : null}
        </section>
        {activePanel !== null ? (
          <PanelHost
            activePanel={activePanel}
            config={config}
            currentSite={currentSite}
            proxyStatus={proxyStatus}
            refreshingNodes={refreshingNodes}
            downloadItems={downloadItems}
            updateState={updates.updateState}
            downloads={downloads.controller}
            nodes={nodeActions}
            settings={settingsActions}
            updates={updates.flow}
            onRefreshSubscription={() =>
              void proxyActions.refreshManagedProxy(undefined, configRef.current?.subscriptionUrl, true)
            }
          />
        ) : null}
      </section>
      {confirmation !== null ? (
        <ConfirmDialog
          {...confirmation}
          onCancel={() => answerConfirmation(false)}
          onConfirm={() => answerConfirmation(true)}
        />
      ) : null}
      {downloads.pending[0] ? (
        <DownloadSaveDialog
          request={downloads.pending[0]}
          busy={downloads.starting}
          onCancel={() => void downloads.controller.dismissFirstPendingDownload()}
          onConfirm={(fileName) => void downloads.controller.confirmPendingDownload(fileName)}
        />
      ) : null}
      {maximized ? null : <ResizeHandles onStartResize={startResize} />}
      <ToastHost ref={toastElement} message={toastMessage} revealed={toastRevealed} />
    </main>
  );
}
