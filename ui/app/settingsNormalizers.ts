import { DEFAULT_WINDOW_STATE } from "../native/defaults";
import type { AiSiteId, UsageEvent, WindowState } from "../native/types";
import { isAiSiteId } from "../sites/aiSites";

/** A saved site id that is not one of the seven shows ChatGPT. */
export function normalizeSiteId(value: unknown): AiSiteId {
  return isAiSiteId(value) ? value : "chatgpt";
}

export function filterUsageEvents(events: unknown): UsageEvent[] {
  if (!Array.isArray(events)) {
    return [];
  }
  return events.flatMap((event) =>
    event && isAiSiteId(event.siteId) && typeof event.at === "string" ? [{ siteId: event.siteId, at: event.at }] : [],
  );
}

const roundHalfUp = (value: number) => Math.floor(value + 0.5);

export function normalizeWindowState(state: Partial<WindowState> | null | undefined): WindowState {
  const given = state ?? {};
  const width = typeof given.width === "number" && Number.isFinite(given.width) ? given.width : 430;
  const height = typeof given.height === "number" && Number.isFinite(given.height) ? given.height : 800;
  return {
    ...DEFAULT_WINDOW_STATE,
    ...given,
    width: roundHalfUp(Math.max(340, width)),
    height: roundHalfUp(Math.max(520, height)),
    edge: given.edge === "left" ? "left" : "right",
    edgeHidden: given.edgeHidden === true,
    pinned: given.pinned === true,
  };
}
