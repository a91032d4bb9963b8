// The update flow behind the settings panel's update tile: silent check after start, check on request,
// download with progress, and install after the user confirmed.

import { errorText, type AiSiteId, type CachedUpdateInfo, type NativeApi } from "../../native/nativeApi";
import type { UpdatePanelActions } from "../../model/panelActions";
import { Store, releaseWhenReady } from "./store";
import {
  INITIAL_UPDATE_STATE,
  updateReducer,
  updateVersion,
  type UpdateAction,
  type UpdateState,
} from "../../model/updateState";

export const SILENT_CHECK_DELAY_MS = 6000;

export type UpdateApi = Pick<
  NativeApi,
  "checkAppUpdate" | "getCachedAppUpdate" | "downloadAppUpdate" | "installCachedAppUpdate" | "listenAppUpdateProgress"
>;

export interface UpdateConfirmation {
  context: string;
  title: string;
  message: string;
  confirmLabel: string;
  cancelLabel?: string;
  tone?: "default" | "update" | "danger" | "exit";
}

export interface UpdateFlowHost {
  api: UpdateApi;
  showToast(text: string): void;
  requestConfirmation(request: UpdateConfirmation): Promise<boolean>;
  /**
   * Brings the AI views back after an install that closed them and then failed; without this the
   * content area would stay empty until the next start.
   */
  recreateAiViews(): Promise<void>;
}

export function installConfirmation(version: string | null): UpdateConfirmation {
  return {
    context: "软件更新",
    title: version ? `安装 ${version}？` : "安装已下载更新？",
    message: "安装前会关闭当前 AI 网页并停止本地代理，随后启动安装程序并重新打开 Pellora。",
    confirmLabel: "停止并安装",
    tone: "update",
  };
}

export class UpdateFlow extends Store<UpdateState> implements UpdatePanelActions {
  private checkInFlight = false;
  private installing = false;
  private pagesClosing = false;

  constructor(private readonly host: UpdateFlowHost) {
    super(INITIAL_UPDATE_STATE);
  }

  dispatch(action: UpdateAction): void {
    if (action.type === "download-progress" && action.progress.phase === "preparing" && this.installing) {
      // The native install sends this right before it closes the AI pages.
      this.pagesClosing = true;
    }
    this.set(updateReducer(this.getSnapshot(), action));
  }

  /** Follows progress events and asks for a cached package once; answers the clean-up. */
  start(): () => void {
    let active = true;
    let unlisten: (() => void) | null = null;
    releaseWhenReady(
      this.host.api.listenAppUpdateProgress((progress) => {
        if (active) {
          this.dispatch({ type: "download-progress", progress });
        }
      }),
      () => active,
      (release) => {
        unlisten = release;
      },
    ).catch((error: unknown) => {
      if (active) {
        this.host.showToast(errorText(error));
      }
    });
    this.host.api
      .getCachedAppUpdate()
      .then((cache) => {
        if (active) {
          this.dispatch({ type: "cache-loaded", cache });
        }
      })
      .catch(() => {
        // Knowing about a cached package is a convenience; the check finds it again.
      });
    return () => {
      active = false;
      unlisten?.();
    };
  }

  /** Arms the one silent check; call once the settings have loaded. Answers the clean-up. */
  armSilentCheck(): () => void {
    const timer = setTimeout(() => {
      void this.silentCheck();
    }, SILENT_CHECK_DELAY_MS);
    return () => clearTimeout(timer);
  }

  private async silentCheck(): Promise<void> {
    if (this.checkInFlight) {
      return;
    }
    this.checkInFlight = true;
    try {
      this.dispatch({ type: "check-success", status: await this.host.api.checkAppUpdate() });
    } catch {
      // A check nobody asked for fails quietly.
    } finally {
      this.checkInFlight = false;
    }
  }

  cacheLoaded(cache: CachedUpdateInfo): void {
    this.dispatch({ type: "cache-loaded", cache });
  }

  handleUpdateAction(): Promise<void> {
    switch (this.getSnapshot().phase) {
      case "idle":
      case "latest":
        return this.runUpdateCheck();
      case "available":
        return this.downloadUpdate();
      case "downloaded":
        return this.installUpdate();
      default:
        return Promise.resolve();
    }
  }

  async runUpdateCheck(): Promise<void> {
    if (this.checkInFlight) {
      return;
    }
    this.checkInFlight = true;
    this.dispatch({ type: "check-start" });
    try {
      const status = await this.host.api.checkAppUpdate();
      this.dispatch({ type: "check-success", status });
      this.host.showToast(status.available && status.version ? `发现新版本 ${status.version}` : "当前已是最新版本");
    } catch (error) {
      this.dispatch({ type: "check-error" });
      this.host.showToast(errorText(error));
    } finally {
      this.checkInFlight = false;
    }
  }

  async downloadUpdate(): Promise<void> {
    this.dispatch({ type: "download-start" });
    try {
      this.dispatch({ type: "cache-loaded", cache: await this.host.api.downloadAppUpdate() });
      this.host.showToast("更新已下载，可以安装");
    } catch (error) {
      this.dispatch({ type: "download-error" });
      this.host.showToast(errorText(error));
    }
  }

  async installUpdate(): Promise<void> {
    const confirmed = await this.host.requestConfirmation(installConfirmation(updateVersion(this.getSnapshot())));
    if (!confirmed) {
      return;
    }
    this.installing = true;
    this.pagesClosing = false;
    this.dispatch({ type: "install-start" });
    try {
      await this.host.api.installCachedAppUpdate();
      this.host.showToast("更新安装已启动");
    } catch (installError) {
      try {
        this.dispatch({ type: "cache-loaded", cache: await this.host.api.getCachedAppUpdate() });
      } catch {
        this.dispatch({ type: "install-error" });
      }
      if (this.pagesClosing) {
        await this.host.recreateAiViews().catch((error: unknown) => this.host.showToast(errorText(error)));
      }
      this.host.showToast(errorText(installError));
    } finally {
      this.installing = false;
      this.pagesClosing = false;
    }
  }
}

/** The manager operation that recreates one site's view, keeping its page address when it still has one. */
export interface RebuildingManager {
  rebuild(siteId: AiSiteId, keepUrl?: boolean): Promise<unknown>;
}

/** Recreates every site view the manager holds (a site without a view is left alone by the manager). */
export async function recreateAllAiViews(manager: RebuildingManager, siteIds: readonly AiSiteId[]): Promise<void> {
  const results = await Promise.allSettled(siteIds.map((siteId) => manager.rebuild(siteId, true)));
  const failed = results.find((result): result is PromiseRejectedResult => result.status === "rejected");
  if (failed) {
    throw failed.reason;
  }
}
