import { describe, expect, it } from "vitest";
import { fallbackAppConfig } from "../native/defaults";
import type { UiPreferences } from "../native/types";
import { AppSettings } from "./appSettings";
import { ShownSite } from "./shownSite";
import { SiteViews, type WebviewManagerLike } from "./siteViews";

// The settings and the site views meet only in the shown site, wired as the App wires them.
function parts() {
  const saved: UiPreferences[] = [];
  const shownSite = new ShownSite("deepseek");
  const settings = new AppSettings({
    api: {
      saveUiPreferences: async (preferences) => {
        saved.push(preferences);
        // The native side answers with the site it stored, which may differ from the one asked for.
        return { ...fallbackAppConfig(), ...preferences, currentSite: "qwen" };
      },
      recordUsageEvent: async () => {},
      loadAppConfig: async () => fallbackAppConfig(),
    },
    currentSite: () => shownSite.id,
    showSite: shownSite.show,
    showToast: () => {},
    showError: () => {},
  });
  const manager = { hasSiteLoaded: () => true, hideAll: async () => {} } as unknown as WebviewManagerLike;
  const views = new SiteViews(
    {
      api: { parkAllAiWebviews: async () => {} },
      manager,
      showToast: () => {},
      showError: () => {},
      siteChosen: () => {},
      persistSelection: (siteId) => void settings.persistSiteSelection(siteId),
      panelOpen: () => false,
      layoutBounds: () => null,
      busyWindow: () => false,
    },
    shownSite,
  );
  return { saved, settings, views };
}

describe("the shown site shared by the settings and the site views", () => {
  it("a site the user picks is what every later save carries, and a save's reply moves the views", async () => {
    const { saved, settings, views } = parts();
    settings.setConfig(fallbackAppConfig());
    views.select("kimi");
    await settings.savePreferences({ darkMode: true });
    expect(saved.map((preferences) => preferences.currentSite)).toEqual(["kimi", "kimi"]);
    expect(views.currentSiteId).toBe("qwen");
  });
});
