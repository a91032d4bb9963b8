import { describe, expect, it, vi } from "vitest";
import { fallbackAppConfig } from "../native/defaults";
import type { AiSiteId, AppConfig, UiPreferences } from "../native/types";
import { AppSettings } from "./appSettings";

function harness(options: { recordUsage?: () => Promise<void> } = {}) {
  const saved: UiPreferences[] = [];
  const usage: AiSiteId[] = [];
  const shownSites: AiSiteId[] = [];
  const toasts: string[] = [];
  const errors: unknown[] = [];
  let current: AiSiteId = "kimi";
  const settings = new AppSettings({
    api: {
      saveUiPreferences: async (preferences) => {
        saved.push(preferences);
        return { ...fallbackAppConfig(), ...preferences };
      },
      recordUsageEvent: async (siteId) => {
        usage.push(siteId);
        await options.recordUsage?.();
      },
      loadAppConfig: async () => ({
        ...fallbackAppConfig(),
        darkMode: false,
        subscriptionUrl: "https://sub.example/a",
      }),
    },
    currentSite: () => current,
    showSite: (siteId) => {
      current = siteId;
      shownSites.push(siteId);
    },
    showToast: (text) => toasts.push(text),
    showError: (error) => errors.push(error),
  });
  return { settings, saved, usage, shownSites, toasts, errors };
}

const loaded = (change: Partial<AppConfig> = {}): AppConfig => ({ ...fallbackAppConfig(), opacity: 0.7, ...change });

describe("the settings copy", () => {
  it("saves nothing before the settings have arrived; then every save carries all four values of the copy", async () => {
    const { settings, saved } = harness();
    await settings.savePreferences({ darkMode: true });
    expect(saved).toEqual([]);
    settings.setConfig(loaded({ currentSite: "kimi", aiOrder: ["kimi", "grok"] as AiSiteId[] }));
    await settings.savePreferences({ darkMode: true });
    expect(saved).toHaveLength(1);
    expect(saved[0]).toMatchObject({ currentSite: "kimi", opacity: 0.7, darkMode: true });
    expect(saved[0].aiOrder).toHaveLength(7);
  });

  it("the reply of a save becomes the copy and names the site to show", async () => {
    const { settings, shownSites } = harness();
    settings.setConfig(loaded());
    await settings.persistSiteSelection("gemini");
    expect(shownSites).toEqual(["gemini"]);
    expect(settings.config?.currentSite).toBe("gemini");
  });

  it("counts a chosen site's use after saving it, and reports a count that failed", async () => {
    const { settings, saved, usage, errors } = harness({ recordUsage: () => Promise.reject("写入失败") });
    settings.setConfig(loaded());
    await settings.persistSiteSelection("qwen");
    expect(saved.map((preferences) => preferences.currentSite)).toEqual(["qwen"]);
    expect(usage).toEqual(["qwen"]);
    expect(errors).toEqual(["写入失败"]);
  });

  it("settings read again keep a preference the UI changed meanwhile", async () => {
    const { settings } = harness();
    settings.setConfig(loaded());
    settings.updateConfig((config) => ({ ...config, darkMode: true }));
    await settings.reload();
    expect(settings.config).toMatchObject({ darkMode: true, subscriptionUrl: "https://sub.example/a" });
  });

  it("changes the window state only of loaded settings, within the allowed sizes", () => {
    const { settings } = harness();
    settings.updateWindowState({ pinned: true });
    expect(settings.config).toBeNull();
    settings.setConfig(loaded());
    settings.updateWindowState({ pinned: true, width: 200 });
    expect(settings.config?.window).toMatchObject({ pinned: true, width: 340 });
  });

  it("tells its readers of each change", () => {
    const { settings } = harness();
    const listener = vi.fn();
    settings.subscribe(listener);
    settings.setConfig(loaded());
    settings.updateConfig((config) => ({ ...config, opacity: 0.9 }));
    expect(listener).toHaveBeenCalledTimes(2);
  });
});
