// One ordered, revisioned queue for the four UI preferences: saves never overtake each other, every request
// carries all four values, and only the newest request's reply or error reaches the screen.
import type { AppConfig, UiPreferences } from "../native/types";
import { errorText } from "../native/errorText";
import { normalizeAiOrder } from "../sites/aiSites";
import { normalizeSiteId } from "./settingsNormalizers";

export function preferencesOf(config: AppConfig): UiPreferences {
  return {
    currentSite: normalizeSiteId(config.currentSite),
    aiOrder: normalizeAiOrder(config.aiOrder),
    opacity: config.opacity,
    darkMode: config.darkMode,
  };
}

export interface PreferenceSaverHost {
  save(preferences: UiPreferences): Promise<AppConfig>;
  /** The newest request's reply: becomes the configuration copy and the shown site. */
  applyReply(config: AppConfig): void;
  showError(text: string): void;
}

export class PreferenceSaver {
  private pendingPreferences: UiPreferences | null = null;
  private preferencesRevision = 0;
  private preferencesSaveQueue: Promise<void> = Promise.resolve();
  private outstanding = 0;

  constructor(private readonly host: PreferenceSaverHost) {}

  get pending(): UiPreferences | null {
    return this.pendingPreferences;
  }

  get saving(): boolean {
    return this.outstanding > 0;
  }

  /** Follows the App's configuration copy whenever it changes. */
  follow(config: AppConfig | null): void {
    if (config && !this.saving) {
      this.pendingPreferences = preferencesOf(config);
    }
  }

  /**
   * A configuration freshly read by another action (the proxy flows) may predate a save this UI made; the UI is
   * the only writer of these four values, so the copy keeps the UI's own.
   */
  overlay(config: AppConfig): AppConfig {
    return this.pendingPreferences ? { ...config, ...this.pendingPreferences } : config;
  }

  save(change: Partial<UiPreferences>, shown: UiPreferences): Promise<void> {
    const request: UiPreferences = { ...(this.pendingPreferences ?? shown), ...change };
    this.pendingPreferences = request;
    const revision = ++this.preferencesRevision;
    this.outstanding += 1;
    const step = this.preferencesSaveQueue.then(async () => {
      try {
        const reply = await this.host.save({ ...request });
        if (revision === this.preferencesRevision) {
          this.pendingPreferences = preferencesOf(reply);
          this.host.applyReply(reply);
        }
      } catch (error) {
        if (revision === this.preferencesRevision) {
          this.host.showError(errorText(error));
        }
      } finally {
        this.outstanding -= 1;
      }
    });
    this.preferencesSaveQueue = step;
    return step;
  }
}

/** The present time as ISO-8601 UTC text with milliseconds. */
export function usageTimestamp(now: Date = new Date()): string {
  return now.toISOString();
}
