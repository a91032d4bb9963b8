import { afterEach, describe, expect, it, vi } from "vitest";
import { deferred } from "../native/testing/fakeHost";
import { fallbackAppConfig } from "../native/defaults";
import type { AppConfig, UiPreferences } from "../native/types";
import { createDockingController, type DockingState } from "./docking";
import { boundsClearOf, drawerOffset, frameBoundsFromRect } from "./layout";
import { PreferenceSaver } from "./preferences";
import { recommendPreloadSites, scheduleWhenIdle } from "./preload";
import { filterUsageEvents, normalizeSiteId, normalizeWindowState } from "./settingsNormalizers";

afterEach(() => {
  vi.useRealTimers();
});

describe("frame bounds", () => {
  it("keeps the view below the title bar and off the window edges", () => {
    const rect = { x: 0, y: 40, width: 430, height: 760 };
    expect(frameBoundsFromRect(rect, false, 430, 800)).toEqual({ x: 4, y: 54, width: 422, height: 742 });
    expect(frameBoundsFromRect(rect, true, 430, 800)).toEqual({ x: 0, y: 50, width: 430, height: 750 });
    expect(frameBoundsFromRect({ x: 0, y: 50, width: 80, height: 600 }, false, 430, 800)).toMatchObject({
      x: 4,
      width: 76,
    });
  });

  it("moves the view right while the drawer is open", () => {
    const bounds = { x: 4, y: 54, width: 422, height: 742 };
    expect(drawerOffset(bounds, false)).toBe(bounds);
    expect(drawerOffset(bounds, true)).toEqual({ x: 76, y: 54, width: 350, height: 742 });
    expect(drawerOffset({ x: 4, y: 54, width: 50, height: 10 }, true)).toEqual({ x: 53, y: 54, width: 1, height: 10 });
  });

  it("leaves the strip under a toast free", () => {
    const bounds = { x: 4, y: 54, width: 422, height: 742 };
    expect(boundsClearOf(bounds, null)).toBe(bounds);
    expect(boundsClearOf(bounds, 740.6)).toEqual({ x: 4, y: 54, width: 422, height: 686 });
    expect(boundsClearOf(bounds, 10).height).toBe(1);
  });
});

describe("preload candidates", () => {
  const now = Date.parse("2025-01-31T08:05:09.123Z");
  const daysAgo = (days: number) => new Date(now - days * 86_400_000).toISOString();
  it("ranks the week's use, ties by id, then falls back", () => {
    const events = [
      ...Array.from({ length: 2 }, () => ({ siteId: "kimi" as const, at: daysAgo(1) })),
      ...Array.from({ length: 2 }, () => ({ siteId: "chatgpt" as const, at: daysAgo(2) })),
      ...Array.from({ length: 5 }, () => ({ siteId: "qwen" as const, at: daysAgo(3) })),
      ...Array.from({ length: 9 }, () => ({ siteId: "grok" as const, at: daysAgo(8) })),
      { siteId: "grok" as const, at: "not a date" },
    ];
    expect(recommendPreloadSites("deepseek", events, now)).toEqual(["deepseek", "qwen", "chatgpt"]);
    expect(recommendPreloadSites("chatgpt", [], now)).toEqual(["chatgpt", "deepseek"]);
    expect(recommendPreloadSites("gemini", [], now)).toEqual(["gemini", "chatgpt", "deepseek"]);
  });

  it("ignores usage events of unknown sites or with a time that is not text", () => {
    expect(
      filterUsageEvents([
        { siteId: "bing", at: "2025-01-30T00:00:00.000Z" },
        { siteId: "kimi", at: 1738224000000 },
        { siteId: "kimi", at: "2025-01-30T00:00:00.000Z", extra: true },
      ]),
    ).toEqual([{ siteId: "kimi", at: "2025-01-30T00:00:00.000Z" }]);
    expect(filterUsageEvents(undefined)).toEqual([]);
  });
});

describe("scheduleWhenIdle", () => {
  it("runs at once after the delay where idle callbacks are missing, and not once cancelled", () => {
    vi.useFakeTimers();
    const task = vi.fn();
    scheduleWhenIdle(task, 900, {});
    vi.advanceTimersByTime(899);
    expect(task).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(task).toHaveBeenCalledTimes(1);
    const cancel = scheduleWhenIdle(task, 900, {});
    cancel();
    vi.advanceTimersByTime(2000);
    expect(task).toHaveBeenCalledTimes(1);
  });

  it("asks for an idle callback with a 400 ms time-out where there is one", () => {
    vi.useFakeTimers();
    const requestIdleCallback = vi.fn((callback: () => void) => {
      callback();
      return 1;
    });
    const task = vi.fn();
    scheduleWhenIdle(task, 900, { requestIdleCallback, cancelIdleCallback: vi.fn() });
    vi.advanceTimersByTime(900);
    expect(requestIdleCallback).toHaveBeenCalledWith(expect.any(Function), { timeout: 400 });
    expect(task).toHaveBeenCalledTimes(1);
  });
});

describe("loaded settings", () => {
  it("normalises the site and the window state", () => {
    expect(normalizeSiteId("bing")).toBe("chatgpt");
    expect(normalizeSiteId("kimi")).toBe("kimi");
    expect(normalizeWindowState({ width: 300, height: 480.2 } as never)).toMatchObject({ width: 340, height: 520 });
    expect(normalizeWindowState({ width: 430.5 } as never).width).toBe(431);
    expect(normalizeWindowState({ edge: "Left", pinned: "true", edgeHidden: true } as never)).toMatchObject({
      edge: "right",
      pinned: false,
      edgeHidden: true,
    });
  });
});

describe("preference saving", () => {
  function saverWith(save: (preferences: UiPreferences) => Promise<AppConfig>) {
    const replies: AppConfig[] = [];
    const errors: string[] = [];
    const saver = new PreferenceSaver({
      save,
      applyReply: (reply) => replies.push(reply),
      showError: (text) => errors.push(text),
    });
    return { saver, replies, errors };
  }
  const shown: UiPreferences = { ...fallbackAppConfig(), currentSite: "deepseek" };
  const pick = ({ currentSite, aiOrder, opacity, darkMode }: UiPreferences) => ({
    currentSite,
    aiOrder,
    opacity,
    darkMode,
  });

  it("sends saves in order with all four values; only the newest reply reaches the screen", async () => {
    const answers: Array<ReturnType<typeof deferred<AppConfig>>> = [];
    const sent: UiPreferences[] = [];
    const { saver, replies } = saverWith((preferences) => {
      sent.push(preferences);
      const answer = deferred<AppConfig>();
      answers.push(answer);
      return answer.promise;
    });
    saver.follow({ ...fallbackAppConfig(), opacity: 0.86 });
    const steps = [0.8, 0.7, 0.55].map((opacity) => saver.save({ opacity }, pick(shown)));
    await Promise.resolve();
    expect(sent).toHaveLength(1);
    answers[0].resolve({ ...fallbackAppConfig(), opacity: 0.8 });
    await vi.waitFor(() => expect(sent).toHaveLength(2));
    answers[1].resolve({ ...fallbackAppConfig(), opacity: 0.7 });
    await vi.waitFor(() => expect(sent).toHaveLength(3));
    answers[2].resolve({ ...fallbackAppConfig(), opacity: 0.55 });
    await Promise.all(steps);
    expect(sent.map((preferences) => preferences.opacity)).toEqual([0.8, 0.7, 0.55]);
    expect(
      sent.every((preferences) => preferences.currentSite === "deepseek" && preferences.aiOrder.length === 7),
    ).toBe(true);
    expect(replies.map((reply) => reply.opacity)).toEqual([0.55]);
  });

  it("shows only the newest request's failure", async () => {
    let call = 0;
    const { saver, errors } = saverWith(async () => {
      call += 1;
      throw call === 1 ? "旧的失败" : "新的失败";
    });
    saver.follow(fallbackAppConfig());
    await Promise.all([saver.save({ darkMode: true }, pick(shown)), saver.save({ darkMode: false }, pick(shown))]);
    expect(errors).toEqual(["新的失败"]);
  });

  it("never writes back values a configuration read meanwhile by another action still had", async () => {
    const first = deferred<AppConfig>();
    const sent: UiPreferences[] = [];
    const { saver } = saverWith((preferences) => {
      sent.push(preferences);
      return sent.length === 1 ? first.promise : Promise.resolve({ ...fallbackAppConfig(), ...preferences });
    });
    saver.follow(fallbackAppConfig());
    const dark = saver.save({ darkMode: true }, pick(shown));
    // A proxy action replaces the copy with settings read before the dark-mode save was written.
    const stale = { ...fallbackAppConfig(), darkMode: false, subscriptionUrl: "https://sub.example/a" };
    const copy = saver.overlay(stale);
    saver.follow(copy);
    expect(copy).toMatchObject({ darkMode: true, subscriptionUrl: "https://sub.example/a" });
    const opacity = saver.save({ opacity: 0.7 }, pick(shown));
    first.resolve({ ...fallbackAppConfig(), darkMode: true });
    await Promise.all([dark, opacity]);
    expect(sent[1]).toMatchObject({ darkMode: true, opacity: 0.7 });
  });
});

describe("edge docking", () => {
  function dockingWith(state: DockingState, inside: () => boolean = () => false) {
    const calls: string[] = [];
    const controller = createDockingController({
      state: () => state,
      edgeHide: async (side) => void calls.push(`hide ${side}`),
      edgeShow: async () => void calls.push("show"),
      setEdgeHidden: (hidden) => {
        state.edgeHidden = hidden;
      },
      showError: (error) => calls.push(`error ${String(error)}`),
      pointerInside: async () => inside(),
    });
    return { controller, calls, state };
  }

  it("hides 600 ms after the pointer leaves and shows again when it comes back", async () => {
    vi.useFakeTimers();
    const { controller, calls, state } = dockingWith({
      docked: true,
      edgeHidden: false,
      edge: "right",
      maximized: false,
    });
    controller.pointerLeft();
    await vi.advanceTimersByTimeAsync(599);
    expect(calls).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(calls).toEqual(["hide right"]);
    expect(state.edgeHidden).toBe(true);
    controller.pointerEntered();
    await vi.advanceTimersByTimeAsync(0);
    expect(calls).toEqual(["hide right", "show"]);
    expect(state.edgeHidden).toBe(false);
    controller.dispose();
  });

  it("cancels a pending hide on every pointer enter", async () => {
    vi.useFakeTimers();
    let inside = false;
    const { controller, calls } = dockingWith(
      { docked: true, edgeHidden: false, edge: "left", maximized: false },
      () => inside,
    );
    controller.pointerLeft();
    await vi.advanceTimersByTimeAsync(300);
    inside = true;
    controller.pointerEntered();
    await vi.advanceTimersByTimeAsync(2000);
    expect(calls).toEqual([]);
    controller.dispose();
  });

  it("does not hide while the pointer works in an AI view, but does once it leaves from there", async () => {
    vi.useFakeTimers();
    let inside = true;
    const { controller, calls } = dockingWith(
      { docked: true, edgeHidden: false, edge: "right", maximized: false },
      () => inside,
    );
    controller.pointerLeft();
    await vi.advanceTimersByTimeAsync(3000);
    expect(calls).toEqual([]);
    inside = false;
    await vi.advanceTimersByTimeAsync(200);
    expect(calls).toEqual([]);
    await vi.advanceTimersByTimeAsync(600);
    expect(calls).toEqual(["hide right"]);
    controller.dispose();
  });

  it("does nothing outside docking mode or while maximised", async () => {
    vi.useFakeTimers();
    for (const state of [
      { docked: false, edgeHidden: false, edge: "right" as const, maximized: false },
      { docked: true, edgeHidden: false, edge: "right" as const, maximized: true },
    ]) {
      const { controller, calls } = dockingWith(state);
      controller.pointerLeft();
      await vi.advanceTimersByTimeAsync(2000);
      expect(calls).toEqual([]);
      controller.dispose();
    }
  });
});
