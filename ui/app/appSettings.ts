// The App's copy of the settings and the saving of the four UI preferences. Every change of the copy goes
// through here, so the preference queue always knows the values the user sees.
import { useSyncExternalStore } from "react";
import { DEFAULT_WINDOW_STATE } from "../native/defaults";
import type { NativeApi } from "../native/nativeApi";
import type { AiSiteId, AppConfig, UiPreferences, WindowState } from "../native/types";
import { normalizeAiOrder } from "../sites/aiSites";
import { useOnce } from "../hooks/useOnce";
import { useStableHandlers } from "../hooks/useStableHandler";
import { Store } from "./panels/store";
import { PreferenceSaver, usageTimestamp } from "./preferences";
import { normalizeSiteId, normalizeWindowState } from "./settingsNormalizers";

export type ConfigChange = AppConfig | null | ((current: AppConfig | null) => AppConfig | null);

export interface AppSettingsHost {
  api: Pick<NativeApi, "saveUiPreferences" | "recordUsageEvent" | "loadAppConfig">;
  /** The site shown now: a save carries it. */
  currentSite(): AiSiteId;
  /** The newest save's reply names the site to show. */
  showSite(siteId: AiSiteId): void;
  showToast(text: string): void;
  showError(error: unknown): void;
}

export class AppSettings extends Store<AppConfig | null> {
  private readonly saver: PreferenceSaver;

  constructor(
    private readonly host: AppSettingsHost,
    initial: AppConfig | null = null,
  ) {
    super(null);
    this.saver = new PreferenceSaver({
      save: (preferences) => host.api.saveUiPreferences(preferences),
      applyReply: (reply) => {
        this.setConfig(reply);
        host.showSite(normalizeSiteId(reply.currentSite));
      },
      showError: (text) => host.showToast(text),
    });
    this.setConfig(initial);
  }

  get config(): AppConfig | null {
    return this.getSnapshot();
  }

  readonly setConfig = (next: ConfigChange): void => {
    const value = typeof next === "function" ? next(this.getSnapshot()) : next;
    this.saver.follow(value);
    this.set(value);
  };

  /** Changes fields of a loaded copy; before the settings have arrived there is nothing to change. */
  readonly updateConfig = (change: (config: AppConfig) => AppConfig): void =>
    this.setConfig((current) => (current ? change(current) : current));

  /**
   * Takes in settings freshly read by another action. They may predate a save this UI made; the UI is the only
   * writer of its four preferences, so the copy keeps the UI's own.
   */
  readonly replaceWithLoaded = (loaded: AppConfig): void => this.setConfig(this.saver.overlay(loaded));

  readonly reload = async (): Promise<void> => this.replaceWithLoaded(await this.host.api.loadAppConfig());

  readonly updateWindowState = (fields: Partial<WindowState>): void =>
    this.updateConfig((current) => ({
      ...current,
      window: normalizeWindowState({ ...(current.window ?? DEFAULT_WINDOW_STATE), ...fields }),
    }));

  /** Queues a save of the four preferences with `change` applied; never rejects. */
  readonly savePreferences = (change: Partial<UiPreferences>): Promise<void> => {
    const loaded = this.getSnapshot();
    if (!loaded) {
      return Promise.resolve();
    }
    const shown: UiPreferences = {
      currentSite: this.host.currentSite(),
      aiOrder: normalizeAiOrder(loaded.aiOrder),
      opacity: loaded.opacity,
      darkMode: loaded.darkMode,
    };
    return this.saver.save(change, shown);
  };

  /** Saves the chosen site, then counts its use for preloading. */
  readonly persistSiteSelection = async (siteId: AiSiteId): Promise<void> => {
    await this.savePreferences({ currentSite: siteId });
    try {
      await this.host.api.recordUsageEvent(siteId, usageTimestamp());
    } catch (error) {
      this.host.showError(error);
    }
  };
}

/** The App's settings, starting from those read before the first frame when there are any. */
export function useAppSettings(host: AppSettingsHost, initial: AppConfig | null = null) {
  const { currentSite, showSite, showToast, showError } = useStableHandlers(host);
  const settings = useOnce(
    () => new AppSettings({ api: host.api, currentSite, showSite, showToast, showError }, initial),
  );
  const config = useSyncExternalStore(settings.subscribe, settings.getSnapshot);
  return { config, settings };
}
