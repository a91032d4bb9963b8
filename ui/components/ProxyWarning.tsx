// The notice over a proxied site while its proxy is unavailable: the reason, and the one step that helps.

import type { ProxyNotice } from "../model/proxyStatus";
import { splitDetails } from "./ToastHost";

export interface ProxyWarningProps {
  notice: ProxyNotice;
  onRefreshNodes(): void;
  onOpenNodes(): void;
}

export function ProxyWarning({ notice, onRefreshNodes, onOpenNodes }: ProxyWarningProps) {
  const { sentence, details } = splitDetails(notice.text);
  return (
    <div className="proxy-warning" role="alert">
      <span>
        {sentence}
        {details !== null ? <small className="proxy-warning-details">{details}</small> : null}
      </span>
      {notice.action === "refreshNodes" ? (
        <button type="button" onClick={onRefreshNodes}>
          更新代理节点
        </button>
      ) : null}
      {notice.action === "openNodes" ? (
        <button type="button" onClick={onOpenNodes}>
          代理节点
        </button>
      ) : null}
    </div>
  );
}
