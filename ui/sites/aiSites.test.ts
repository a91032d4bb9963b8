import { describe, expect, it } from "vitest";
import { AI_SITE_IDS } from "../native/generated/nativeContract";
import { AI_SITES, DEFAULT_AI_ORDER, isAiSiteId, normalizeAiOrder, siteAddressFor } from "./aiSites";
import { GROK_DARK_THEME, SITE_THEMES, colorSchemeFor, siteThemeFor } from "./siteThemes";

describe("the site table", () => {
  it("has one row for each site id both halves are built with, and no other", () => {
    expect([...DEFAULT_AI_ORDER].sort()).toEqual([...AI_SITE_IDS].sort());
  });
});

describe("normalizeAiOrder", () => {
  const defaults = [...DEFAULT_AI_ORDER];
  const cases: Array<[string, unknown, string[]]> = [
    ["none", undefined, defaults],
    ["a doubled id", ["chatgpt", "chatgpt"], defaults],
    ["a foreign text", ["kimi", "bing"], defaults],
    ["a wrongly cased id", ["ChatGPT"], defaults],
    ["an empty list", [], defaults],
    ["grok, chatgpt", ["grok", "chatgpt"], ["grok", "deepseek", "doubao", "qwen", "kimi", "chatgpt", "gemini"]],
    ["gemini, deepseek", ["gemini", "deepseek"], ["gemini", "grok", "deepseek", "doubao", "qwen", "kimi", "chatgpt"]],
    [
      "a full permutation",
      ["kimi", "grok", "qwen", "chatgpt", "deepseek", "gemini", "doubao"],
      ["kimi", "grok", "qwen", "chatgpt", "deepseek", "gemini", "doubao"],
    ],
  ];
  it.each(cases)("of %s", (_name, order, expected) => {
    expect(normalizeAiOrder(order as string[] | undefined)).toEqual(expected);
  });

  it("gives a fresh list each time", () => {
    const first = normalizeAiOrder(undefined);
    first.pop();
    expect(normalizeAiOrder(undefined)).toHaveLength(7);
  });
});

describe("site table", () => {
  it("holds the seven sites in the default order with their routes", () => {
    expect(AI_SITES.map((site) => [site.id, site.route])).toEqual([
      ["deepseek", "direct"],
      ["doubao", "direct"],
      ["qwen", "direct"],
      ["kimi", "direct"],
      ["chatgpt", "proxy"],
      ["gemini", "proxy"],
      ["grok", "proxy"],
    ]);
    expect(AI_SITES.every((site) => site.url.startsWith("https://"))).toBe(true);
    expect(isAiSiteId("kimi")).toBe(true);
    expect(isAiSiteId("Kimi")).toBe(false);
  });

  it("moves a start page onto a test origin, keeping its path", () => {
    expect(siteAddressFor("qwen", "https://www.tongyi.com/qianwen/", "")).toBe("https://www.tongyi.com/qianwen/");
    expect(siteAddressFor("qwen", "https://www.tongyi.com/qianwen/", "http://127.0.0.1:18731/")).toBe(
      "http://127.0.0.1:18731/qwen/qianwen/",
    );
    expect(siteAddressFor("kimi", "https://www.kimi.com/zh", "http://127.0.0.1:18731")).toBe(
      "http://127.0.0.1:18731/kimi/zh",
    );
  });
});

describe("themes", () => {
  it("switches only grok to its dark variant", () => {
    expect(siteThemeFor("grok", true)).toBe(GROK_DARK_THEME);
    expect(siteThemeFor("grok", false)).toBe(SITE_THEMES.grok);
    expect(siteThemeFor("kimi", true)).toBe(SITE_THEMES.kimi);
    expect(GROK_DARK_THEME.pageRgb).toBe(SITE_THEMES.grok.pageRgb);
    expect(colorSchemeFor(true)).toBe("dark");
    expect(colorSchemeFor(false)).toBe("light");
  });
});
