import { Circle, Download, Settings } from "lucide-react";
import type { ProxyStatusValue } from "../app/proxyActions";
import type { AiSiteId } from "../native/types";
import type { AiSiteEntry } from "../sites/aiSites";
import { SiteMark } from "../sites/SiteMark";
import { VerticalFloatingDock } from "./VerticalFloatingDock";


export interface SiteDrawerProps {
  sites: AiSiteEntry[];
  currentSiteId: AiSiteId;
  open: boolean;
  proxyStatus: ProxyStatusValue;
  activeDownloadCount: number;
  onClose: () => void;
  onSelectSite: (siteId: AiSiteId) => void;
  onOpenDownloads: () => void;
  onOpenNodes: () => void;
  onOpenSettings: () => void;
}

export function SiteDrawer(props: SiteDrawerProps) {
  const items = props.sites.map((site) => ({
    id: site.id,
    label: site.label,
    icon: <SiteMark site={site} size={128} />,
    active: site.id === props.currentSiteId,
    className: "ai-icon",
    onClick: () => props.onSelectSite(site.id),
  }));
  return (
    <nav className="drawer liquid-glass" aria-label="AI 切换" data-open={props.open ? "true" : "false"}>
      <button type="button" className="drawer-handle liquid-glass" aria-label="收起 AI 抽屉" onClick={props.onClose}>
        ‹
      </button>
      <div className="ai-list">
        <VerticalFloatingDock ariaLabel="AI 应用" items={items} />
      </div>
      <div className="drawer-bottom">
        <button
          type="button"
          className="drawer-download liquid-glass"
          aria-label="打开下载管理"
          onClick={props.onOpenDownloads}
        >
          <Download size={17} strokeWidth={2.2} />
          {props.activeDownloadCount > 0 ? (
            <span className="download-count-badge" aria-label={`${props.activeDownloadCount} 个下载进行中`}>
              {Math.min(props.activeDownloadCount, 9)}
            </span>
          ) : null}
        </button>
        <button type="button" className="drawer-status liquid-glass" aria-label="打开节点面板" onClick={props.onOpenNodes}>
          <Circle size={13} fill="currentColor" className={`status-dot ${props.proxyStatus}`} />
        </button>
        <button type="button" className="drawer-setting liquid-glass" aria-label="打开设置" onClick={props.onOpenSettings}>
          <Settings size={17} strokeWidth={2.2} />
        </button>
      </div>
    </nav>
  );
}
