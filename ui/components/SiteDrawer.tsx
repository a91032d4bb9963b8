import { ChevronDown, Circle, Download, Settings } from "lucide-react";
import { lazy, Suspense, useEffect, useRef, useState } from "react";
import type { ProxyStatusValue } from "../model/proxyStatus";
import type { AiSiteId } from "../native/types";
import type { AiSiteEntry } from "../sites/aiSites";
import { SiteMark } from "../sites/SiteMark";

// The dock's animation library is a third of the page's code, and the first frame, with the drawer closed, needs
// none of it: loaded apart, it no longer delays that frame; the drawer itself comes only after that frame.
const VerticalFloatingDock = lazy(() =>
  import("./VerticalFloatingDock").then((module) => ({ default: module.VerticalFloatingDock })),
);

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

export interface ScrollHints {
  above: boolean;
  below: boolean;
}

/** Which edges of a scrolled list have more behind them; a pixel of rounding counts as none. */
export function scrollHints(scrollTop: number, clientHeight: number, scrollHeight: number): ScrollHints {
  return { above: scrollTop > 1, below: scrollTop + clientHeight < scrollHeight - 1 };
}

// The dock's geometry (app.css): the list's padding above, the dock's own above and below, each slot and the gap
// between slots.
const LIST_PADDING = 8 + 4 + 4;
const SLOT_HEIGHT = 58;
const SLOT_GAP = 6;

/**
 * The list's height within `available` pixels: as many whole slots as fit, at least one, so the mark at its foot
 * is never cut by its edge nor lies under what follows it.
 */
export function wholeSlotsHeight(available: number, count: number): number {
  const fitting = Math.floor((available - LIST_PADDING + SLOT_GAP) / (SLOT_HEIGHT + SLOT_GAP));
  const shown = Math.max(1, Math.min(count, fitting));
  return LIST_PADDING + shown * SLOT_HEIGHT + (shown - 1) * SLOT_GAP;
}

/** The height of whole slots that the element's box holds, followed as it changes. */
function useWholeSlots(count: number) {
  const area = useRef<HTMLDivElement>(null);
  const [height, setHeight] = useState<number | null>(null);
  useEffect(() => {
    const element = area.current;
    if (!element || typeof ResizeObserver !== "function") {
      return;
    }
    const update = () => setHeight(wholeSlotsHeight(element.clientHeight, count));
    update();
    const observer = new ResizeObserver(update);
    observer.observe(element);
    return () => observer.disconnect();
  }, [count]);
  return { area, height };
}

/** Follows a scrolling element, and its content's size, to tell which of its edges hide more. */
function useScrollHints() {
  const list = useRef<HTMLDivElement>(null);
  const [hints, setHints] = useState<ScrollHints>({ above: false, below: false });
  useEffect(() => {
    const element = list.current;
    if (!element) {
      return;
    }
    const update = () => {
      const next = scrollHints(element.scrollTop, element.clientHeight, element.scrollHeight);
      setHints((current) => (current.above === next.above && current.below === next.below ? current : next));
    };
    update();
    element.addEventListener("scroll", update, { passive: true });
    const observer = typeof ResizeObserver === "function" ? new ResizeObserver(update) : null;
    observer?.observe(element);
    if (element.firstElementChild) {
      observer?.observe(element.firstElementChild);
    }
    return () => {
      element.removeEventListener("scroll", update);
      observer?.disconnect();
    };
  }, []);
  return { list, hints };
}

export function SiteDrawer(props: SiteDrawerProps) {
  const { list, hints } = useScrollHints();
  const { area: listArea, height: listHeight } = useWholeSlots(props.sites.length);
  const items = props.sites.map((site) => ({
    id: site.id,
    label: site.label,
    icon: <SiteMark site={site} size={128} />,
    active: site.id === props.currentSiteId,
    className: "ai-icon",
    onClick: () => props.onSelectSite(site.id),
  }));
  return (
    // Closed, the drawer sits outside the window: its buttons leave the keyboard order and the pointer's reach.
    <nav
      className="drawer liquid-glass"
      aria-label="AI 切换"
      data-open={props.open ? "true" : "false"}
      inert={!props.open}
    >
      <button type="button" className="drawer-handle liquid-glass" aria-label="收起 AI 抽屉" onClick={props.onClose}>
        ‹
      </button>
      <div ref={listArea} className="ai-list-area">
        <div
          ref={list}
          className="ai-list"
          data-more-above={hints.above ? "true" : "false"}
          data-more-below={hints.below ? "true" : "false"}
          style={listHeight === null ? undefined : { height: listHeight }}
        >
          <Suspense fallback={null}>
            <VerticalFloatingDock ariaLabel="AI 应用" items={items} />
          </Suspense>
        </div>
      </div>
      <span className="ai-list-more" aria-hidden="true">
        {hints.below ? <ChevronDown size={16} strokeWidth={2.4} /> : null}
      </span>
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
        <button
          type="button"
          className="drawer-status liquid-glass"
          aria-label="打开节点面板"
          onClick={props.onOpenNodes}
        >
          <Circle size={13} fill="currentColor" className={`status-dot ${props.proxyStatus}`} />
        </button>
        <button
          type="button"
          className="drawer-setting liquid-glass"
          aria-label="打开设置"
          onClick={props.onOpenSettings}
        >
          <Settings size={17} strokeWidth={2.2} />
        </button>
      </div>
    </nav>
  );
}
