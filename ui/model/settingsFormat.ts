// Texts of the settings panel: dates in the Shanghai zone, the proxy summary and shortcut chords.

import { proxyStatusLabel, type ProxyStatusValue } from "./proxyStatus";

const SHANGHAI_FORMAT = new Intl.DateTimeFormat("zh-CN", {
  timeZone: "Asia/Shanghai",
  month: "numeric",
  day: "numeric",
  hour: "2-digit",
  minute: "2-digit",
  hourCycle: "h23",
});

/** "5月3日 09:07" in Asia/Shanghai, whatever the computer's zone; none for a text the engine cannot parse. */
export function formatShanghaiTime(text: string | null | undefined): string | null {
  if (!text) {
    return null;
  }
  const instant = new Date(text);
  if (Number.isNaN(instant.getTime())) {
    return null;
  }
  const parts = SHANGHAI_FORMAT.formatToParts(instant);
  const part = (type: Intl.DateTimeFormatPartTypes) => parts.find((entry) => entry.type === type)?.value ?? "";
  const month = Number(part("month"));
  const day = Number(part("day"));
  return `${month}月${day}日 ${part("hour").padStart(2, "0")}:${part("minute").padStart(2, "0")}`;
}

/**
 * The proxy tile's line. It names the proxy's state with the nodes panel's own words, from the same status and the
 * same stored nodes, so the two never disagree (the managed subscription stores nodes without an address).
 */
export function subscriptionSummary(
  status: ProxyStatusValue,
  hasSubscription: boolean,
  nodeCount: number,
  proxyUpdatedAt: string | null | undefined,
): string {
  if (nodeCount === 0) {
    return hasSubscription ? "已连接配置源 · 暂无可用节点" : "等待获取代理节点";
  }
  const state = `${proxyStatusLabel(status, nodeCount)} · ${nodeCount} 个节点`;
  const updated = formatShanghaiTime(proxyUpdatedAt);
  return updated ? `${state} · 代理更新于 ${updated}` : `${state} · 暂无代理更新时间`;
}

const MODIFIER_KEYS = new Set(["Control", "Alt", "Shift", "Meta"]);

/** The key part of a chord as the native shortcut parser expects it; none for a modifier or nothing. */
export function normalizeShortcutKey(key: string): string | null {
  if (key === "" || MODIFIER_KEYS.has(key)) {
    return null;
  }
  if (key === " ") {
    return "Space";
  }
  if ([...key].length === 1 || /^[fF]\d{1,2}$/.test(key)) {
    return key.toUpperCase();
  }
  return key.charAt(0).toUpperCase() + key.slice(1);
}

export interface ShortcutKeyEvent {
  key: string;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
}

/** "Ctrl+Alt+A" from a key press; none while only modifiers are held or no Ctrl, Alt or Shift is. */
export function formatShortcut(event: ShortcutKeyEvent): string | null {
  const key = normalizeShortcutKey(event.key);
  if (!key) {
    return null;
  }
  const modifiers = [
    event.ctrlKey ? "Ctrl" : null,
    event.altKey ? "Alt" : null,
    event.shiftKey ? "Shift" : null,
  ].filter((modifier): modifier is string => modifier !== null);
  if (modifiers.length === 0) {
    return null;
  }
  return [...modifiers, key].join("+");
}

/** Browser mouse buttons 3 and 4 are the back and forward side buttons. */
export function mouseButtonShortcut(button: number): string | null {
  if (button === 3) {
    return "Mouse4";
  }
  if (button === 4) {
    return "Mouse5";
  }
  return null;
}

export function opacityPercentText(opacity: number): string {
  return `${Math.round(opacity * 100)}%`;
}
