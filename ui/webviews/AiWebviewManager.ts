// The web UI's single owner of the AI site views: which view exists, where it lies, which one is visible.
// Work is ordered three ways: one operation chain per site, one coalesced layout flush and one queue of
// colour-scheme commands; each record remembers what its view last received, so no effect is sent twice.
import type { AiSiteId } from "../native/types";
import { errorKind } from "../native/errorText";
import { WEBVIEW_UNAVAILABLE, type Unlisten } from "../native/ipc";
import type { AiSiteEntry } from "../sites/aiSites";
import {
  defaultWebviewAdapter,
  httpAddress,
  limitZoom,
  type AiWebviewHandle,
  type AiWebviewLoadState,
  type CreateAiWebviewRequest,
  type WebviewAdapter,
  type WebviewColorScheme,
} from "./adapters";
import { PARK_BOUNDS, normalizeBounds, sameBounds, type Bounds } from "./bounds";

export const LOAD_TIMEOUT_MS = 25_000;
export const MIN_ZOOM_SCALE = 0.5;

// Pages of these sites are laid out for wider windows; narrower frames zoom them out.
const ZOOM_BASE_WIDTHS: Partial<Record<string, number>> = { deepseek: 384, qwen: 528, kimi: 520 };

interface AiWebviewRecord {
  site: AiSiteEntry;
  handle: AiWebviewHandle;
  bounds: Bounds;
  appliedBounds: Bounds;
  proxyUrl: string | undefined;
  parked: boolean;
  shown: boolean;
  zoomScale: number;
}

type LoadFinishListener = (siteId: string, startedLoads: number) => void;

export function viewLabel(siteId: string): string {
  return `ai-${siteId}`;
}

export function effectiveProxy(site: AiSiteEntry, proxyUrl: string | null | undefined): string | undefined {
  return site.route === "proxy" && typeof proxyUrl === "string" && proxyUrl !== "" ? proxyUrl : undefined;
}

export function zoomFor(siteId: string, width: number): number | null {
  const base = ZOOM_BASE_WIDTHS[siteId];
  return base === undefined ? null : limitZoom(width / base, 2);
}

const settle = (promise: Promise<unknown>) =>
  promise.then(
    () => {},
    () => {},
  );

export class AiWebviewManager {
  private readonly adapter: WebviewAdapter;
  private readonly records = new Map<string, AiWebviewRecord>();
  private activeSiteId: string | null = null;
  private lastBounds: Bounds | null = null;
  private webviewsHidden = false;
  private colorScheme: WebviewColorScheme = "auto";
  private colorSchemeUpdateQueue: Promise<void> = Promise.resolve();
  private readonly siteOperationQueues = new Map<string, Promise<void>>();
  private pendingLayout: Bounds | null = null;
  private layoutFlushPromise: Promise<void> | null = null;
  private layoutRevision = 0;
  private hasAuthoritativeLayout = false;
  private loadTrackingEnabled: boolean;
  private readonly loadTrackingReady: Promise<void>;
  private readonly loadedSiteIds = new Set<string>();
  private readonly loadStartVersions = new Map<string, number>();
  private readonly loadFinishListeners = new Set<LoadFinishListener>();
  private disposed = false;
  private stopListening: Unlisten | null = null;

  constructor(adapter: WebviewAdapter = defaultWebviewAdapter()) {
    this.adapter = adapter;
    if (adapter.listenLoadState) {
      this.loadTrackingEnabled = true;
      this.loadTrackingReady = adapter
        .listenLoadState((state) => this.onLoadState(state))
        .then(
          (unlisten) => {
            if (this.disposed) {
              unlisten();
            } else {
              this.stopListening = unlisten;
            }
            return this.takeInExistingViews();
          },
          () => {
            this.loadTrackingEnabled = false;
          },
        );
    } else {
      this.loadTrackingEnabled = false;
      this.loadTrackingReady = Promise.resolve();
    }
  }

  /** Leaves the native events it listens to, also when the listener is still being registered. */
  dispose(): void {
    this.disposed = true;
    this.stopListening?.();
    this.stopListening = null;
  }

  // ---- load tracking ----

  /** Views that outlived an earlier page of this window keep their pages: those that have loaded need no placeholder. */
  private async takeInExistingViews(): Promise<void> {
    let existing;
    try {
      existing = (await this.adapter.listExisting?.()) ?? [];
    } catch {
      return;
    }
    for (const view of existing) {
      if (view.loaded && view.label.startsWith("ai-") && view.label.length > 3) {
        this.loadedSiteIds.add(view.label.slice(3));
      }
    }
  }

  /** Settles once the views' load states are known, those of views made before this page included. */
  knowLoadStates(): Promise<void> {
    return this.loadTrackingReady;
  }

  private onLoadState(state: AiWebviewLoadState): void {
    const label = typeof state?.label === "string" ? state.label : "";
    if (!label.startsWith("ai-") || label.length <= 3) {
      return;
    }
    const siteId = label.slice(3);
    if (state.phase === "started") {
      this.loadStartVersions.set(siteId, (this.loadStartVersions.get(siteId) ?? 0) + 1);
      return;
    }
    this.loadedSiteIds.add(siteId);
    const started = this.loadStartVersions.get(siteId) ?? 0;
    for (const listener of [...this.loadFinishListeners]) {
      listener(siteId, started);
    }
  }

  /** Waits for a finished load of the site that `accept` takes; false when the time runs out first. */
  private waitForFinishedLoad(
    siteId: string,
    accept: (startedLoads: number) => boolean,
    timeoutMs: number,
  ): { promise: Promise<boolean>; cancel: () => void } {
    let finish: (loaded: boolean) => void = () => {};
    const promise = new Promise<boolean>((resolve) => {
      const listener: LoadFinishListener = (site, started) => {
        if (site === siteId && accept(started)) {
          finish(true);
        }
      };
      const timer = setTimeout(() => finish(false), timeoutMs);
      finish = (loaded) => {
        clearTimeout(timer);
        this.loadFinishListeners.delete(listener);
        resolve(loaded);
      };
      this.loadFinishListeners.add(listener);
    });
    return { promise, cancel: () => finish(false) };
  }

  hasSiteLoaded(siteId: AiSiteId): boolean {
    return !this.loadTrackingEnabled || this.loadedSiteIds.has(siteId);
  }

  async waitForSiteReady(siteId: AiSiteId, timeoutMs: number = LOAD_TIMEOUT_MS): Promise<boolean> {
    if (this.hasSiteLoaded(siteId)) {
      return true;
    }
    return this.waitForFinishedLoad(siteId, () => true, timeoutMs).promise;
  }

  // ---- ordering helpers ----

  private enqueue<T>(siteId: string, operation: () => Promise<T>): Promise<T> {
    const previous = this.siteOperationQueues.get(siteId) ?? Promise.resolve();
    const result = previous.then(operation);
    const tail = settle(result);
    this.siteOperationQueues.set(siteId, tail);
    void tail.then(() => {
      if (this.siteOperationQueues.get(siteId) === tail) {
        this.siteOperationQueues.delete(siteId);
      }
    });
    return result;
  }

  private async waitForLayoutFlush(): Promise<void> {
    while (this.layoutFlushPromise) {
      await this.layoutFlushPromise;
    }
  }

  private async waitForColorSchemeUpdates(): Promise<void> {
    let tail: Promise<void>;
    do {
      tail = this.colorSchemeUpdateQueue;
      await settle(tail);
    } while (tail !== this.colorSchemeUpdateQueue);
  }

  private shouldPark(siteId: string): boolean {
    return this.webviewsHidden || (this.activeSiteId !== null && this.activeSiteId !== siteId);
  }

  // ---- record operations ----

  private async applyZoom(record: AiWebviewRecord): Promise<void> {
    const zoom = zoomFor(record.site.id, record.bounds.width);
    if (zoom === null || zoom === record.zoomScale) {
      return;
    }
    await record.handle.setZoom(zoom);
    record.zoomScale = zoom;
  }

  private async parkRecord(record: AiWebviewRecord): Promise<void> {
    if (record.parked) {
      return;
    }
    if (!sameBounds(record.appliedBounds, PARK_BOUNDS)) {
      await record.handle.setBounds(PARK_BOUNDS);
      record.appliedBounds = { ...PARK_BOUNDS };
    }
    await record.handle.hide();
    record.parked = true;
    record.shown = false;
    // The site was shown again while this hide was under way (a panel closed, a reload ended): the newer wish
    // wins, or the frame would stay empty with every later layout skipping the "parked" view.
    if (this.shouldShow(record)) {
      await this.showRecord(record);
    }
  }

  private shouldShow(record: AiWebviewRecord): boolean {
    return !this.webviewsHidden && this.activeSiteId === record.site.id && this.records.get(record.site.id) === record;
  }

  private async layoutRecord(record: AiWebviewRecord): Promise<void> {
    if (!sameBounds(record.appliedBounds, record.bounds)) {
      const bounds = record.bounds;
      await record.handle.setBounds(bounds);
      record.appliedBounds = bounds;
    }
    await this.applyZoom(record);
  }

  private async showRecord(record: AiWebviewRecord): Promise<void> {
    if (record.parked || !record.shown) {
      await record.handle.show();
      record.parked = false;
      record.shown = true;
    }
    await this.layoutRecord(record);
  }

  private async createRecord(
    site: AiSiteEntry,
    bounds: Bounds,
    proxyUrl: string | undefined,
    initialAddress: string | null,
  ): Promise<AiWebviewRecord> {
    await this.waitForColorSchemeUpdates();
    const recordBounds = this.lastBounds ?? normalizeBounds(bounds);
    const parked = this.shouldPark(site.id);
    const creationBounds = parked ? { ...PARK_BOUNDS } : recordBounds;
    const request: CreateAiWebviewRequest = {
      label: viewLabel(site.id),
      url: httpAddress(initialAddress) ?? site.url,
      ...creationBounds,
      transparent: true,
      dragDropEnabled: false,
      colorScheme: this.colorScheme,
    };
    if (proxyUrl !== undefined) {
      request.proxyUrl = proxyUrl;
    }
    const handle = this.adapter.create(request.label, request);
    const record: AiWebviewRecord = {
      site,
      handle,
      bounds: recordBounds,
      appliedBounds: creationBounds,
      proxyUrl,
      parked: false,
      shown: false,
      zoomScale: 1,
    };
    this.records.set(site.id, record);
    if (parked) {
      await this.parkRecord(record);
    } else {
      await this.applyZoom(record);
    }
    return record;
  }

  private async applyLayout(bounds: Bounds): Promise<void> {
    for (const record of this.records.values()) {
      record.bounds = bounds;
    }
    if (this.webviewsHidden) {
      return;
    }
    if (this.activeSiteId !== null) {
      const record = this.records.get(this.activeSiteId);
      if (record && !record.parked) {
        await this.layoutRecord(record);
      }
      return;
    }
    for (const record of [...this.records.values()]) {
      if (!record.parked) {
        await this.layoutRecord(record);
      }
    }
  }

  private async runLayoutFlush(): Promise<void> {
    while (this.pendingLayout) {
      const bounds = this.pendingLayout;
      this.pendingLayout = null;
      await this.applyLayout(bounds);
    }
  }

  // ---- operations ----

  layout(bounds: Bounds): Promise<void> {
    const normalized = normalizeBounds(bounds);
    this.hasAuthoritativeLayout = true;
    this.layoutRevision += 1;
    this.lastBounds = normalized;
    this.pendingLayout = normalized;
    if (!this.layoutFlushPromise) {
      const flush = this.runLayoutFlush();
      this.layoutFlushPromise = flush;
      const clear = () => {
        if (this.layoutFlushPromise === flush) {
          this.layoutFlushPromise = null;
        }
      };
      flush.then(clear, clear);
    }
    return this.layoutFlushPromise;
  }

  currentBounds(): Bounds | null {
    return this.lastBounds;
  }

  setDarkMode(dark: boolean): Promise<void> {
    const scheme: WebviewColorScheme = dark ? "dark" : "light";
    this.colorScheme = scheme;
    const step = settle(this.colorSchemeUpdateQueue).then(() => this.adapter.setColorScheme(scheme));
    this.colorSchemeUpdateQueue = step;
    return step;
  }

  async ensureSite(site: AiSiteEntry, bounds: Bounds, proxyUrl?: string | null): Promise<AiWebviewHandle> {
    const revision = this.layoutRevision;
    await this.loadTrackingReady;
    return this.enqueue(site.id, async () => {
      await this.waitForLayoutFlush();
      const chosen =
        this.hasAuthoritativeLayout || this.layoutRevision !== revision ? (this.lastBounds ?? bounds) : bounds;
      const normalized = normalizeBounds(chosen);
      this.lastBounds = normalized;
      const proxy = effectiveProxy(site, proxyUrl);
      const record = this.records.get(site.id);
      if (!record) {
        return (await this.createRecord(site, normalized, proxy, null)).handle;
      }
      if (record.proxyUrl !== proxy) {
        await this.waitForColorSchemeUpdates();
        let address: string | null;
        try {
          address = await record.handle.currentUrl();
        } catch {
          address = null;
        }
        await record.handle.close();
        if (this.records.get(site.id) === record) {
          this.records.delete(site.id);
        }
        return (await this.createRecord(site, normalized, proxy, address)).handle;
      }
      record.site = site;
      record.bounds = normalized;
      record.proxyUrl = proxy;
      if (this.shouldPark(site.id)) {
        await this.parkRecord(record);
      } else {
        await this.layoutRecord(record);
      }
      return record.handle;
    });
  }

  async showSite(siteId: AiSiteId): Promise<void> {
    const previousActive = this.activeSiteId;
    const previousHidden = this.webviewsHidden;
    this.activeSiteId = siteId;
    this.webviewsHidden = false;
    await this.waitForLayoutFlush();
    const next = this.records.get(siteId);
    const previous = previousActive !== null ? this.records.get(previousActive) : undefined;
    if (
      this.adapter.switchVisible &&
      !previousHidden &&
      previousActive !== null &&
      previousActive !== siteId &&
      previous &&
      !previous.parked &&
      next
    ) {
      const switchedTo = next.bounds;
      try {
        await this.adapter.switchVisible(viewLabel(previousActive), viewLabel(siteId), switchedTo);
      } catch (error) {
        this.activeSiteId = previousActive;
        this.webviewsHidden = previousHidden;
        throw error;
      }
      previous.appliedBounds = { ...PARK_BOUNDS };
      previous.parked = true;
      previous.shown = false;
      previous.handle.rememberBounds?.(PARK_BOUNDS);
      next.appliedBounds = switchedTo;
      next.parked = false;
      next.shown = true;
      next.handle.rememberBounds?.(switchedTo);
      // A layout or a hiding given while the switch was under way passed over the view, still parked then: it
      // follows now.
      if (this.shouldShow(next)) {
        await this.layoutRecord(next);
      } else if (this.shouldPark(next.site.id)) {
        await this.parkRecord(next);
      } else {
        await this.applyZoom(next);
      }
      return;
    }
    for (const record of [...this.records.values()]) {
      // Each step asks afresh: a newer showSite or hideAll may have changed the wish meanwhile.
      if (this.shouldShow(record)) {
        await this.showRecord(record);
      } else if (this.shouldPark(record.site.id)) {
        await this.parkRecord(record);
      }
    }
  }

  async hideAll(): Promise<void> {
    this.activeSiteId = null;
    this.webviewsHidden = true;
    await this.waitForLayoutFlush();
    for (const record of [...this.records.values()]) {
      if (this.shouldPark(record.site.id)) {
        await this.parkRecord(record);
      }
    }
  }

  async closeAll(): Promise<void> {
    this.activeSiteId = null;
    this.webviewsHidden = true;
    await this.waitForLayoutFlush();
    for (const record of [...this.records.values()]) {
      await record.handle.close();
    }
    this.records.clear();
  }

  refresh(siteId: AiSiteId): Promise<void> {
    return this.enqueue(siteId, async () => {
      await this.waitForLayoutFlush();
      await this.loadTrackingReady;
      const record = this.records.get(siteId);
      if (!record) {
        return;
      }
      if (!this.loadTrackingEnabled) {
        await record.handle.reload();
        return;
      }
      const before = this.loadStartVersions.get(siteId) ?? 0;
      const wait = this.waitForFinishedLoad(siteId, (started) => started > before, LOAD_TIMEOUT_MS);
      try {
        await record.handle.reload();
      } catch (error) {
        wait.cancel();
        throw error;
      }
      await wait.promise;
    });
  }

  rebuild(siteId: AiSiteId, keepUrl = true): Promise<void> {
    return this.enqueue(siteId, async () => {
      await this.waitForLayoutFlush();
      const record = this.records.get(siteId);
      if (!record) {
        return;
      }
      let address: string | null = null;
      if (keepUrl) {
        try {
          address = await record.handle.currentUrl();
        } catch {
          address = null;
        }
      }
      await record.handle.close().catch((error: unknown) => {
        // A view the native side has closed already (an update install closes them all) is simply made anew.
        if (errorKind(error) !== WEBVIEW_UNAVAILABLE) {
          throw error;
        }
      });
      if (this.records.get(siteId) === record) {
        this.records.delete(siteId);
      }
      const rebuilt = await this.createRecord(record.site, record.bounds, record.proxyUrl, address);
      if (this.activeSiteId === siteId && !this.webviewsHidden) {
        await this.showRecord(rebuilt);
      } else {
        await this.parkRecord(rebuilt);
      }
    });
  }

  async focus(siteId: AiSiteId): Promise<void> {
    await this.records.get(siteId)?.handle.setFocus();
  }

  async clearSite(siteId: AiSiteId): Promise<void> {
    await this.records.get(siteId)?.handle.clearAllBrowsingData();
  }

  async clearAll(): Promise<void> {
    for (const record of [...this.records.values()]) {
      await record.handle.clearAllBrowsingData();
    }
  }

  async playDownloadFlight(siteId: AiSiteId, accent: string): Promise<void> {
    await this.records.get(siteId)?.handle.playDownloadFlight(accent);
  }

  async showDownloadCompleteNotice(
    siteId: AiSiteId,
    id: string,
    fileName: string,
    accent: string,
    darkMode: boolean,
  ): Promise<void> {
    await this.records.get(siteId)?.handle.showDownloadCompleteNotice(id, fileName, accent, darkMode);
  }
}
