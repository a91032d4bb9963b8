import { AI_SITES } from "../sites/aiSites";
import type { AiSiteId, UsageEvent } from "../native/types";

export const USAGE_WINDOW_MS = 604_800_000;
const FALLBACK_PRELOAD_SITES: AiSiteId[] = ["chatgpt", "deepseek"];

/** The current site, then the sites most used in the last 7 days, then the fallbacks; three at most. */
export function recommendPreloadSites(current: AiSiteId, events: readonly UsageEvent[], now: number): AiSiteId[] {
  const counts = new Map<AiSiteId, number>();
  for (const event of events) {
    const at = Date.parse(event.at);
    if (Number.isNaN(at) || at < now - USAGE_WINDOW_MS || at > now) {
      continue;
    }
    counts.set(event.siteId, (counts.get(event.siteId) ?? 0) + 1);
  }
  const ranked = [...counts.entries()]
    .sort(([a, countA], [b, countB]) => countB - countA || a.localeCompare(b))
    .map(([id]) => id);
  const result: AiSiteId[] = [];
  for (const id of [current, ...ranked, ...FALLBACK_PRELOAD_SITES]) {
    if (result.length >= 3) {
      break;
    }
    if (!result.includes(id) && AI_SITES.some((site) => site.id === id)) {
      result.push(id);
    }
  }
  return result;
}

type IdleScope = {
  requestIdleCallback?: (callback: () => void, options?: { timeout: number }) => number;
  cancelIdleCallback?: (handle: number) => void;
};

/**
 * Runs `task` after `delayMs`, in an idle callback with a 400 ms time-out where the engine has idle callbacks,
 * at once otherwise. Answers the function that cancels it.
 */
export function scheduleWhenIdle(
  task: () => void,
  delayMs: number,
  scope: IdleScope = globalThis as IdleScope,
): () => void {
  let cancelled = false;
  let idleHandle: number | null = null;
  const timer = setTimeout(() => {
    if (cancelled) {
      return;
    }
    if (typeof scope.requestIdleCallback === "function") {
      idleHandle = scope.requestIdleCallback(
        () => {
          idleHandle = null;
          if (!cancelled) {
            task();
          }
        },
        { timeout: 400 },
      );
    } else {
      task();
    }
  }, delayMs);
  return () => {
    cancelled = true;
    clearTimeout(timer);
    if (idleHandle !== null && typeof scope.cancelIdleCallback === "function") {
      scope.cancelIdleCallback(idleHandle);
    }
  };
}

export function sleep(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}
