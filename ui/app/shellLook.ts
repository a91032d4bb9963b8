// How the shell's root looks for the App's state: its classes and the colour and opacity variables its
// stylesheet reads.
import type { CSSProperties } from "react";
import type { SiteTheme } from "../sites/siteThemes";

export const DEFAULT_OPACITY = 0.86;

export interface ShellLookState {
  maximized: boolean;
  darkMode: boolean;
  drawerOpen: boolean;
  liveResizing: boolean;
  panelOpen: boolean;
  /** A confirmation or a download's save dialog is shown. */
  dialogOpen: boolean;
  downloadFlying: boolean;
}

export function shellClassName(state: ShellLookState): string {
  return [
    "app",
    state.maximized ? "maximized" : "",
    state.darkMode ? "dark-mode" : "",
    state.drawerOpen ? "drawer-open" : "",
    state.liveResizing ? "live-resizing" : "",
    state.panelOpen ? "management-open" : "",
    state.dialogOpen ? "confirmation-open" : "",
    state.downloadFlying ? "download-flying" : "",
  ]
    .filter(Boolean)
    .join(" ");
}

export function shellStyle(theme: SiteTheme, opacity: number | undefined): CSSProperties {
  return {
    "--app-opacity": String(opacity ?? DEFAULT_OPACITY),
    "--accent": theme.accent,
    "--accent-strong": theme.accentStrong,
    "--accent-foreground": theme.actionForeground,
    "--accent-soft": theme.accentSoft,
    "--accent-border": theme.accentBorder,
    "--theme-page-rgb": theme.pageRgb,
  } as CSSProperties;
}
