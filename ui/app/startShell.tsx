import { createRoot, type Root } from "react-dom/client";
import { addUiFontsOnceLoaded } from "../styles/fonts";
import { nativeApi } from "../native/nativeApi";
import type { AppConfig } from "../native/types";
import { decodeSiteMark } from "../sites/SiteMark";
import { normalizeSiteId } from "./settingsNormalizers";
import { startupFrameKeeper } from "./startupFrame";
import { shellTree } from "./startupFrameRender";
import { withinDeadline } from "./startupReads";
import { addWindowBackdropOnceShown } from "./windowBackdrop";

// The first frame already shows the user's own site, theme and window state, with the site's mark drawn: a
// frame of defaults that changed a moment later would flash. Neither read may keep the window blank for long;
// settings not read by then are read again by the App, which reports a failure.
const STARTUP_READ_LIMIT_MS = 1500;

/** The read index.html started before this code loaded, else a read started now. */
function startupConfig(): Promise<AppConfig> {
  const started = (window as { __PELLORA_STARTUP_CONFIG__?: Promise<AppConfig> }).__PELLORA_STARTUP_CONFIG__;
  return started ?? nativeApi.loadAppConfig();
}

/** Renders the shell into root; served is the frame the page came with (empty when none). */
export async function startShell(root: HTMLElement, served: string): Promise<Root> {
  const initialConfig = await withinDeadline(startupConfig(), STARTUP_READ_LIMIT_MS).catch(() => null);
  await withinDeadline(decodeSiteMark(normalizeSiteId(initialConfig?.currentSite)), STARTUP_READ_LIMIT_MS);
  const frame = startupFrameKeeper(root, served, nativeApi.saveStartupFrame);
  const shell = createRoot(root);
  shell.render(
    shellTree(initialConfig, {
      onFirstFrame: frame.drawn,
      onPainted: () => {
        addUiFontsOnceLoaded();
        addWindowBackdropOnceShown();
        frame.keep();
      },
    }),
  );
  return shell;
}
