// The management panel that the App shows over the view area, wired to the App's state and actions.

import type { AppConfig } from "../../native/nativeApi";
import type { ProxyStatusValue } from "../../model/proxyStatus";
import type {
  DownloadListActions,
  NodePanelActions,
  SettingsPanelActions,
  UpdatePanelActions,
} from "../../model/panelActions";
import type { UpdateState } from "../../model/updateState";
import type { DownloadItem } from "../../native/nativeApi";
import { AI_SITES, normalizeAiOrder, type AiSiteEntry } from "../../sites/aiSites";
import { SiteMark } from "../../sites/SiteMark";
import { DownloadsPage } from "./DownloadsPage";
import { NodesPage } from "./NodesPage";
import { SettingsPage } from "./SettingsPage";

export type ManagementPanel = "downloads" | "nodes" | "settings";

const ORDER_SITES = AI_SITES.map((site) => ({
  id: site.id,
  label: site.label,
  mark: <SiteMark site={site} size={22} />,
}));

const DEFAULT_OPACITY = 0.86;

export interface PanelHostProps {
  activePanel: ManagementPanel;
  config: AppConfig | null;
  currentSite: AiSiteEntry;
  proxyStatus: ProxyStatusValue;
  /** Why the proxy is unavailable, as the warning over proxied sites says it; null while it is not. */
  proxyReason: string | null;
  /** The proxy core cannot run at all (missing or broken), which only a reinstall mends. */
  proxyCoreUnusable: boolean;
  refreshingNodes: boolean;
  downloadItems: readonly DownloadItem[];
  updateState: UpdateState;
  downloads: DownloadListActions;
  nodes: NodePanelActions;
  settings: SettingsPanelActions;
  updates: UpdatePanelActions;
  /** The managed refresh with its announcement (the panels' update buttons). */
  onRefreshSubscription(): void;
}

export function PanelHost(props: PanelHostProps) {
  const { config, downloads, nodes, settings, updates } = props;
  switch (props.activePanel) {
    case "nodes":
      return (
        <NodesPage
          nodes={config?.nodes ?? []}
          currentNode={config?.currentNode}
          status={props.proxyStatus}
          reason={props.proxyReason}
          coreUnusable={props.proxyCoreUnusable}
          refreshingNodes={props.refreshingNodes}
          onSelectNode={(name) => void nodes.chooseNode(name)}
          onRefreshSubscription={props.onRefreshSubscription}
          onTestConnectivity={() => void nodes.testCurrentSiteConnectivity()}
          onSelectFastest={() => void nodes.selectFastestNode()}
        />
      );
    case "downloads":
      return (
        <DownloadsPage
          items={props.downloadItems}
          onCancel={(id) => void downloads.cancelDownloadItem(id)}
          onRemove={(id) => void downloads.removeDownloadEntry(id)}
          onClearFinished={() => void downloads.clearFinishedEntries()}
          onOpenFile={(id) => void downloads.openDownloadedFile(id)}
          onShowInFolder={(id) => void downloads.showDownloadFolder(id)}
        />
      );
    case "settings":
      return (
        <SettingsPage
          proxyStatus={props.proxyStatus}
          hasSubscription={typeof config?.subscriptionUrl === "string" && config.subscriptionUrl !== ""}
          nodeCount={config?.nodes.length ?? 0}
          proxyUpdatedAt={config?.proxyUpdatedAt}
          refreshingNodes={props.refreshingNodes}
          autostart={config?.autostart ?? true}
          shortcut={config?.shortcut}
          opacity={config?.opacity ?? DEFAULT_OPACITY}
          darkMode={config?.darkMode ?? false}
          aiOrder={normalizeAiOrder(config?.aiOrder)}
          orderSites={ORDER_SITES}
          currentSiteLabel={props.currentSite.label}
          updateState={props.updateState}
          onRefreshSubscription={props.onRefreshSubscription}
          onSetAutostart={(enabled) => void settings.setAutostartPreference(enabled)}
          onRegisterShortcut={(text) => settings.setShortcutPreference(text)}
          onSetOpacity={(value) => settings.setOpacityPreference(value)}
          onSetDarkMode={(enabled) => settings.setDarkModePreference(enabled)}
          onReorderAi={(order) => settings.setAiOrderPreference(order)}
          onUpdateAction={() => void updates.handleUpdateAction()}
          onClearCurrentAiLoginData={() => void settings.clearCurrentAiLoginData()}
        />
      );
  }
}
