// Every native command and event the web UI uses, each with what it completes with in a plain browser.

import { NATIVE_EVENTS, type NativeCommand, type NativeEventName } from "./generated/nativeContract";
import { fallbackAppConfig } from "./defaults";
import { callNative, callWindow, listenNative, type NativeEvent, type Unlisten } from "./ipc";
import type {
  AiSiteId,
  AppConfig,
  CachedUpdateInfo,
  DesktopAbilities,
  ConnectivityResult,
  DockEdge,
  DownloadCardAction,
  DownloadItem,
  PendingDownload,
  ProxyStatus,
  ResizeDirection,
  UiPreferences,
  UpdateCheckResult,
  UpdateProgress,
} from "./types";
import { listenWindowMaximized, listenWindowMinimized } from "./windowListeners";

export { callNative, isNativeHost, type NativeEvent, type Unlisten } from "./ipc";
export { errorText } from "./errorText";
export { DEFAULT_AI_ORDER, DEFAULT_WINDOW_STATE, fallbackAppConfig } from "./defaults";
export type * from "./types";

export interface NativeApi {
  loadAppConfig(): Promise<AppConfig>;
  saveUiPreferences(preferences: UiPreferences): Promise<AppConfig>;
  recordUsageEvent(siteId: AiSiteId, at: string): Promise<void>;
  /** Keeps the shell's first frame as drawn, for the next start with the same look. */
  saveStartupFrame(html: string): Promise<void>;
  markFirstRunComplete(): Promise<AppConfig>;
  toggleAlwaysOnTop(enabled?: boolean): Promise<boolean>;
  minimizeWindow(): Promise<void>;
  toggleWindowMaximized(): Promise<boolean>;
  listenWindowMaximized(handler: (maximized: boolean) => void): Promise<Unlisten>;
  listenWindowMinimized(handler: (minimized: boolean) => void): Promise<Unlisten>;
  hideToTray(): Promise<void>;
  /** Outside the host every control is offered. */
  getDesktopAbilities(): Promise<DesktopAbilities>;
  showOrHideWindow(): Promise<void>;
  saveWindowStateSnapshot(): Promise<void>;
  startWindowDrag(): Promise<void>;
  startWindowResize(direction: ResizeDirection): Promise<void>;
  edgeHide(side: DockEdge): Promise<void>;
  edgeShow(): Promise<void>;
  refreshSubscription(url: string): Promise<ProxyStatus>;
  refreshDefaultSubscription(): Promise<ProxyStatus>;
  refreshManagedSubscription(): Promise<ProxyStatus>;
  retryMihomo(): Promise<ProxyStatus>;
  selectNode(nodeName: string): Promise<ProxyStatus>;
  testNodesAndSelectFastest(): Promise<ProxyStatus>;
  testAiConnectivity(siteId: AiSiteId): Promise<ConnectivityResult>;
  /** The proxy core changed on its own (it ended without being asked to); the status that follows. */
  listenProxyStatusChanged(handler: (status: ProxyStatus) => void): Promise<Unlisten>;
  parkAllAiWebviews(): Promise<void>;
  closeAllAiWebviews(): Promise<void>;
  quitApp(): Promise<void>;
  listenExitConfirmation(handler: (event: NativeEvent) => void): Promise<Unlisten>;
  listenFocusCurrentAi(handler: (event: NativeEvent) => void): Promise<Unlisten>;
  setAutostart(enabled: boolean): Promise<void>;
  registerShortcut(shortcut: string): Promise<void>;
  clearShortcut(): Promise<void>;
  checkAppUpdate(): Promise<UpdateCheckResult>;
  getCachedAppUpdate(): Promise<CachedUpdateInfo>;
  downloadAppUpdate(): Promise<CachedUpdateInfo>;
  installCachedAppUpdate(): Promise<void>;
  listenAppUpdateProgress(handler: (progress: UpdateProgress) => void): Promise<Unlisten>;
  getDownloadItems(): Promise<DownloadItem[]>;
  startPendingDownload(id: string, fileName: string): Promise<DownloadItem>;
  dismissPendingDownload(id: string): Promise<void>;
  cancelDownload(id: string): Promise<void>;
  removeDownloadItem(id: string): Promise<DownloadItem[]>;
  clearFinishedDownloads(): Promise<DownloadItem[]>;
  openDownloadFile(id: string): Promise<void>;
  showDownloadInFolder(id: string): Promise<void>;
  listenDownloadItemChanged(handler: (item: DownloadItem) => void): Promise<Unlisten>;
  listenDownloadRequested(handler: (request: PendingDownload) => void): Promise<Unlisten>;
  /** A page tried to save a file it made without the user's click, and was refused. */
  listenPageDownloadBlocked(handler: (blocked: { sourceLabel: string }) => void): Promise<Unlisten>;
  /** Something asked of a page did not happen (a link no program opens); the text says what and what to do. */
  listenUserNotice(handler: (notice: { message: string }) => void): Promise<Unlisten>;
  /** Notices found before the page listened (a file set aside at start); later ones come as user notices. */
  takeStartupNotices(): Promise<string[]>;
  /** The user clicked an action on a page's download card, which waits for the shell's confirmation. */
  listenDownloadCardAction(handler: (action: DownloadCardAction) => void): Promise<Unlisten>;
}

function proxyUnavailable(): ProxyStatus {
  return { running: false, proxyAvailable: false };
}

function listenPayload<T>(event: NativeEventName, handler: (payload: T) => void): Promise<Unlisten> {
  return listenNative<T>(event, (nativeEvent) => handler(nativeEvent.payload));
}

// Commands without a result answer null inside the host and no value outside it.
function run(command: NativeCommand, args?: Record<string, unknown>): Promise<void> {
  return callNative<void>(command, args);
}

function runOnWindow(operation: string, args?: Record<string, unknown>): Promise<void> {
  return callWindow<void>(operation, args) as Promise<void>;
}

export const nativeApi: NativeApi = {
  loadAppConfig: () => callNative("load_app_config", undefined, fallbackAppConfig()),
  saveUiPreferences: (preferences) =>
    callNative("save_ui_preferences", { ...preferences }, { ...fallbackAppConfig(), ...preferences }),
  recordUsageEvent: (siteId, at) => run("record_usage_event", { siteId, at }),
  saveStartupFrame: (html) => run("save_startup_frame", { html }),
  markFirstRunComplete: () => callNative("mark_first_run_complete", undefined, fallbackAppConfig()),
  toggleAlwaysOnTop: (enabled) => callNative("toggle_always_on_top", { enabled: enabled ?? null }, enabled ?? false),
  minimizeWindow: () => run("minimize_window"),
  toggleWindowMaximized: () => callNative("toggle_window_maximized", undefined, false),
  listenWindowMaximized,
  listenWindowMinimized,
  hideToTray: () => run("hide_to_tray"),
  getDesktopAbilities: () =>
    callNative("get_desktop_abilities", undefined, {
      alwaysOnTop: true,
      globalShortcut: true,
      sideButtons: true,
      tray: true,
    }),
  showOrHideWindow: () => run("show_or_hide_window"),
  saveWindowStateSnapshot: () => run("save_window_state_snapshot"),
  startWindowDrag: () => runOnWindow("startDragging"),
  startWindowResize: (direction) => runOnWindow("startResizeDragging", { direction }),
  edgeHide: (side) => run("edge_hide", { side }),
  edgeShow: () => run("edge_show"),
  refreshSubscription: (url) => callNative("refresh_subscription", { url }, proxyUnavailable()),
  refreshDefaultSubscription: () => callNative("refresh_default_subscription", undefined, proxyUnavailable()),
  refreshManagedSubscription: () => callNative("refresh_managed_subscription", undefined, proxyUnavailable()),
  retryMihomo: () => callNative("retry_mihomo", undefined, proxyUnavailable()),
  selectNode: (nodeName) => callNative("select_node", { nodeName }, { ...proxyUnavailable(), currentNode: nodeName }),
  testNodesAndSelectFastest: () => callNative("test_nodes_and_select_fastest", undefined, proxyUnavailable()),
  testAiConnectivity: (siteId) =>
    callNative("test_ai_connectivity", { siteId }, { siteId, reachable: false, message: "连通性测试不可用" }),
  listenProxyStatusChanged: (handler) => listenPayload(NATIVE_EVENTS.proxyStatusChanged, handler),
  parkAllAiWebviews: () => run("park_all_ai_webviews"),
  closeAllAiWebviews: () => run("close_all_ai_webviews"),
  quitApp: () => run("quit_app"),
  listenExitConfirmation: (handler) => listenNative(NATIVE_EVENTS.requestExitConfirmation, handler),
  listenFocusCurrentAi: (handler) => listenNative(NATIVE_EVENTS.focusCurrentAi, handler),
  setAutostart: (enabled) => run("set_autostart", { enabled }),
  registerShortcut: (shortcut) => run("register_shortcut", { shortcut }),
  clearShortcut: () => run("clear_shortcut"),
  checkAppUpdate: () => callNative("check_app_update", undefined, { available: false, currentVersion: "dev" }),
  getCachedAppUpdate: () => callNative("get_cached_app_update", undefined, { downloaded: false }),
  downloadAppUpdate: () => callNative("download_app_update", undefined, { downloaded: false }),
  installCachedAppUpdate: () => run("install_cached_app_update"),
  listenAppUpdateProgress: (handler) => listenPayload(NATIVE_EVENTS.appUpdateProgress, handler),
  getDownloadItems: () => callNative("get_download_items", undefined, []),
  startPendingDownload: (id, fileName) =>
    callNative(
      "start_pending_download",
      { id, fileName },
      {
        id,
        fileName,
        path: fileName,
        sourceLabel: "ai-webview",
        status: "queued",
        receivedBytes: 0,
        createdAt: Date.now(),
      },
    ),
  dismissPendingDownload: (id) => run("dismiss_pending_download", { id }),
  cancelDownload: (id) => run("cancel_download", { id }),
  removeDownloadItem: (id) => callNative("remove_download_item", { id }, []),
  clearFinishedDownloads: () => callNative("clear_finished_downloads", undefined, []),
  openDownloadFile: (id) => run("open_download_file", { id }),
  showDownloadInFolder: (id) => run("show_download_in_folder", { id }),
  listenDownloadItemChanged: (handler) => listenPayload(NATIVE_EVENTS.downloadItemChanged, handler),
  listenDownloadRequested: (handler) => listenPayload(NATIVE_EVENTS.downloadRequested, handler),
  listenPageDownloadBlocked: (handler) => listenPayload(NATIVE_EVENTS.pageDownloadBlocked, handler),
  listenUserNotice: (handler) => listenPayload(NATIVE_EVENTS.userNotice, handler),
  takeStartupNotices: () => callNative("take_startup_notices", undefined, []),
  listenDownloadCardAction: (handler) => listenPayload(NATIVE_EVENTS.downloadCardAction, handler),
};
