import type { AiSiteId, AppConfig, WindowState } from "./types";

export const DEFAULT_AI_ORDER: readonly AiSiteId[] = [
  "deepseek",
  "doubao",
  "qwen",
  "kimi",
  "chatgpt",
  "gemini",
  "grok",
];

export const DEFAULT_WINDOW_STATE: Readonly<WindowState> = {
  width: 430,
  height: 800,
  x: null,
  y: null,
  monitorName: null,
  edge: "right",
  edgeHidden: false,
  pinned: false,
};

/** The settings used outside the native host: a fresh record each call, so callers may change it. */
export function fallbackAppConfig(): AppConfig {
  return {
    firstRunCompleted: true,
    nodes: [],
    mihomoRoute: null,
    window: { ...DEFAULT_WINDOW_STATE },
    currentSite: "deepseek",
    aiOrder: [...DEFAULT_AI_ORDER],
    usageEvents: [],
    opacity: 0.86,
    autostart: true,
    darkMode: false,
  };
}
