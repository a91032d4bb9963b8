// The title bar's refresh button: it refreshes what is in front, the open panel's contents or else the shown site.
// A proxied site that waits for a proxy has no page to reload: there the button fetches the proxy nodes again,
// which is what would bring the page.
import { useSyncExternalStore } from "react";
import type { ManagementPanel } from "../components/panels/PanelHost";
import { useOnce } from "../hooks/useOnce";
import { useStableHandlers } from "../hooks/useStableHandler";
import { Store } from "./panels/store";

export type RefreshTarget = ManagementPanel | "site";

export function refreshTarget(panel: ManagementPanel | null, siteWaitsForProxy: boolean): RefreshTarget {
  return panel ?? (siteWaitsForProxy ? "nodes" : "site");
}

export function refreshLabel(target: RefreshTarget): string {
  switch (target) {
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
  target(): RefreshTarget;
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
    const target = this.host.target();
    if (target === "nodes") {
      await this.host.refreshNodes();
      return;
    }
    if (this.getSnapshot()) {
      return;
    }
    this.set(true);
    try {
      if (target === "downloads") {
        await this.host.reloadDownloads();
        this.host.showToast("下载记录已刷新");
      } else if (target === "settings") {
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
  const { target, refreshNodes, reloadDownloads, reloadSettings, refreshSite, currentSiteLabel, showToast, showError } =
    useStableHandlers(host);
  const refresh = useOnce(
    () =>
      new TitleBarRefresh({
        target,
        refreshNodes,
        reloadDownloads,
        reloadSettings,
        refreshSite,
        currentSiteLabel,
        showToast,
        showError,
      }),
  );
  const busy = useSyncExternalStore(refresh.subscribe, refresh.getSnapshot);
  return { busy, run: refresh.run };
}
