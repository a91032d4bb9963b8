// The update flow's state, the only reducer that changes it, and the texts derived from it.

import type { CachedUpdateInfo, UpdateCheckResult, UpdateProgress } from "../native/nativeApi";

export type UpdatePhase = "idle" | "checking" | "available" | "downloading" | "downloaded" | "installing" | "latest";

/** A native progress payload, or one the UI makes itself (the start of a download has no total). */
export interface UpdateProgressValue {
  phase: UpdateProgress["phase"];
  downloaded: number;
  total?: number | null;
  percent?: number | null;
}

export interface UpdateState {
  phase: UpdatePhase;
  status: UpdateCheckResult | null;
  progress: UpdateProgressValue | null;
  cachedVersion?: string;
}

export const INITIAL_UPDATE_STATE: UpdateState = { phase: "idle", status: null, progress: null };

const DOWNLOAD_START_PROGRESS: UpdateProgressValue = { phase: "downloading", downloaded: 0, percent: 0 };

/** A package known to be complete, whatever its size. */
export const COMPLETE_UPDATE_PROGRESS: UpdateProgressValue = {
  phase: "downloaded",
  downloaded: 1,
  total: 1,
  percent: 100,
};

export type UpdateAction =
  | { type: "cache-loaded"; cache: CachedUpdateInfo }
  | { type: "check-start" }
  | { type: "check-success"; status: UpdateCheckResult }
  | { type: "check-error" }
  | { type: "download-start" }
  | { type: "download-progress"; progress: UpdateProgress }
  | { type: "download-error" }
  | { type: "install-start" }
  | { type: "install-error" };

function withoutCachedVersion(state: UpdateState): UpdateState {
  const { cachedVersion: _dropped, ...rest } = state;
  return rest;
}

export function updateReducer(state: UpdateState, action: UpdateAction): UpdateState {
  switch (action.type) {
    case "cache-loaded": {
      const version = action.cache.version;
      if (action.cache.downloaded === true && typeof version === "string" && version !== "") {
        return { ...state, phase: "downloaded", progress: COMPLETE_UPDATE_PROGRESS, cachedVersion: version };
      }
      if (state.cachedVersion !== undefined) {
        return withoutCachedVersion({ ...state, phase: "idle", progress: null });
      }
      return state;
    }
    case "check-start":
      return { ...state, phase: "checking", progress: null };
    case "check-success": {
      const status = action.status;
      if (!status.available) {
        return { phase: "latest", status, progress: null };
      }
      if (state.cachedVersion !== undefined && state.cachedVersion === status.version) {
        return { ...state, phase: "downloaded", status, progress: COMPLETE_UPDATE_PROGRESS };
      }
      return withoutCachedVersion({ ...state, phase: "available", status, progress: null });
    }
    case "check-error":
      if (state.cachedVersion !== undefined) {
        return { ...state, phase: "downloaded" };
      }
      return { ...state, phase: "idle", progress: null };
    case "download-start":
      return { ...state, phase: "downloading", progress: DOWNLOAD_START_PROGRESS };
    case "download-progress":
      return {
        ...state,
        phase: action.progress.phase === "preparing" ? "installing" : action.progress.phase,
        progress: action.progress,
      };
    case "download-error":
      return withoutCachedVersion({ ...state, phase: "available", progress: null });
    case "install-start":
      return { ...state, phase: "installing" };
    case "install-error":
      return { ...state, phase: "downloaded", progress: COMPLETE_UPDATE_PROGRESS };
  }
}

function knownPercent(state: UpdateState): number | null {
  const percent = state.progress?.percent;
  return typeof percent === "number" ? percent : null;
}

function percentText(percent: number): string {
  return String(Math.round(percent));
}

export function updateStatusText(state: UpdateState): string {
  const percent = knownPercent(state);
  switch (state.phase) {
    case "checking":
      return "正在检查更新";
    case "downloading":
      return percent === null ? "正在下载更新" : `正在下载 ${percentText(percent)}%`;
    case "downloaded":
      return `${state.cachedVersion || state.status?.version || "更新"} 已下载并通过校验`;
    case "installing":
      return "正在关闭相关进程并准备安装";
    case "available":
      if (state.status?.version) {
        return `可更新到 ${state.status.version}`;
      }
      break;
    case "latest":
      if (state.status) {
        return `当前已是最新版本 ${state.status.currentVersion}`;
      }
      break;
    case "idle":
      break;
  }
  return "当前版本可手动检查更新";
}

export function updateActionLabel(state: UpdateState): string {
  const percent = knownPercent(state);
  switch (state.phase) {
    case "checking":
      return "检查中";
    case "available":
      return "下载更新";
    case "downloading":
      return percent === null ? "下载中" : `下载中 ${percentText(percent)}%`;
    case "downloaded":
      return "安装并重启";
    case "installing":
      return "准备安装";
    case "idle":
    case "latest":
      return "检查更新";
  }
}

export function isUpdateBusy(state: UpdateState): boolean {
  return state.phase === "checking" || state.phase === "downloading" || state.phase === "installing";
}

export function isUpdateDownloadStep(state: UpdateState): boolean {
  return state.phase === "available" || state.phase === "downloading" || state.phase === "downloaded";
}

export function updateProgressValue(state: UpdateState): number {
  if (state.phase === "downloaded" || state.phase === "installing") {
    return 100;
  }
  return knownPercent(state) ?? 0;
}

export function showsUpdateProgress(state: UpdateState): boolean {
  return state.phase === "downloading" || state.phase === "downloaded" || state.phase === "installing";
}

const LIST_MARKER = /^\s*(?:[-*•]|[0-9]+[.)、])\s*/;
const TRAILING_STOP = /[；。]\s*$/;

/** The release notes as a list: markers, final stops, blanks and repeats removed. */
export function parseReleaseNotes(notes: string | null | undefined): string[] {
  if (!notes || notes.trim() === "") {
    return [];
  }
  const items: string[] = [];
  for (const line of notes.replace(/\r/g, "").split("\n")) {
    for (const piece of line.split("；")) {
      const item = piece.replace(LIST_MARKER, "").replace(TRAILING_STOP, "").trim();
      if (item !== "" && !items.includes(item)) {
        items.push(item);
      }
    }
  }
  return items;
}

/** The version a confirmation or a notes tile names: the cached one first. */
export function updateVersion(state: UpdateState): string | null {
  return state.cachedVersion || state.status?.version || null;
}
