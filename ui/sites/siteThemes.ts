import type { AiSiteId } from "../native/types";

export interface SiteTheme {
  accent: string;
  accentStrong: string;
  actionForeground: string;
  accentSoft: string;
  accentBorder: string;
  pageRgb: string;
}

function theme(
  accent: string,
  accentStrong: string,
  accentSoft: string,
  accentBorder: string,
  pageRgb: string,
): SiteTheme {
  return { accent, accentStrong, actionForeground: "#FFFFFF", accentSoft, accentBorder, pageRgb };
}

export const SITE_THEMES: Readonly<Record<AiSiteId, SiteTheme>> = {
  deepseek: theme("#355BD6", "#2949BA", "#EEF2FF", "#B9C6F4", "250 251 255"),
  doubao: theme("#C44370", "#A8345D", "#FFF0F5", "#E8B4C7", "255 250 252"),
  qwen: theme("#6B48D7", "#5635B8", "#F4EFFF", "#C9B8EC", "252 250 255"),
  kimi: theme("#0B69D7", "#0756B6", "#EBF4FF", "#A7C9F2", "249 252 255"),
  chatgpt: theme("#16846F", "#106B5B", "#EAF7F3", "#ABD7CB", "249 253 252"),
  gemini: theme("#A35F0A", "#804A08", "#FFF5E8", "#E4C297", "255 252 248"),
  grok: theme("#414954", "#2F353D", "#F1F3F5", "#C6CBD1", "250 251 252"),
};

export const GROK_DARK_THEME: SiteTheme = {
  accent: "#B8C0CC",
  accentStrong: "#D9DEE5",
  actionForeground: "#111418",
  accentSoft: "#17191C",
  accentBorder: "#69727D",
  pageRgb: SITE_THEMES.grok.pageRgb,
};

export function siteThemeFor(siteId: AiSiteId, darkMode = false): SiteTheme {
  if (darkMode && siteId === "grok") {
    return GROK_DARK_THEME;
  }
  return SITE_THEMES[siteId] ?? SITE_THEMES.deepseek;
}

export function colorSchemeFor(darkMode: boolean): "dark" | "light" {
  return darkMode ? "dark" : "light";
}
