// Records that cross the bridge, as the native side writes them (camelCase keys, absent values as null).
// Members marked optional are the ones the browser fallbacks leave out.

import type { AiSiteId } from "./generated/nativeContract";

export type { AiSiteId };

export type DockEdge = "left" | "right";

export interface WindowState {
  width: number;
  height: number;
  x: number | null;
  y: number | null;
  monitorName: string | null;
  edge: DockEdge;
  edgeHidden: boolean;
  pinned: boolean;
}

export interface ProxyNode {
  name: string;
  nodeType: string;
  server: string;
  port: number;
  raw: unknown;
}

export interface UsageEvent {
  siteId: AiSiteId;
  at: string;
}

export interface PersistedMihomoRoute {
  proxyPort: number;
  controllerPort: number;
  secret: string;
}

export interface AppConfig {
  firstRunCompleted: boolean;
  subscriptionUrl?: string | null;
  proxyUpdatedAt?: string | null;
  bootstrapUrl?: string | null;
  nodes: ProxyNode[];
  currentNode?: string | null;
  mihomoRoute: PersistedMihomoRoute | null;
  window: WindowState;
  currentSite: AiSiteId;
  aiOrder: AiSiteId[];
  usageEvents: UsageEvent[];
  shortcut?: string | null;
  opacity: number;
  autostart: boolean;
  darkMode: boolean;
}

export interface UiPreferences {
  currentSite: AiSiteId;
  aiOrder: AiSiteId[];
  opacity: number;
  darkMode: boolean;
}

/** Why no core serves, where the cause has its own help; absent when the message alone explains it. */
export type ProxyFailure = "coreMissing" | "configRefused" | "coreEnded" | "coreGaveUp";

export interface ProxyStatus {
  running: boolean;
  proxyAvailable: boolean;
  proxyPort?: number | null;
  controllerPort?: number | null;
  currentNode?: string | null;
  message?: string | null;
  failure?: ProxyFailure | null;
}

export interface ConnectivityResult {
  siteId: string;
  reachable: boolean;
  message: string;
}

export type DownloadStatus = "queued" | "downloading" | "completed" | "failed" | "cancelled";

export interface DownloadItem {
  id: string;
  fileName: string;
  path: string;
  sourceLabel: string;
  status: DownloadStatus;
  receivedBytes: number;
  totalBytes?: number | null;
  createdAt: number;
  completedAt?: number | null;
  error?: string | null;
}

export interface PendingDownload {
  id: string;
  fileName: string;
  directory: string;
  sourceLabel: string;
}

/** The user clicked "打开文件" or "文件夹" on the download card a page shows; nothing is opened before the shell asks. */
export interface DownloadCardAction {
  id: string;
  action: "open" | "folder";
  fileName: string;
  sourceLabel: string;
  /** False for a launcher or program the page made itself: it is only ever shown in its folder. */
  openable: boolean;
}

export interface UpdateCheckResult {
  available: boolean;
  currentVersion: string;
  version?: string | null;
  notes?: string | null;
  date?: string | null;
}

export interface CachedUpdateInfo {
  downloaded: boolean;
  version?: string | null;
}

export type UpdateProgressPhase = "downloading" | "downloaded" | "preparing";

export interface UpdateProgress {
  phase: UpdateProgressPhase;
  downloaded: number;
  total: number | null;
  percent: number | null;
}

export type ResizeDirection =
  "North" | "South" | "East" | "West" | "NorthEast" | "NorthWest" | "SouthEast" | "SouthWest";

/** What the desktop lets Pellora do with its window; a control the desktop refuses says so where it stands. */
export interface DesktopAbilities {
  alwaysOnTop: boolean;
  globalShortcut: boolean;
  sideButtons: boolean;
  tray: boolean;
}
