// The shell as a start renders it, and the first frame of the defaults drawn ahead of time: the build bundles that
// frame with the page, so a first start, which has no kept frame yet, comes with one all the same.
import { StrictMode, type ReactElement } from "react";
import { createRoot } from "react-dom/client";
import { fallbackAppConfig } from "../native/defaults";
import type { AppConfig } from "../native/types";
import { App } from "./App";
import { ShellPaintGate } from "./firstPaint";

/** The shell's tree: the App, its start-up work held until its first frame is painted. */
export function shellTree(
  initialConfig: AppConfig | null,
  hooks: { onFirstFrame?: () => void; onPainted?: () => void },
): ReactElement {
  return (
    <StrictMode>
      <ShellPaintGate onFirstFrame={hooks.onFirstFrame} onPainted={hooks.onPainted}>
        <App initialConfig={initialConfig} />
      </ShellPaintGate>
    </StrictMode>
  );
}

/** The settings of a new home, as the native side reads them before the first run has ended. */
export function newHomeConfig(): AppConfig {
  return { ...fallbackAppConfig(), firstRunCompleted: false };
}

/**
 * The settings a first frame is drawn from, named as the native side names them when it picks the frame a page
 * comes with.
 */
export function startupFrameLook(config: AppConfig) {
  return {
    currentSite: config.currentSite,
    darkMode: config.darkMode,
    opacity: config.opacity,
    pinned: config.window.pinned,
    edge: config.window.edge,
    edgeHidden: config.window.edgeHidden,
    subscribed: typeof config.subscriptionUrl === "string" && config.subscriptionUrl !== "",
  };
}

/**
 * The first frame the shell draws in `root` for `config`, as a start keeps it: the root's markup in the animation
 * frame that paints it. Native calls stay unanswered, as they are when a start's first frame is drawn.
 */
export function renderStartupFrame(root: HTMLElement, config: AppConfig): Promise<string> {
  return new Promise((resolve) => {
    const shell = createRoot(root);
    shell.render(
      shellTree(config, {
        onFirstFrame: () => {
          const html = root.innerHTML;
          setTimeout(() => {
            shell.unmount();
            resolve(html);
          }, 0);
        },
      }),
    );
  });
}
