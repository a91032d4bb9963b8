// The App's start-up, once the shell's first frame is painted: show the settings, then bring the proxy up.
import { useEffect, useEffectEvent } from "react";
import { DEFAULT_WINDOW_STATE } from "../native/defaults";
import type { NativeApi } from "../native/nativeApi";
import type { AppConfig } from "../native/types";
import { useOnce } from "../hooks/useOnce";
import type { AppSettings } from "./appSettings";
import type { Cancelled } from "./proxyActions";
import { normalizeSiteId, normalizeWindowState } from "./settingsNormalizers";
import type { ShownSite } from "./shownSite";
import type { WindowChrome } from "./windowChrome";

export interface StartUpParts {
  api: Pick<NativeApi, "loadAppConfig">;
  settings: AppSettings;
  shownSite: ShownSite;
  chrome: WindowChrome;
  bringUpProxy(config: AppConfig, cancelled: Cancelled): Promise<unknown>;
  showError(error: unknown): void;
}

/**
 * Settings read before the first frame are in place already; only settings read now still need showing. Runs
 * once, with the settings the App started from: later copies of the settings never restart the bring-up.
 */
export function useStartUp(parts: StartUpParts, shellPainted: boolean, initialConfig: AppConfig | null): void {
  const startingConfig = useOnce(() => initialConfig);
  const startUp = useEffectEvent(() => {
    const { api, settings, shownSite, chrome, bringUpProxy, showError } = parts;
    let cancelled = false;
    const shown = startingConfig
      ? Promise.resolve(startingConfig)
      : api.loadAppConfig().then((loaded) => {
          if (!cancelled) {
            settings.setConfig(loaded);
            shownSite.show(normalizeSiteId(loaded.currentSite));
            chrome.restore(normalizeWindowState(loaded.window ?? DEFAULT_WINDOW_STATE));
          }
          return loaded;
        });
    shown.then(
      (loaded) => {
        if (!cancelled) {
          void bringUpProxy(loaded, () => cancelled);
        }
      },
      (error) => {
        if (!cancelled) {
          showError(error);
        }
      },
    );
    return () => {
      cancelled = true;
    };
  });
  useEffect(() => (shellPainted ? startUp() : undefined), [shellPainted]);
}
