// Texts and numbers shown for one download record.

import { AI_SITES } from "../sites/aiSites";
import type { DownloadItem } from "../native/nativeApi";

export function isActiveDownload(item: Pick<DownloadItem, "status">): boolean {
  return item.status === "queued" || item.status === "downloading";
}

/** Whole per cent, halves up, at most 100; none without a known positive total. */
export function downloadPercent(item: Pick<DownloadItem, "receivedBytes" | "totalBytes">): number | null {
  const total = item.totalBytes;
  if (total === null || total === undefined || total <= 0) {
    return null;
  }
  return Math.min(100, Math.floor((item.receivedBytes / total) * 100 + 0.5));
}

export function formatBytes(bytes: number): string {
  const kib = 1024;
  if (bytes < kib) {
    return `${bytes} B`;
  }
  if (bytes < kib * kib) {
    return `${(bytes / kib).toFixed(1)} KB`;
  }
  if (bytes < kib * kib * kib) {
    return `${(bytes / (kib * kib)).toFixed(1)} MB`;
  }
  return `${(bytes / (kib * kib * kib)).toFixed(2)} GB`;
}

export function downloadSizeText(item: Pick<DownloadItem, "receivedBytes" | "totalBytes">): string {
  const received = formatBytes(item.receivedBytes);
  if (item.totalBytes) {
    return `${received} / ${formatBytes(item.totalBytes)}`;
  }
  return `${received} 已下载`;
}

const DOWNLOAD_TIME_FORMAT = new Intl.DateTimeFormat("zh-CN", {
  month: "numeric",
  day: "numeric",
  hour: "2-digit",
  minute: "2-digit",
});

/** The record time in the computer's own zone. */
export function formatDownloadTime(milliseconds: number): string {
  return DOWNLOAD_TIME_FORMAT.format(new Date(milliseconds));
}

const DOWNLOAD_SITE_LABELS: Readonly<Record<string, string>> = {
  chatgpt: "ChatGPT",
  deepseek: "DeepSeek",
  doubao: "豆包",
  qwen: "通义千问",
  gemini: "Gemini",
  grok: "Grok",
  kimi: "Kimi",
};

/** The site a download came from, by its view label ("ai-qwen" gives 通义千问). */
export function downloadSiteLabel(sourceLabel: string): string {
  const key = sourceLabel.startsWith("ai-") ? sourceLabel.slice(3) : sourceLabel;
  return Object.hasOwn(DOWNLOAD_SITE_LABELS, key) ? DOWNLOAD_SITE_LABELS[key] : "AI 网页";
}

/**
 * Whether a download from the view `sourceLabel` goes straight to its site: only a site that loads direct does so,
 * and only while the proxy is not available (the native side decides the same way when the download starts).
 */
export function downloadGoesDirect(sourceLabel: string, proxyStatus: "connecting" | "ok" | "error"): boolean {
  const id = sourceLabel.startsWith("ai-") ? sourceLabel.slice(3) : null;
  const site = AI_SITES.find((entry) => entry.id === id);
  return site?.route === "direct" && proxyStatus === "error";
}
