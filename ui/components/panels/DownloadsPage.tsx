import { Check, CircleX, Clock3, File, FolderOpen, LoaderCircle, Trash2, X } from "lucide-react";
import type { DownloadItem } from "../../native/nativeApi";
import {
  downloadPercent,
  downloadSiteLabel,
  downloadSizeText,
  formatDownloadTime,
  isActiveDownload,
} from "../../model/downloadFormat";
import "../../styles/panels.css";

interface DownloadRowActions {
  onCancel(id: string): void;
  onRemove(id: string): void;
  onOpenFile(id: string): void;
  onShowInFolder(id: string): void;
}

export interface DownloadsPageProps extends DownloadRowActions {
  items: readonly DownloadItem[];
  onClearFinished(): void;
}

export interface DownloadRowProps extends DownloadRowActions {
  item: DownloadItem;
}

function StatusMark({ item, active }: { item: DownloadItem; active: boolean }) {
  const props = { size: 10, strokeWidth: 2.7, "aria-hidden": true, className: active ? "refresh-spin" : undefined };
  switch (item.status) {
    case "completed":
      return <Check {...props} />;
    case "failed":
    case "cancelled":
      return <CircleX {...props} />;
    case "queued":
      return <Clock3 {...props} />;
    case "downloading":
      return <LoaderCircle {...props} />;
  }
}

export function DownloadRow({ item, onCancel, onRemove, onOpenFile, onShowInFolder }: DownloadRowProps) {
  const active = isActiveDownload(item);
  const percent = downloadPercent(item);
  return (
    <article className={`download-row ${item.status}`}>
      <span className="download-file-icon" aria-hidden="true">
        <File size={18} />
        <span className="download-status-mark">
          <StatusMark item={item} active={active} />
        </span>
      </span>
      <div className="download-row-main">
        <div className="download-title-line">
          <strong title={item.fileName}>{item.fileName}</strong>
          <span>{downloadSiteLabel(item.sourceLabel)}</span>
        </div>
        {active ? (
          <>
            <div
              className={percent === null ? "download-progress indeterminate" : "download-progress"}
              role="progressbar"
              aria-label={`${item.fileName} 下载进度`}
              aria-valuemin={percent === null ? undefined : 0}
              aria-valuemax={percent === null ? undefined : 100}
              aria-valuenow={percent ?? undefined}
            >
              <span style={percent === null ? undefined : { width: `${percent}%` }} />
            </div>
            <p className="download-meta">
              <span>{item.status === "queued" ? "准备代理下载" : downloadSizeText(item)}</span>
              {percent !== null && <em>{percent}%</em>}
            </p>
          </>
        ) : (
          <p className="download-detail" title={item.path}>
            <span>{item.error || item.path}</span>
            <em>{formatDownloadTime(item.completedAt ?? item.createdAt)}</em>
          </p>
        )}
      </div>
      <div className="download-actions">
        {item.status === "completed" && (
          <>
            <button
              type="button"
              title="打开文件"
              aria-label={`打开 ${item.fileName}`}
              onClick={() => onOpenFile(item.id)}
            >
              <File size={15} aria-hidden="true" />
            </button>
            <button
              type="button"
              title="打开所在位置"
              aria-label={`打开 ${item.fileName} 所在位置`}
              onClick={() => onShowInFolder(item.id)}
            >
              <FolderOpen size={15} aria-hidden="true" />
            </button>
          </>
        )}
        {active ? (
          <button
            type="button"
            title="取消下载"
            aria-label={`取消下载 ${item.fileName}`}
            onClick={() => onCancel(item.id)}
          >
            <X size={16} aria-hidden="true" />
          </button>
        ) : (
          <button
            type="button"
            title="移除记录"
            aria-label={`移除 ${item.fileName} 记录`}
            onClick={() => onRemove(item.id)}
          >
            <Trash2 size={14} aria-hidden="true" />
          </button>
        )}
      </div>
    </article>
  );
}

export function DownloadsPage({ items, onClearFinished, ...rowActions }: DownloadsPageProps) {
  const active = items.filter(isActiveDownload).length;
  const finished = items.length - active;
  return (
    <section className="management-page download-page" role="region" aria-label="下载管理">
      <header className="management-page-head">
        <div>
          <h1>下载</h1>
          <p>{active > 0 ? `${active} 个文件正在通过代理下载` : `${items.length} 条下载记录`}</p>
        </div>
        <button type="button" className="download-clear-action" disabled={finished === 0} onClick={onClearFinished}>
          <Trash2 size={14} aria-hidden="true" />
          <span>清除记录</span>
        </button>
      </header>
      <div className="management-page-body download-list">
        {items.length === 0 ? (
          <div className="download-empty">
            <span className="download-empty-icon" aria-hidden="true">
              <File size={22} />
            </span>
            <strong>暂无下载</strong>
            <p>AI 网页下载的文件会通过代理保存到系统“下载”目录</p>
          </div>
        ) : (
          items.map((item) => <DownloadRow key={item.id} item={item} {...rowActions} />)
        )}
      </div>
    </section>
  );
}
