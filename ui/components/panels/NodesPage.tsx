import { Activity, Gauge, RefreshCw } from "lucide-react";
import type { ProxyNode } from "../../native/nativeApi";
import { proxyStatusLabel, type ProxyStatusValue } from "../../model/proxyStatus";
import { splitDetails } from "../ToastHost";
import { WindowedList } from "./WindowedList";
import { shownPort } from "../../model/nodeFormat";
import "../../styles/panels.css";

/** What a row shows of a node; of its subscription entry (`raw`) only a port range is read. */
export type NodeRowData = Pick<ProxyNode, "name" | "nodeType" | "server" | "port"> & Partial<Pick<ProxyNode, "raw">>;

/** Each row's height in pixels: the list places rows by it. */
export const NODE_ROW_HEIGHT = 58;

export interface NodesPageProps {
  nodes: readonly NodeRowData[];
  currentNode?: string | null;
  status: ProxyStatusValue;
  /** Why the proxy is unavailable; it stays in the panel after the notice that told it has gone. */
  reason?: string | null;
  /** The core itself cannot run (missing or broken): fetching the nodes again cannot help, so it is not offered. */
  coreUnusable?: boolean;
  refreshingNodes: boolean;
  onSelectNode(name: string): void;
  onRefreshSubscription(): void;
  onTestConnectivity(): void;
  onSelectFastest(): void;
}

function ProxyReason({ text }: { text: string }) {
  const { sentence, details } = splitDetails(text);
  return (
    <p className="node-status-reason">
      {sentence}
      {details !== null ? <small className="node-status-reason-details">{details}</small> : null}
    </p>
  );
}

export function NodesPage({
  nodes,
  currentNode,
  status,
  reason = null,
  coreUnusable = false,
  refreshingNodes,
  onSelectNode,
  onRefreshSubscription,
  onTestConnectivity,
  onSelectFastest,
}: NodesPageProps) {
  return (
    <section className="management-page node-page" role="region" aria-label="节点管理">
      <header className="management-page-head">
        <div>
          <h1>节点</h1>
          <p className="node-status-summary">
            <span className={`node-status-dot ${status}`} aria-hidden="true" />
            {proxyStatusLabel(status, nodes.length)}
            {" · "}
            {nodes.length}
            {" 个节点"}
          </p>
          {reason ? <ProxyReason text={reason} /> : null}
        </div>
      </header>
      <div className="node-toolbar" role="toolbar" aria-label="节点操作">
        {coreUnusable ? null : (
          <button
            type="button"
            className="toolbar-action"
            disabled={refreshingNodes}
            aria-busy={refreshingNodes}
            onClick={onRefreshSubscription}
          >
            <RefreshCw size={14} aria-hidden="true" className={refreshingNodes ? "refresh-spin" : undefined} />
            <span>{refreshingNodes ? "更新中" : "更新代理节点"}</span>
          </button>
        )}
        <button type="button" className="toolbar-action" onClick={onTestConnectivity}>
          <Activity size={14} aria-hidden="true" />
          <span>测试连通性</span>
        </button>
        <button type="button" className="toolbar-action primary" onClick={onSelectFastest}>
          <Gauge size={14} aria-hidden="true" />
          <span>测速并选择最快</span>
        </button>
      </div>
      {nodes.length === 0 ? (
        <div className="management-page-body node-list">
          <p className="node-empty">暂无节点</p>
        </div>
      ) : (
        <WindowedList
          items={nodes}
          rowHeight={NODE_ROW_HEIGHT}
          className="management-page-body node-list"
          keyOf={(node) => node.name}
          renderRow={(node) => {
            const current = node.name === currentNode;
            return (
              <button
                type="button"
                className={current ? "node-row active" : "node-row"}
                aria-pressed={current}
                onClick={() => onSelectNode(node.name)}
              >
                <span className="node-row-rail" aria-hidden="true" />
                <span className="node-row-main">
                  <span className="node-row-title">
                    <span className="node-name">{node.name}</span>
                    {current && (
                      <span className="node-current-badge" aria-hidden="true">
                        当前
                      </span>
                    )}
                  </span>
                  <span className="node-server">
                    {node.nodeType}
                    {" · "}
                    {node.server}
                  </span>
                  {current && <span className="sr-only">当前节点</span>}
                </span>
                <span className="node-port">
                  <small>端口</small>
                  <strong title={shownPort(node)}>{shownPort(node)}</strong>
                </span>
              </button>
            );
          }}
        />
      )}
    </section>
  );
}
