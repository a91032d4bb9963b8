// Downloads in the web UI: the queue of requests waiting for the save dialog, the list of records,
// the completion card and failure toast, and the short flight animation after a confirmed start.

import type { ConfirmationRequest } from "../../components/ConfirmDialog";
import {
  errorText,
  type AiSiteId,
  type DownloadCardAction,
  type DownloadItem,
  type NativeApi,
  type PendingDownload,
} from "../../native/nativeApi";
import { downloadSiteLabel } from "../../model/downloadFormat";
import type { DownloadListActions } from "../../model/panelActions";
import { Store, releaseWhenReady } from "./store";

export interface DownloadFlight {
  id: string;
  siteId: AiSiteId;
  accent: string;
}

export interface DownloadsState {
  items: DownloadItem[];
  pending: PendingDownload[];
  starting: boolean;
  flight: DownloadFlight | null;
}

export const INITIAL_DOWNLOADS_STATE: DownloadsState = { items: [], pending: [], starting: false, flight: null };

export const FLIGHT_CLEAR_MS = 940;
export const FLIGHT_PLAY_DELAY_MS = 40;

/** The changed item goes to the top; an older copy of it is dropped. */
export function withItemOnTop(items: readonly DownloadItem[], item: DownloadItem): DownloadItem[] {
  return [item, ...items.filter((entry) => entry.id !== item.id)];
}

export function failedDownloadToast(item: DownloadItem): string {
  return `下载失败：${item.fileName}\n${item.error || "请稍后重试"}`;
}

/** The optional parts of the view manager that downloads use; a manager without them shows nothing. */
export interface DownloadViewManager {
  showSite(siteId: AiSiteId): Promise<unknown>;
  playDownloadFlight?(siteId: AiSiteId, accent: string): Promise<unknown>;
  showDownloadCompleteNotice?(
    siteId: AiSiteId,
    id: string,
    fileName: string,
    accent: string,
    darkMode: boolean,
  ): Promise<unknown>;
}

export type DownloadsApi = Pick<
  NativeApi,
  | "getDownloadItems"
  | "startPendingDownload"
  | "dismissPendingDownload"
  | "cancelDownload"
  | "removeDownloadItem"
  | "clearFinishedDownloads"
  | "openDownloadFile"
  | "showDownloadInFolder"
  | "listenDownloadItemChanged"
  | "listenDownloadRequested"
  | "listenPageDownloadBlocked"
  | "listenDownloadCardAction"
>;

export interface DownloadsHost {
  api: DownloadsApi;
  manager(): DownloadViewManager;
  showToast(text: string): void;
  /** The latest values, read when an event or timer fires. */
  currentSiteId(): AiSiteId;
  currentAccent(): string;
  darkMode(): boolean;
  /** Asks in the shell's own dialog, where no page can draw; answers whether the user confirmed. */
  requestConfirmation(request: ConfirmationRequest): Promise<boolean>;
}

/**
 * The shell's question before a download card's action is carried out: it names the file and the site, and
 * its confirm button counts only a deliberate press. A launcher or program the page made itself is only offered
 * in its folder.
 */
export function cardActionConfirmation(action: DownloadCardAction): ConfirmationRequest {
  const site = downloadSiteLabel(action.sourceLabel);
  const file = `“${action.fileName}”`;
  const guarded = { context: `来自 ${site} 的下载`, guarded: true, cancelLabel: "取消" } as const;
  if (action.action === "folder") {
    return {
      ...guarded,
      title: "在文件夹中显示下载的文件？",
      message: `将在文件管理器中显示 ${site} 网页下载的文件 ${file}。`,
      confirmLabel: "显示文件夹",
    };
  }
  if (!action.openable) {
    return {
      ...guarded,
      title: "此文件不会直接打开",
      message: `${file} 是 ${site} 网页自己生成的可执行文件或启动器，为了安全不会直接打开。可以在文件夹中查看它。`,
      confirmLabel: "显示文件夹",
      tone: "danger",
    };
  }
  return {
    ...guarded,
    title: "打开下载的文件？",
    message: `将用默认程序打开 ${site} 网页下载的文件 ${file}。只打开你信任的文件。`,
    confirmLabel: "打开文件",
  };
}

export const PAGE_DOWNLOAD_BLOCKED_TOAST = "已阻止网页自动下载";

export class DownloadsController extends Store<DownloadsState> implements DownloadListActions {
  constructor(private readonly host: DownloadsHost) {
    super(INITIAL_DOWNLOADS_STATE);
  }

  private update(change: Partial<DownloadsState>): void {
    this.set({ ...this.getSnapshot(), ...change });
  }

  /** Follows download requests and record changes and loads the list; answers the clean-up. */
  start(): () => void {
    let active = true;
    const unlisteners: Array<() => void> = [];
    const keep = (unlisten: () => void) => unlisteners.push(unlisten);
    const isActive = () => active;
    const showFailure = (error: unknown) => {
      if (active) {
        this.host.showToast(errorText(error));
      }
    };

    releaseWhenReady(
      this.host.api.listenDownloadRequested((request) => {
        if (active) {
          this.queueRequest(request);
        }
      }),
      isActive,
      keep,
    ).catch(showFailure);

    releaseWhenReady(
      this.host.api.listenDownloadCardAction((action) => {
        if (active) {
          void this.confirmCardAction(action);
        }
      }),
      isActive,
      keep,
    ).catch(showFailure);

    releaseWhenReady(
      this.host.api.listenPageDownloadBlocked(() => {
        if (active) {
          this.host.showToast(PAGE_DOWNLOAD_BLOCKED_TOAST);
        }
      }),
      isActive,
      keep,
    ).catch(showFailure);

    this.host.api
      .getDownloadItems()
      .then((items) => {
        if (active) {
          this.update({ items });
        }
      })
      .catch(showFailure);

    releaseWhenReady(
      this.host.api.listenDownloadItemChanged((item) => {
        if (active) {
          this.itemChanged(item);
        }
      }),
      isActive,
      keep,
    ).catch(showFailure);

    return () => {
      active = false;
      for (const unlisten of unlisteners.splice(0)) {
        unlisten();
      }
    };
  }

  queueRequest(request: PendingDownload): void {
    const pending = this.getSnapshot().pending;
    if (pending.some((entry) => entry.id === request.id)) {
      return;
    }
    this.update({ pending: [...pending, request] });
  }

  itemChanged(item: DownloadItem): void {
    this.update({ items: withItemOnTop(this.getSnapshot().items, item) });
    if (item.status === "completed") {
      const manager = this.host.manager();
      // The card goes to the site shown now, which may differ from the one that started the download.
      manager
        .showDownloadCompleteNotice?.(
          this.host.currentSiteId(),
          item.id,
          item.fileName,
          this.host.currentAccent(),
          this.host.darkMode(),
        )
        ?.catch((error: unknown) => this.host.showToast(errorText(error)));
    } else if (item.status === "failed") {
      this.host.showToast(failedDownloadToast(item));
    }
  }

  private dropRequest(id: string): void {
    this.update({ pending: this.getSnapshot().pending.filter((entry) => entry.id !== id) });
  }

  async confirmPendingDownload(fileName: string): Promise<void> {
    const { pending, starting } = this.getSnapshot();
    const request = pending[0];
    if (!request || starting) {
      return;
    }
    this.update({ starting: true });
    try {
      const item = await this.host.api.startPendingDownload(request.id, fileName);
      this.update({
        items: withItemOnTop(this.getSnapshot().items, item),
        flight: { id: item.id, siteId: this.host.currentSiteId(), accent: this.host.currentAccent() },
      });
      this.dropRequest(request.id);
    } catch (error) {
      // The native side has consumed the request even when the start failed.
      this.dropRequest(request.id);
      this.host.showToast(errorText(error));
    } finally {
      this.update({ starting: false });
    }
  }

  /** Dismisses the shown request and every other one its view is waiting with: the user said no to that site. */
  async dismissFirstPendingDownload(): Promise<void> {
    const { pending, starting } = this.getSnapshot();
    const request = pending[0];
    if (!request || starting) {
      return;
    }
    const sameView = pending.filter((entry) => entry.sourceLabel === request.sourceLabel);
    try {
      for (const entry of sameView) {
        await this.host.api.dismissPendingDownload(entry.id);
        this.dropRequest(entry.id);
      }
    } catch (error) {
      this.host.showToast(errorText(error));
    }
  }

  /** A card's action goes ahead only once the user confirmed it in the shell's own dialog. */
  async confirmCardAction(action: DownloadCardAction): Promise<void> {
    if (!(await this.host.requestConfirmation(cardActionConfirmation(action)))) {
      return;
    }
    if (action.action === "open" && action.openable) {
      await this.openDownloadedFile(action.id);
    } else {
      await this.showDownloadFolder(action.id);
    }
  }

  async cancelDownloadItem(id: string): Promise<void> {
    try {
      await this.host.api.cancelDownload(id);
      this.host.showToast("正在取消下载");
    } catch (error) {
      this.host.showToast(errorText(error));
    }
  }

  async removeDownloadEntry(id: string): Promise<void> {
    try {
      this.update({ items: await this.host.api.removeDownloadItem(id) });
    } catch (error) {
      this.host.showToast(errorText(error));
    }
  }

  async clearFinishedEntries(): Promise<void> {
    try {
      this.update({ items: await this.host.api.clearFinishedDownloads() });
    } catch (error) {
      this.host.showToast(errorText(error));
    }
  }

  async openDownloadedFile(id: string): Promise<boolean> {
    try {
      await this.host.api.openDownloadFile(id);
      return true;
    } catch (error) {
      this.host.showToast(errorText(error));
      return false;
    }
  }

  async showDownloadFolder(id: string): Promise<boolean> {
    try {
      await this.host.api.showDownloadInFolder(id);
      return true;
    } catch (error) {
      this.host.showToast(errorText(error));
      return false;
    }
  }

  /** The title bar's refresh while the downloads panel is open; a failure reaches the caller. */
  async reloadList(): Promise<void> {
    this.update({ items: await this.host.api.getDownloadItems() });
  }

  /** Clears the flight after its animation time; run again whenever the flight changes. */
  armFlightClear(): () => void {
    const flight = this.getSnapshot().flight;
    if (!flight) {
      return () => {};
    }
    const timer = setTimeout(() => {
      if (this.getSnapshot().flight === flight) {
        this.update({ flight: null });
      }
    }, FLIGHT_CLEAR_MS);
    return () => clearTimeout(timer);
  }

  /**
   * Plays the flight once the views are back, shortly after, and only in the site that was current
   * when the user confirmed; run again whenever the flight, the parking or the manager changes.
   */
  scheduleFlightPlay(viewsParked: boolean): () => void {
    const flight = this.getSnapshot().flight;
    if (!flight || viewsParked) {
      return () => {};
    }
    const timer = setTimeout(() => {
      if (this.host.currentSiteId() !== flight.siteId) {
        return;
      }
      const manager = this.host.manager();
      manager
        .showSite(flight.siteId)
        .then(() => manager.playDownloadFlight?.(flight.siteId, flight.accent))
        .catch(() => {
          // A missed animation is cosmetic.
        });
    }, FLIGHT_PLAY_DELAY_MS);
    return () => clearTimeout(timer);
  }
}
