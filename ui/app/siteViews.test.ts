import { afterEach, describe, expect, it, vi } from "vitest";
import { deferred } from "../native/testing/fakeHost";
import type { AiSiteId } from "../native/types";
import {
  PRELOAD_DELAY_MS,
  REFRESH_PLACEHOLDER_DELAY_MS,
  REFRESH_PLACEHOLDER_MINIMUM_MS,
  SiteViews,
  siteEntry,
  viewsMustPark,
  type ParkingReasons,
  type WebviewManagerLike,
} from "./siteViews";

afterEach(() => {
  vi.useRealTimers();
});

const BOUNDS = { x: 4, y: 54, width: 422, height: 742 };

/** Site views over a fake manager that logs its calls; `loaded` are the sites whose pages are there already. */
function harness(options: { loaded?: AiSiteId[]; ready?: boolean; panelOpen?: boolean } = {}) {
  const calls: string[] = [];
  const toasts: string[] = [];
  const errors: unknown[] = [];
  const persisted: AiSiteId[] = [];
  const loaded = new Set<AiSiteId>(options.loaded ?? []);
  let busyWindow = false;
  let refreshAnswer: () => Promise<void> = () => Promise.resolve();
  const manager = {
    ensureSite: vi.fn(async (site: { id: AiSiteId }, _bounds: unknown, address: string | null) => {
      calls.push(`ensure ${site.id}${address ? ` via ${address}` : ""}`);
      loaded.add(site.id);
    }),
    showSite: vi.fn(async (siteId: AiSiteId) => void calls.push(`show ${siteId}`)),
    hideAll: vi.fn(async () => void calls.push("hideAll")),
    refresh: vi.fn(async (siteId: AiSiteId) => {
      calls.push(`refresh ${siteId}`);
      await refreshAnswer();
    }),
    hasSiteLoaded: (siteId: AiSiteId) => loaded.has(siteId),
    waitForSiteReady: vi.fn(async () => options.ready ?? true),
  } as unknown as WebviewManagerLike;
  const parkAllAiWebviews = vi.fn(async () => void calls.push("parkAll"));
  const views = new SiteViews({
    api: { parkAllAiWebviews },
    manager,
    showToast: (text) => toasts.push(text),
    showError: (error) => errors.push(error),
    siteChosen: () => calls.push("chosen"),
    persistSelection: (siteId) => persisted.push(siteId),
    panelOpen: () => options.panelOpen ?? false,
    layoutBounds: () => BOUNDS,
    busyWindow: () => busyWindow,
  });
  return {
    views,
    calls,
    toasts,
    errors,
    persisted,
    manager,
    parkAllAiWebviews,
    setBusyWindow: (busy: boolean) => (busyWindow = busy),
    answerRefreshWith: (answer: () => Promise<void>) => (refreshAnswer = answer),
  };
}

const request = (id: AiSiteId, change: Partial<Parameters<SiteViews["show"]>[0]> = {}) => ({
  site: siteEntry(id),
  proxyUrl: null,
  hasSubscription: false,
  preloadCandidates: [],
  ...change,
});

describe("when the views step aside", () => {
  const shown: ParkingReasons = {
    settingsLoaded: true,
    confirmationOpen: false,
    saveDialogOpen: false,
    panelOpen: false,
    route: "proxy",
    proxyStatus: "ok",
    proxyUrl: "http://127.0.0.1:7890",
  };
  it.each<[string, Partial<ParkingReasons>, boolean]>([
    ["nothing in the way", {}, false],
    ["settings not read yet", { settingsLoaded: false }, true],
    ["a confirmation", { confirmationOpen: true }, true],
    ["the save dialog", { saveDialogOpen: true }, true],
    ["a panel", { panelOpen: true }, true],
    ["a proxied site while the proxy first connects", { proxyStatus: "connecting", proxyUrl: null }, true],
    ["a proxied site while a known proxy reconnects", { proxyStatus: "connecting" }, false],
    ["a proxied site without a proxy", { proxyStatus: "error" }, true],
    ["a direct site without a proxy", { route: "direct", proxyStatus: "error", proxyUrl: null }, false],
  ])("%s → parked %s", (_name, change, parked) => {
    expect(viewsMustPark({ ...shown, ...change })).toBe(parked);
  });
});

describe("choosing a site", () => {
  it("a site not loaded yet shows the placeholder and hides the views at once; the choice is saved", async () => {
    const { views, calls, persisted } = harness();
    views.select("kimi");
    expect(views.currentSiteId).toBe("kimi");
    expect(views.getSnapshot()).toMatchObject({ loadOverlay: { siteId: "kimi", reason: "initial" } });
    await Promise.resolve();
    expect(calls).toEqual(["hideAll", "chosen"]);
    expect(persisted).toEqual(["kimi"]);
  });

  it("a loaded site shows without the placeholder", () => {
    const { views, calls } = harness({ loaded: ["kimi"] });
    views.select("kimi");
    expect(views.getSnapshot().loadOverlay).toBeNull();
    expect(calls).toEqual(["chosen"]);
  });
});

describe("showing the current site", () => {
  it("loads a new site behind the placeholder and shows it once ready", async () => {
    const { views, calls } = harness();
    views.show(request("kimi"));
    expect(views.getSnapshot().loadOverlay).toMatchObject({ siteId: "kimi", reason: "initial" });
    await vi.waitFor(() => expect(calls).toEqual(["hideAll", "ensure kimi", "show kimi"]));
    expect(views.getSnapshot().loadOverlay).toBeNull();
  });

  it("a site that takes long is shown anyway, with a hint", async () => {
    const { views, toasts } = harness({ ready: false });
    views.show(request("kimi"));
    await vi.waitFor(() => expect(toasts).toEqual(["Kimi 加载时间较长，已先显示页面"]));
  });

  it("a show abandoned for another site never shows the first one", async () => {
    const { views, calls, manager } = harness();
    const ready = deferred<boolean>();
    vi.mocked(manager.waitForSiteReady!).mockReturnValueOnce(ready.promise);
    const abandon = views.show(request("kimi"));
    await vi.waitFor(() => expect(calls).toContain("ensure kimi"));
    abandon();
    views.show(request("grok"));
    ready.resolve(true);
    await vi.waitFor(() => expect(calls).toContain("show grok"));
    expect(calls).not.toContain("show kimi");
  });

  it("a failed load clears the placeholder and says why", async () => {
    const { views, errors, manager } = harness();
    vi.mocked(manager.ensureSite).mockRejectedValueOnce("无法创建页面");
    views.show(request("kimi"));
    await vi.waitFor(() => expect(errors).toEqual(["无法创建页面"]));
    expect(views.getSnapshot().loadOverlay).toBeNull();
  });

  it("preloads other sites of the same route when idle, only through a known proxy, and waits out a busy window", async () => {
    vi.useFakeTimers();
    const { views, calls, setBusyWindow } = harness({ loaded: ["chatgpt"] });
    const candidates = (["chatgpt", "deepseek", "gemini", "grok"] as AiSiteId[]).map(siteEntry);
    views.show(request("chatgpt", { preloadCandidates: candidates, proxyUrl: "http://127.0.0.1:7890" }));
    await vi.advanceTimersByTimeAsync(0);
    expect(calls).toEqual(["ensure chatgpt via http://127.0.0.1:7890", "show chatgpt"]);
    setBusyWindow(true);
    await vi.advanceTimersByTimeAsync(PRELOAD_DELAY_MS + 1000);
    expect(calls).toHaveLength(2);
    setBusyWindow(false);
    await vi.advanceTimersByTimeAsync(2000);
    expect(calls.slice(2)).toEqual([
      "ensure gemini via http://127.0.0.1:7890",
      "ensure grok via http://127.0.0.1:7890",
    ]);

    calls.length = 0;
    views.show(request("chatgpt", { preloadCandidates: candidates, proxyUrl: null }));
    await vi.advanceTimersByTimeAsync(PRELOAD_DELAY_MS + 2000);
    expect(calls).toEqual(["ensure chatgpt", "show chatgpt"]);
  });

  it("a direct site preloads nothing once a subscription is set", async () => {
    vi.useFakeTimers();
    const { views, calls } = harness({ loaded: ["deepseek"] });
    const candidates = (["deepseek", "kimi"] as AiSiteId[]).map(siteEntry);
    views.show(request("deepseek", { preloadCandidates: candidates, hasSubscription: true }));
    await vi.advanceTimersByTimeAsync(PRELOAD_DELAY_MS + 2000);
    expect(calls).toEqual(["ensure deepseek", "show deepseek"]);
  });
});

describe("parking", () => {
  it("parks once while parked, shares a park under way, and tries again after a failure", async () => {
    const { views, parkAllAiWebviews } = harness();
    const first = views.park();
    expect(views.park()).toBe(first);
    await first;
    await views.park();
    expect(parkAllAiWebviews).toHaveBeenCalledTimes(1);

    views.show(request("kimi"));
    parkAllAiWebviews.mockRejectedValueOnce("无法移开");
    await expect(views.park()).rejects.toBe("无法移开");
    await views.park();
    expect(parkAllAiWebviews).toHaveBeenCalledTimes(3);
  });
});

describe("refreshing the shown site", () => {
  it("a quick reload shows no placeholder and leaves the view where it is", async () => {
    vi.useFakeTimers();
    const { views, calls } = harness({ loaded: ["deepseek"] });
    await views.refresh();
    expect(calls).toEqual(["refresh deepseek"]);
    expect(views.getSnapshot().loadOverlay).toBeNull();
  });

  it("a slow reload shows the placeholder long enough to be seen, then the view again", async () => {
    vi.useFakeTimers();
    const { views, calls, answerRefreshWith } = harness({ loaded: ["deepseek"] });
    answerRefreshWith(() => new Promise((resolve) => setTimeout(resolve, REFRESH_PLACEHOLDER_DELAY_MS + 10)));
    const done = views.refresh();
    await vi.advanceTimersByTimeAsync(REFRESH_PLACEHOLDER_DELAY_MS);
    expect(views.getSnapshot().loadOverlay).toMatchObject({ siteId: "deepseek", reason: "refresh" });
    await vi.advanceTimersByTimeAsync(REFRESH_PLACEHOLDER_MINIMUM_MS - 1);
    expect(views.getSnapshot().loadOverlay).not.toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    await done;
    expect(calls).toEqual(["refresh deepseek", "hideAll", "show deepseek"]);
    expect(views.getSnapshot().loadOverlay).toBeNull();
  });

  it("over a panel no placeholder shows; a failed reload rejects with its reason", async () => {
    vi.useFakeTimers();
    const { views, calls, answerRefreshWith } = harness({ loaded: ["deepseek"], panelOpen: true });
    answerRefreshWith(() => new Promise((_, reject) => setTimeout(() => reject("刷新失败"), 500)));
    const done = views.refresh();
    const outcome = expect(done).rejects.toBe("刷新失败");
    await vi.advanceTimersByTimeAsync(500);
    await outcome;
    expect(calls).toEqual(["refresh deepseek"]);
    expect(views.getSnapshot().loadOverlay).toBeNull();
  });

  it("does not bring back a site the user left during the reload", async () => {
    vi.useFakeTimers();
    const { views, calls, answerRefreshWith } = harness({ loaded: ["deepseek", "kimi"] });
    answerRefreshWith(() => new Promise((resolve) => setTimeout(resolve, 500)));
    const done = views.refresh();
    await vi.advanceTimersByTimeAsync(200);
    views.select("kimi");
    await vi.advanceTimersByTimeAsync(500);
    await done;
    expect(calls).not.toContain("show deepseek");
  });
});
