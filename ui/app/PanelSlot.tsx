// Where the management panels (nodes, downloads, settings) mount over the view area. The panels themselves
// live in their own components; this slot hands them what the application component owns.
import type { AppConfig, DownloadItem } from "../native/types";
import type { AiSiteEntry } from "../sites/aiSites";
import type { ProxyStatusValue } from "./proxyActions";

export type ManagementPanel = "downloads" | "nodes" | "settings";

export interface PanelSlotProps {
  activePanel: ManagementPanel;
  config: AppConfig | null;
  proxyStatus: ProxyStatusValue;
  refreshingNodes: boolean;
  downloadItems: DownloadItem[];
  currentSite: AiSiteEntry;
  onRefreshSubscription: () => void;
  onClearCurrentAiLoginData: () => void;
}

const PANEL_TITLES: Record<ManagementPanel, { title: string; className: string; region: string }> = {
  nodes: { title: "节点", className: "node-page", region: "节点管理" },
  downloads: { title: "下载", className: "download-page", region: "下载管理" },
  settings: { title: "设置", className: "settings-page", region: "设置" },
};

export function PanelSlot({ activePanel }: PanelSlotProps) {
  const panel = PANEL_TITLES[activePanel];
  return (
    <section className={`management-page ${panel.className}`} role="region" aria-label={panel.region}>
      <header className="management-page-head">
        <strong>{panel.title}</strong>
      </header>
      <div className="management-page-body" />
    </section>
  );
}
