// The proxy's state as the page shows it: the status dot's three values, their labels, and the notice over a
// proxied site while the proxy is unavailable.
import type { ProxyFailure } from "../native/types";

export type ProxyStatusValue = "connecting" | "ok" | "error";

export function proxyStatusLabel(status: ProxyStatusValue, nodeCount: number): string {
  if (nodeCount === 0) {
    return "未配置";
  }
  if (status === "error") {
    return "代理不可用";
  }
  return status === "connecting" ? "连接中" : "运行中";
}

/** What the notice of an unavailable proxy offers: fetching the nodes again, the nodes panel, or nothing. */
export type ProxyNoticeAction = "refreshNodes" | "openNodes" | null;

export interface ProxyNotice {
  text: string;
  action: ProxyNoticeAction;
}

/**
 * What the warning over a proxied site and the nodes panel say while the proxy is unavailable, and the one step
 * that helps: the reason the core gave, else whether nodes are stored at all (the managed subscription stores nodes
 * without a subscription address, so the address tells nothing). A missing core has no step inside the program,
 * and a core that ended is already being started again: neither offers a button.
 */
export function proxyNotice(
  message: string | null,
  failure: ProxyFailure | null,
  storedNodeCount: number,
): ProxyNotice {
  const text =
    message ||
    (storedNodeCount > 0 ? "代理暂不可用，请更新代理节点或稍后重试" : "尚未获取代理节点，当前 AI 可能无法访问");
  switch (failure) {
    case "coreMissing":
    case "coreEnded":
      return { text, action: null };
    case "configRefused":
      return { text, action: "refreshNodes" };
    default:
      return { text, action: "openNodes" };
  }
}
