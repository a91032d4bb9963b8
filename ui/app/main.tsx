import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "../styles/app.css";
import { addUiFontsOnceLoaded } from "../styles/fonts";
import { nativeApi } from "../native/nativeApi";
import type { AppConfig } from "../native/types";
import { decodeSiteMark } from "../sites/SiteMark";
import { App } from "./App";
import { ShellPaintGate } from "./firstPaint";
import { normalizeSiteId } from "./settingsNormalizers";
import { withinDeadline } from "./startupReads";

// The first frame already shows the user's own site, theme and window state, with the site's mark drawn: a
// frame of defaults that changed a moment later would flash. Neither read may keep the window blank for long;
// settings not read by then are read again by the App, which reports a failure.
const STARTUP_READ_LIMIT_MS = 1500;

/** The read index.html started before this code loaded, else a read started now. */
function startupConfig(): Promise<AppConfig> {
  const started = (window as { __PELLORA_STARTUP_CONFIG__?: Promise<AppConfig> }).__PELLORA_STARTUP_CONFIG__;
  return started ?? nativeApi.loadAppConfig();
}

async function start(root: HTMLElement): Promise<void> {
  const initialConfig = await withinDeadline(startupConfig(), STARTUP_READ_LIMIT_MS).catch(() => null);
  await withinDeadline(decodeSiteMark(normalizeSiteId(initialConfig?.currentSite)), STARTUP_READ_LIMIT_MS);
  createRoot(root).render(
    <StrictMode>
      <ShellPaintGate onPainted={() => addUiFontsOnceLoaded()}>
        <App initialConfig={initialConfig} />
      </ShellPaintGate>
    </StrictMode>,
  );
}

const root = document.getElementById("root");
if (root) {
  void start(root);
}
