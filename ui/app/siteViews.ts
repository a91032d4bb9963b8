// The AI site views as the App drives them: which site is shown, loading it behind the placeholder, preloading
// likely next sites when idle, refreshing, and parking every view while something of the page must be seen.
import { useEffect, useEffectEvent, useSyncExternalStore, type DragEvent } from "react";
import type { NativeApi } from "../native/nativeApi";
import type { AiSiteId, UsageEvent } from "../native/types";
import { AI_SITES, type AiSiteEntry } from "../sites/aiSites";
import type { AiWebviewManager } from "../webviews/AiWebviewManager";
import type { Bounds } from "../webviews/bounds";
import { useOnce } from "../hooks/useOnce";
import { useStableHandlers } from "../hooks/useStableHandler";
import { Store } from "./panels/store";
import type { ProxyStatusValue } from "../model/proxyStatus";
import { recommendPreloadSites, scheduleWhenIdle, sleep } from "./preload";
import { ShownSite } from "./shownSite";

/** What the App needs of a view manager; the optional ones count as loaded and ready. */
export interface WebviewManagerLike {
  ensureSite: AiWebviewManager["ensureSite"];
  showSite: AiWebviewManager["showSite"];
  hideAll: AiWebviewManager["hideAll"];
  refresh: AiWebviewManager["refresh"];
  rebuild: AiWebviewManager["rebuild"];
  layout: AiWebviewManager["layout"];
  focus: AiWebviewManager["focus"];
  clearSite: AiWebviewManager["clearSite"];
  setDarkMode: AiWebviewManager["setDarkMode"];
  hasSiteLoaded?: AiWebviewManager["hasSiteLoaded"];
  waitForSiteReady?: AiWebviewManager["waitForSiteReady"];
  knowLoadStates?: AiWebviewManager["knowLoadStates"];
  playDownloadFlight?: AiWebviewManager["playDownloadFlight"];
  showDownloadCompleteNotice?: AiWebviewManager["showDownloadCompleteNotice"];
}

export const PRELOAD_DELAY_MS = 900;
export const PRELOAD_RETRY_MS = 400;
export const PRELOAD_PAUSE_MS = 120;
/** A refresh that answers quickly shows no placeholder; one that shows it keeps it long enough to be read. */
export const REFRESH_PLACEHOLDER_DELAY_MS = 120;
export const REFRESH_PLACEHOLDER_MINIMUM_MS = 220;

export function siteEntry(id: AiSiteId): AiSiteEntry {
  return AI_SITES.find((site) => site.id === id) ?? AI_SITES[0];
}

export interface LoadOverlay {
  siteId: AiSiteId;
  reason: "initial" | "refresh";
  requestId: number;
}

export interface SiteViewsState {
  /** The placeholder shown while a site first loads or refreshes. */
  loadOverlay: LoadOverlay | null;
}

/** Whether the placeholder covers the given site (a panel hides it). */
export function overlayCovers(overlay: LoadOverlay | null, siteId: AiSiteId, panelOpen: boolean): boolean {
  return overlay !== null && overlay.siteId === siteId && !panelOpen;
}

export interface ParkingReasons {
  settingsLoaded: boolean;
  confirmationOpen: boolean;
  saveDialogOpen: boolean;
  panelOpen: boolean;
  route: AiSiteEntry["route"];
  proxyStatus: ProxyStatusValue;
  proxyUrl: string | null;
}

/** A proxied site has nothing to show while the proxy is down or has not yet answered with an address. */
export function siteWaitsForProxy(
  route: AiSiteEntry["route"],
  proxyStatus: ProxyStatusValue,
  proxyUrl: string | null,
): boolean {
  return route === "proxy" && (proxyStatus === "error" || (proxyStatus === "connecting" && !proxyUrl));
}

/** A native view covers the page: it steps off-screen while the page must be seen or has nothing to show. */
export function viewsMustPark(reasons: ParkingReasons): boolean {
  return (
    !reasons.settingsLoaded ||
    reasons.confirmationOpen ||
    reasons.saveDialogOpen ||
    reasons.panelOpen ||
    siteWaitsForProxy(reasons.route, reasons.proxyStatus, reasons.proxyUrl)
  );
}

export interface SiteViewsHost {
  api: Pick<NativeApi, "parkAllAiWebviews">;
  manager: WebviewManagerLike;
  showToast(text: string): void;
  showError(error: unknown): void;
  /** A site was picked: the drawer and any panel close. */
  siteChosen(): void;
  /** Saves the choice and counts its use. */
  persistSelection(siteId: AiSiteId): void;
  panelOpen(): boolean;
  /** Where the shown view goes; null until the frame has been measured. */
  layoutBounds(): Bounds | null;
  /** Preloading waits while the window is minimised or being resized. */
  busyWindow(): boolean;
}

export interface ShowRequest {
  site: AiSiteEntry;
  proxyUrl: string | null;
  hasSubscription: boolean;
  preloadCandidates: readonly AiSiteEntry[];
}

export class SiteViews extends Store<SiteViewsState> {
  private requestCounter = 0;
  private parked = false;
  private parkInFlight: Promise<void> | null = null;

  constructor(
    private readonly host: SiteViewsHost,
    private readonly shownSite = new ShownSite("deepseek"),
  ) {
    super({ loadOverlay: null });
  }

  get currentSiteId(): AiSiteId {
    return this.shownSite.id;
  }

  private change(fields: Partial<SiteViewsState>): void {
    this.set({ ...this.getSnapshot(), ...fields });
  }

  private siteLoaded(siteId: AiSiteId): boolean {
    return this.host.manager.hasSiteLoaded?.(siteId) ?? true;
  }

  private showOverlay(siteId: AiSiteId, reason: LoadOverlay["reason"], requestId: number): void {
    this.change({ loadOverlay: { siteId, reason, requestId } });
  }

  private clearOverlay(requestId: number): void {
    const overlay = this.getSnapshot().loadOverlay;
    if (overlay && overlay.requestId === requestId) {
      this.change({ loadOverlay: null });
    }
  }

  /** The site named by the settings, without saving it again. */
  setCurrentSite(siteId: AiSiteId): void {
    this.shownSite.show(siteId);
  }

  /** The user picks a site: one not loaded yet shows the placeholder at once. */
  readonly select = (siteId: AiSiteId): void => {
    if (!this.siteLoaded(siteId)) {
      this.showOverlay(siteId, "initial", ++this.requestCounter);
      this.host.manager.hideAll().catch((error) => this.host.showError(error));
    }
    this.shownSite.show(siteId);
    this.host.siteChosen();
    this.host.persistSelection(siteId);
  };

  /** Every view off-screen; calls while one is under way share it. */
  park(): Promise<void> {
    if (this.parkInFlight) {
      return this.parkInFlight;
    }
    if (this.parked) {
      return Promise.resolve();
    }
    this.parked = true;
    const park: Promise<void> = Promise.all([this.host.manager.hideAll(), this.host.api.parkAllAiWebviews()])
      .then(
        () => {},
        (error) => {
          this.parked = false;
          throw error;
        },
      )
      .finally(() => {
        if (this.parkInFlight === park) {
          this.parkInFlight = null;
        }
      });
    this.parkInFlight = park;
    return park;
  }

  /**
   * Loads (behind the placeholder, the first time) and shows the requested site, then preloads likely next
   * sites of the same route when idle. Answers the function that abandons it.
   */
  show(request: ShowRequest): () => void {
    this.parked = false;
    this.parkInFlight = null;
    const { manager } = this.host;
    const requestId = ++this.requestCounter;
    const { site, proxyUrl: address, hasSubscription } = request;
    let cancelled = false;
    let cancelPreload: () => void = () => {};

    const preload = () => {
      if (cancelled) {
        return;
      }
      if (this.host.busyWindow()) {
        cancelPreload = scheduleWhenIdle(preload, PRELOAD_RETRY_MS);
        return;
      }
      void (async () => {
        try {
          for (const candidate of request.preloadCandidates) {
            if (cancelled) {
              return;
            }
            if (
              candidate.id === site.id ||
              (hasSubscription && site.route === "direct") ||
              candidate.route !== site.route ||
              (candidate.route === "proxy" && !address)
            ) {
              continue;
            }
            if (this.host.busyWindow()) {
              cancelPreload = scheduleWhenIdle(preload, PRELOAD_RETRY_MS);
              return;
            }
            const bounds = this.host.layoutBounds();
            if (!bounds) {
              return;
            }
            await manager.ensureSite(candidate, bounds, address);
            if (!cancelled) {
              await sleep(PRELOAD_PAUSE_MS);
            }
          }
        } catch (error) {
          if (!cancelled) {
            this.host.showError(error);
          }
        }
      })();
    };

    void (async () => {
      try {
        const bounds = this.host.layoutBounds();
        if (!bounds) {
          return;
        }
        let needsFirstLoad = !this.siteLoaded(site.id);
        if (needsFirstLoad) {
          this.showOverlay(site.id, "initial", requestId);
          // A view made for an earlier page of this window may have loaded already: it stays where it is.
          await manager.knowLoadStates?.();
          if (cancelled) {
            return;
          }
          needsFirstLoad = !this.siteLoaded(site.id);
          if (needsFirstLoad) {
            await manager.hideAll();
          } else {
            this.clearOverlay(requestId);
          }
        }
        await manager.ensureSite(site, bounds, address);
        if (cancelled) {
          return;
        }
        if (needsFirstLoad) {
          const ready = manager.waitForSiteReady ? await manager.waitForSiteReady(site.id) : true;
          if (cancelled || this.requestCounter !== requestId) {
            return;
          }
          await manager.showSite(site.id);
          this.clearOverlay(requestId);
          if (!ready) {
            this.host.showToast(`${site.label} 加载时间较长，已先显示页面`);
          }
        } else {
          await manager.showSite(site.id);
          this.clearOverlay(requestId);
        }
        if (!cancelled) {
          cancelPreload = scheduleWhenIdle(preload, PRELOAD_DELAY_MS);
        }
      } catch (error) {
        this.clearOverlay(requestId);
        this.host.showError(error);
      }
    })();
    return () => {
      cancelled = true;
      cancelPreload();
    };
  }

  /**
   * Reloads the shown site. The placeholder appears only if the reload takes a moment, and not over a panel;
   * the view comes back unless the user has moved on meanwhile. Rejects with the reload's failure.
   */
  async refresh(): Promise<void> {
    const { manager } = this.host;
    const siteId = this.currentSiteId;
    const requestId = ++this.requestCounter;
    const panelWasOpen = this.host.panelOpen();
    let shownAt: number | null = null;
    let hiding: Promise<void> | null = null;
    const timer = setTimeout(() => {
      if (this.currentSiteId === siteId && !panelWasOpen) {
        shownAt = performance.now();
        this.showOverlay(siteId, "refresh", requestId);
        hiding = manager.hideAll();
        hiding.catch(() => {});
      }
    }, REFRESH_PLACEHOLDER_DELAY_MS);
    let failure: unknown = null;
    try {
      await manager.refresh(siteId);
    } catch (error) {
      failure = error ?? "原生操作失败";
    }
    clearTimeout(timer);
    if (hiding) {
      await (hiding as Promise<void>).catch(() => {});
    }
    if (shownAt !== null) {
      const remaining = REFRESH_PLACEHOLDER_MINIMUM_MS - (performance.now() - shownAt);
      if (remaining > 0) {
        await sleep(remaining);
      }
    }
    if (this.currentSiteId === siteId && this.requestCounter === requestId && hiding) {
      await manager.showSite(siteId);
    }
    this.clearOverlay(requestId);
    if (failure !== null) {
      throw failure;
    }
  }
}

function isFileDrag(event: DragEvent): boolean {
  const transfer = event.dataTransfer;
  if (!transfer) {
    return false;
  }
  return (transfer.files && transfer.files.length > 0) || Array.from(transfer.types ?? []).includes("Files");
}

/** The site views for the App's life, moving the shown site the App holds. */
export function useSiteViews(host: SiteViewsHost, shownSite: ShownSite) {
  const { showToast, showError, siteChosen, persistSelection, panelOpen, layoutBounds, busyWindow } =
    useStableHandlers(host);
  const views = useOnce(
    () =>
      new SiteViews(
        {
          api: host.api,
          manager: host.manager,
          showToast,
          showError,
          siteChosen,
          persistSelection,
          panelOpen,
          layoutBounds,
          busyWindow,
        },
        shownSite,
      ),
  );
  const state = useSyncExternalStore(views.subscribe, views.getSnapshot);
  const currentSiteId = useSyncExternalStore(shownSite.subscribe, shownSite.getSnapshot);
  return { ...state, currentSiteId, currentSite: siteEntry(currentSiteId), views };
}

export interface ShownSiteOptions {
  manager: WebviewManagerLike;
  currentSite: AiSiteEntry;
  /** Null until the content frame has been measured. */
  layoutBounds: Bounds | null;
  parked: boolean;
  settingsLoaded: boolean;
  darkMode: boolean;
  hasSubscription: boolean;
  proxyUrl: string | null;
  usageEvents: readonly UsageEvent[];
  showToast(text: string): void;
  showError(error: unknown): void;
}

/** Keeps the views where the page's state says: parked, or the current site shown, and in its colour scheme. */
export function useShownSite(views: SiteViews, options: ShownSiteOptions) {
  const showError = useEffectEvent((error: unknown) => options.showError(error));
  const { manager, currentSite, parked, settingsLoaded, darkMode, hasSubscription, proxyUrl, usageEvents } = options;
  const hasLayoutBounds = options.layoutBounds !== null;

  // Park, or load and show the current site, whenever what is to be shown changes.
  useEffect(() => {
    if (!hasLayoutBounds) {
      return;
    }
    if (parked) {
      views.park().catch((error) => showError(error));
      return;
    }
    // Recommended as of this showing: the usage counts by how recent it is.
    const preloadCandidates = recommendPreloadSites(currentSite.id, usageEvents, Date.now()).map((id) => siteEntry(id));
    return views.show({ site: currentSite, proxyUrl, hasSubscription, preloadCandidates });
  }, [views, currentSite, hasLayoutBounds, hasSubscription, parked, usageEvents, proxyUrl]);

  // The colour scheme follows the dark flag once the settings have arrived, never the copy every save replaces.
  useEffect(() => {
    if (settingsLoaded) {
      manager.setDarkMode(darkMode).catch((error) => showError(error));
    }
  }, [manager, settingsLoaded, darkMode]);

  // A file dropped while no view can take it would open in the page: refuse it and say why.
  return {
    onDragOver: (event: DragEvent<HTMLElement>) => {
      if (parked && isFileDrag(event)) {
        event.preventDefault();
        event.dataTransfer.dropEffect = "none";
      }
    },
    onDrop: (event: DragEvent<HTMLElement>) => {
      if (parked && isFileDrag(event)) {
        event.preventDefault();
        options.showToast("当前 AI 暂时无法接收拖入文件，请先完成页面加载或使用网页上传入口");
      }
    },
  };
}
