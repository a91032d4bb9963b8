import { describe, expect, it } from "vitest";
import { dragOrder, swapWithNeighbour } from "./aiOrder";
import { downloadPercent, downloadSiteLabel, downloadSizeText, formatBytes, isActiveDownload } from "./downloadFormat";
import {
  formatShanghaiTime,
  formatShortcut,
  mouseButtonShortcut,
  normalizeShortcutKey,
  subscriptionSummary,
} from "./settingsFormat";

describe("formatShanghaiTime", () => {
  it.each([
    ["2025-03-01T16:30:00Z", "3月2日 00:30"],
    ["2025-05-03T01:07:00Z", "5月3日 09:07"],
    ["2025-12-31T15:59:00Z", "12月31日 23:59"],
    ["", null],
    [null, null],
    ["2025-06-01 8:05:09.12 +08:00:00", null],
    ["昨天", null],
  ])("of %j gives %j", (text, expected) => {
    expect(formatShanghaiTime(text)).toBe(expected);
  });
});

describe("subscriptionSummary", () => {
  // Nodes stored without an address (the managed subscription) are nodes all the same: the tile says what the
  // nodes panel says of them.
  it.each([
    ["ok", false, 5, "2025-03-01T16:30:00Z", "运行中 · 5 个节点 · 代理更新于 3月2日 00:30"],
    ["ok", false, 0, null, "等待获取代理节点"],
    ["error", true, 0, "2025-03-01T16:30:00Z", "已连接配置源 · 暂无可用节点"],
    ["error", true, 4, "2025-03-01T16:30:00Z", "代理不可用 · 4 个节点 · 代理更新于 3月2日 00:30"],
    ["connecting", true, 4, "not a date", "连接中 · 4 个节点 · 暂无代理更新时间"],
    ["ok", true, 4, null, "运行中 · 4 个节点 · 暂无代理更新时间"],
  ] as const)("%s, subscription %j, %j nodes, updated %j", (status, has, count, at, expected) => {
    expect(subscriptionSummary(status, has, count, at)).toBe(expected);
  });
});

describe("shortcut recording", () => {
  const press = (key: string, modifiers: Partial<Record<"ctrlKey" | "altKey" | "shiftKey", boolean>> = {}) => ({
    key,
    ctrlKey: false,
    altKey: false,
    shiftKey: false,
    ...modifiers,
  });

  it.each([
    ["Ctrl alone keeps recording", press("Control", { ctrlKey: true }), null],
    ["Ctrl+A", press("a", { ctrlKey: true }), "Ctrl+A"],
    ["Alt+Shift+f5", press("f5", { altKey: true, shiftKey: true }), "Alt+Shift+F5"],
    ["Ctrl+Space", press(" ", { ctrlKey: true }), "Ctrl+Space"],
    ["Shift+F12", press("F12", { shiftKey: true }), "Shift+F12"],
    [
      "modifiers in fixed order",
      press("ArrowUp", { shiftKey: true, altKey: true, ctrlKey: true }),
      "Ctrl+Alt+Shift+ArrowUp",
    ],
    ["a plain letter keeps recording", press("a"), null],
    ["the Windows key is no modifier", press("a", {}), null],
    ["Meta alone keeps recording", press("Meta", { ctrlKey: true }), null],
  ])("%s", (_name, event, expected) => {
    expect(formatShortcut(event)).toBe(expected);
  });

  it("names keys as the native parser expects", () => {
    expect(normalizeShortcutKey("enter")).toBe("Enter");
    expect(normalizeShortcutKey("Tab")).toBe("Tab");
    expect(normalizeShortcutKey("")).toBeNull();
    expect(normalizeShortcutKey("Shift")).toBeNull();
  });

  it("takes the side mouse buttons only", () => {
    expect([0, 1, 2, 3, 4, 5].map(mouseButtonShortcut)).toEqual([null, null, null, "Mouse4", "Mouse5", null]);
  });
});

describe("sidebar order", () => {
  const order = ["a", "b", "c", "d"];

  it("moves a dragged item after its neighbour past the neighbour's centre, before it otherwise", () => {
    expect(dragOrder(order, "a", "b", true)).toEqual(["b", "a", "c", "d"]);
    expect(dragOrder(order, "a", "b", false)).toEqual(order);
    expect(dragOrder(order, "d", "b", false)).toEqual(["a", "d", "b", "c"]);
    expect(dragOrder(order, "d", "b", true)).toEqual(["a", "b", "d", "c"]);
    expect(dragOrder(order, "a", "x", true)).toEqual(order);
  });

  it("swaps with a neighbour, and nothing at either end", () => {
    expect(swapWithNeighbour(order, "a", -1)).toEqual(order);
    expect(swapWithNeighbour(order, "d", 1)).toEqual(order);
    expect(swapWithNeighbour(order, "c", -1)).toEqual(["a", "c", "b", "d"]);
  });
});

describe("download formatting", () => {
  it.each([
    [1023, "1023 B"],
    [1024, "1.0 KB"],
    [1_048_575, "1024.0 KB"],
    [1_048_576, "1.0 MB"],
    [1_073_741_824, "1.00 GB"],
  ])("formatBytes(%d) is %s", (bytes, text) => {
    expect(formatBytes(bytes)).toBe(text);
  });

  it.each([
    [512, 2048, 25, "512 B / 2.0 KB"],
    [996, 1000, 100, "996 B / 1000 B"],
    [3000, 2048, 100, "2.9 KB / 2.0 KB"],
    [512, null, null, "512 B 已下载"],
    [512, 0, null, "512 B 已下载"],
  ])("received %d of %j: %j per cent, %s", (receivedBytes, totalBytes, percent, size) => {
    expect(downloadPercent({ receivedBytes, totalBytes })).toBe(percent);
    expect(downloadSizeText({ receivedBytes, totalBytes })).toBe(size);
  });

  it("counts queued and downloading records as active", () => {
    const statuses = ["queued", "downloading", "completed", "failed", "cancelled"] as const;
    expect(statuses.map((status) => isActiveDownload({ status }))).toEqual([true, true, false, false, false]);
  });

  it.each([
    ["ai-qwen", "通义千问"],
    ["ai-doubao", "豆包"],
    ["chatgpt", "ChatGPT"],
    ["ai-webview", "AI 网页"],
    ["ai-toString", "AI 网页"],
  ])("names the source %s %s", (label, name) => {
    expect(downloadSiteLabel(label)).toBe(name);
  });
});
