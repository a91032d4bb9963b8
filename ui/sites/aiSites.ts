// The seven AI sites. The rows live in site-table.json, from which the native build generates its own table, so
// both halves read the same rows.
import type { AiSiteId } from "../native/types";
import rows from "./site-table.json";

export type AiSiteRoute = "direct" | "proxy";

export interface AiSiteEntry {
  id: AiSiteId;
  label: string;
  shortLabel: string;
  iconSource: string;
  url: string;
  route: AiSiteRoute;
}

// The test program serves every site from one loopback fixture server: origin + "/" + id + the start page's
// path. It names that origin in the page it serves; the program itself never does, and keeps the real addresses.
function servedSiteOrigin(): string {
  if (typeof document === "undefined") {
    return "";
  }
  return document.querySelector('meta[name="pellora-site-origin"]')?.getAttribute("content") ?? "";
}

export function siteAddressFor(id: string, realUrl: string, origin: string): string {
  if (origin === "") {
    return realUrl;
  }
  const path = new URL(realUrl).pathname;
  return `${origin.replace(/\/+$/, "")}/${id}${path}`;
}

export const AI_SITES: readonly AiSiteEntry[] = (rows as AiSiteEntry[]).map((row) => ({
  ...row,
  url: siteAddressFor(row.id, row.url, servedSiteOrigin()),
}));

export const DEFAULT_AI_ORDER: readonly AiSiteId[] = AI_SITES.map((site) => site.id);

const SITE_IDS = new Set<string>(DEFAULT_AI_ORDER);

export function isAiSiteId(value: unknown): value is AiSiteId {
  return typeof value === "string" && SITE_IDS.has(value);
}

export function siteById(id: string): AiSiteEntry | undefined {
  return AI_SITES.find((site) => site.id === id);
}

/**
 * A saved order made whole: any foreign or doubled entry discards the saved order; missing ids are put back
 * next to their nearest neighbour of the default order.
 */
export function normalizeAiOrder(order: readonly unknown[] | null | undefined): AiSiteId[] {
  if (!Array.isArray(order)) {
    return [...DEFAULT_AI_ORDER];
  }
  const seen = new Set<string>();
  for (const entry of order) {
    if (!isAiSiteId(entry) || seen.has(entry)) {
      return [...DEFAULT_AI_ORDER];
    }
    seen.add(entry);
  }
  const working = [...(order as AiSiteId[])];
  DEFAULT_AI_ORDER.forEach((id, k) => {
    if (working.includes(id)) {
      return;
    }
    for (let before = k - 1; before >= 0; before -= 1) {
      const at = working.indexOf(DEFAULT_AI_ORDER[before]);
      if (at >= 0) {
        working.splice(at + 1, 0, id);
        return;
      }
    }
    for (let after = k + 1; after < DEFAULT_AI_ORDER.length; after += 1) {
      const at = working.indexOf(DEFAULT_AI_ORDER[after]);
      if (at >= 0) {
        working.splice(at, 0, id);
        return;
      }
    }
    working.push(id);
  });
  return working;
}
