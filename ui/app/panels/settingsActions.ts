// The App's preference actions behind the settings panel and the confirmed clearing of a site's login data.

import { errorText, type AiSiteId, type AppConfig, type NativeApi, type UiPreferences } from "../../native/nativeApi";
import type { SettingsPanelActions } from "../../model/panelActions";
import type { UpdateConfirmation } from "./updateFlow";

export type SettingsApi = Pick<NativeApi, "setAutostart" | "registerShortcut" | "clearShortcut">;

export interface LoginDataManager {
  clearSite(siteId: AiSiteId): Promise<unknown>;
  rebuild(siteId: AiSiteId, keepUrl?: boolean): Promise<unknown>;
}

export interface SettingsActionsHost {
  api: SettingsApi;
  showToast(text: string): void;
  updateConfig(change: (config: AppConfig | null) => AppConfig | null): void;
  /** The ordered preference save; it reports its own failures and never rejects. */
  savePreferences(change: Partial<UiPreferences>): Promise<void>;
  requestConfirmation(request: UpdateConfirmation): Promise<boolean>;
  manager(): LoginDataManager;
  currentSite(): { id: AiSiteId; label: string };
}

function patch(config: AppConfig | null, change: Partial<AppConfig>): AppConfig | null {
  return config ? { ...config, ...change } : config;
}

export function clearLoginDataConfirmation(label: string): UpdateConfirmation {
  return {
    context: "登录数据",
    title: `清除 ${label} 登录数据？`,
    message: `仅清除 ${label} 的 Cookie、缓存和登录状态。其他 AI 账号、代理节点及窗口设置会保留。`,
    confirmLabel: "清除并退出登录",
    tone: "danger",
  };
}

export class SettingsActions implements SettingsPanelActions {
  constructor(private readonly host: SettingsActionsHost) {}

  async setAutostartPreference(enabled: boolean): Promise<void> {
    try {
      await this.host.api.setAutostart(enabled);
      this.host.updateConfig((config) => patch(config, { autostart: enabled }));
    } catch (error) {
      this.host.showToast(errorText(error));
    }
  }

  /** Rejects after showing the failure, so the recorder keeps the shortcut it had. */
  async setShortcutPreference(text: string): Promise<void> {
    try {
      if (text === "") {
        await this.host.api.clearShortcut();
      } else {
        await this.host.api.registerShortcut(text);
      }
    } catch (error) {
      this.host.showToast(errorText(error));
      throw error;
    }
    this.host.updateConfig((config) => patch(config, { shortcut: text === "" ? null : text }));
  }

  // The shell shows these three at once; the save follows in the preference queue.
  setOpacityPreference(opacity: number): void {
    this.host.updateConfig((config) => patch(config, { opacity }));
    void this.host.savePreferences({ opacity });
  }

  setDarkModePreference(darkMode: boolean): void {
    this.host.updateConfig((config) => patch(config, { darkMode }));
    void this.host.savePreferences({ darkMode });
  }

  setAiOrderPreference(aiOrder: AiSiteId[]): void {
    this.host.updateConfig((config) => patch(config, { aiOrder }));
    void this.host.savePreferences({ aiOrder });
  }

  async clearCurrentAiLoginData(): Promise<void> {
    const site = this.host.currentSite();
    if (!(await this.host.requestConfirmation(clearLoginDataConfirmation(site.label)))) {
      return;
    }
    const manager = this.host.manager();
    let failure: unknown = null;
    try {
      await manager.clearSite(site.id);
    } catch (error) {
      failure = error;
    }
    try {
      // The clear closes the site's page before anything else, so the site is made anew even when it failed.
      await manager.rebuild(site.id, false);
    } catch (error) {
      failure ??= error;
    }
    this.host.showToast(failure === null ? `已清除 ${site.label} 登录数据` : errorText(failure));
  }
}
