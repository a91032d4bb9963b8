// The title bar's refresh button: it refreshes what is in front, the open panel's contents or else the shown site.
import { useSyncExternalStore } from "react";
import type { ManagementPanel } from "../components/panels/PanelHost";
import { useLatest, useOnce } from "./hooks";
import { Store } from "./panels/store";

export function refreshLabel(panel: ManagementPanel | null): string {
  switch (panel) {
    case "nodes":
      return "更新代理节点";
    case "downloads":
      return "刷新下载记录";
    case "settings":
      return "重新读取设置";
    default:
      return "刷新当前对话";
  }
}

export interface TitleBarRefreshHost {
  panel(): ManagementPanel | null;
  /** Fetches the subscription again; it keeps its own busy flag and reports its own failures. */
  refreshNodes(): Promise<void>;
  reloadDownloads(): Promise<void>;
  reloadSettings(): Promise<void>;
  refreshSite(): Promise<void>;
  currentSiteLabel(): string;
  showToast(text: string): void;
  showError(error: unknown): void;
}

/** Holds whether a refresh other than the nodes' one is under way; a press meanwhile does nothing. */
export class TitleBarRefresh extends Store<boolean> {
  constructor(private readonly host: TitleBarRefreshHost) {
    super(false);
  }

  readonly run = async (): Promise<void> => {
    const panel = this.host.panel();
    if (panel === "nodes") {
      await this.host.refreshNodes();
      return;
    }
    if (this.getSnapshot()) {
      return;
    }
    this.set(true);
    try {
      if (panel === "downloads") {
        await this.host.reloadDownloads();
        this.host.showToast("下载记录已刷新");
      } else if (panel === "settings") {
        await this.host.reloadSettings();
        this.host.showToast("设置已重新读取");
      } else {
        await this.host.refreshSite();
        this.host.showToast(`已刷新 ${this.host.currentSiteLabel()} 当前页面`);
      }
    } catch (error) {
      this.host.showError(error);
    } finally {
      this.set(false);
    }
  };
}

export function useTitleBarRefresh(host: TitleBarRefreshHost) {
  const latest = useLatest(host);
  const refresh = useOnce(
    () =>
      new TitleBarRefresh({
        panel: () => latest.current.panel(),
        refreshNodes: () => latest.current.refreshNodes(),
        reloadDownloads: () => latest.current.reloadDownloads(),
        reloadSettings: () => latest.current.reloadSettings(),
        refreshSite: () => latest.current.refreshSite(),
        currentSiteLabel: () => latest.current.currentSiteLabel(),
        showToast: (text) => latest.current.showToast(text),
        showError: (error) => latest.current.showError(error),
      }),
  );
  const busy = useSyncExternalStore(refresh.subscribe, refresh.getSnapshot);
  return { busy, run: refresh.run };
}
