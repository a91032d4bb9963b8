import { Copy, Minus, Pin, RefreshCcw, Square, X } from "lucide-react";
import type { PointerEvent as ReactPointerEvent } from "react";
import type { AiSiteEntry } from "../sites/aiSites";
import { SiteMark } from "../sites/SiteMark";
import { NO_PIN_TEXT, useDesktopAbilities } from "./desktopAbilities";

export interface TopBarProps {
  currentSite: AiSiteEntry;
  pinned: boolean;
  maximized: boolean;
  onOpenDrawer: () => void;
  refreshLabel: string;
  refreshing: boolean;
  onRefresh: () => void;
  onTogglePinned: () => void;
  onMinimize: () => void;
  onToggleMaximized: () => void;
  onClose: () => void;
  onPrepareWindowDrag: (event: ReactPointerEvent<HTMLDivElement>) => void;
  onDragZoneDoubleClick?: () => void;
}

export function TopBar(props: TopBarProps) {
  const pinOffered = useDesktopAbilities().alwaysOnTop;
  const pinLabel = !pinOffered ? NO_PIN_TEXT : props.pinned ? "窗口已置顶，点击取消" : "置顶窗口";
  const maximizeLabel = props.maximized ? "还原窗口" : "最大化窗口";
  return (
    <header className="topbar">
      <button type="button" className="current-ai" aria-label="展开 AI 抽屉" onClick={props.onOpenDrawer}>
        <SiteMark site={props.currentSite} size={24} />
      </button>
      <div
        className="drag-zone"
        data-pellora-drag-region=""
        onPointerDown={props.onPrepareWindowDrag}
        onDoubleClick={props.onDragZoneDoubleClick}
      />
      <div className="window-tools" aria-label="窗口工具">
        <button
          type="button"
          className="tool liquid-glass"
          aria-label={props.refreshLabel}
          title={props.refreshLabel}
          aria-busy={props.refreshing}
          disabled={props.refreshing}
          onClick={props.onRefresh}
        >
          <RefreshCcw size={15} strokeWidth={2.2} className={props.refreshing ? "refresh-spin" : undefined} />
        </button>
        <button
          type="button"
          className={`tool liquid-glass pin-toggle${props.pinned ? " active" : ""}`}
          aria-label={pinLabel}
          title={pinLabel}
          aria-pressed={props.pinned}
          disabled={!pinOffered}
          onClick={props.onTogglePinned}
        >
          <Pin size={15} strokeWidth={props.pinned ? 2.5 : 2.2} />
          {props.pinned ? <span className="pin-status-dot" aria-hidden="true" /> : null}
        </button>
        <button
          type="button"
          className="tool liquid-glass"
          aria-label="最小化到任务栏"
          title="最小化到任务栏"
          onClick={props.onMinimize}
        >
          <Minus size={16} strokeWidth={2.2} />
        </button>
        <button
          type="button"
          className="tool liquid-glass"
          aria-label={maximizeLabel}
          title={maximizeLabel}
          aria-pressed={props.maximized}
          onClick={props.onToggleMaximized}
        >
          {props.maximized ? <Copy size={14} strokeWidth={2.1} /> : <Square size={14} strokeWidth={2.1} />}
        </button>
        <button
          type="button"
          className="tool liquid-glass danger"
          aria-label="关闭到托盘"
          title="关闭到托盘"
          onClick={props.onClose}
        >
          <X size={16} strokeWidth={2.2} />
        </button>
      </div>
    </header>
  );
}
