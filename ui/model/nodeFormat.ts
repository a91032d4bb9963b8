import type { ProxyNode } from "../native/nativeApi";

/** The key of the port range the proxy core hops over for each node type that has one. */
const PORT_RANGE_KEYS: Readonly<Record<string, string>> = {
  hysteria: "ports",
  hysteria2: "ports",
  mieru: "port-range",
};

/**
 * The port a node row shows: for a node that hops over a range of ports, the range as its entry gives it
 * ("443,20000-30000"), since the core uses the range and not `port`; otherwise the node's `port`.
 */
export function shownPort(node: Pick<ProxyNode, "nodeType" | "port"> & { raw?: unknown }): string {
  const key = PORT_RANGE_KEYS[node.nodeType];
  const raw = node.raw;
  if (key !== undefined && typeof raw === "object" && raw !== null && !Array.isArray(raw)) {
    const range: unknown = (raw as Record<string, unknown>)[key];
    if (typeof range === "string" && range.trim() !== "") return range.trim();
    if (typeof range === "number" && Number.isInteger(range)) return String(range);
  }
  return String(node.port);
}
