import { Download, Folder, Globe, X } from "lucide-react";
import { useEffect, useRef, useState, type FormEvent } from "react";
import type { PendingDownload } from "../../native/nativeApi";
import { useDialogKeys } from "../../hooks/dialogKeys";
import { useFocusReturn } from "../../hooks/useFocusReturn";
import { downloadSiteLabel } from "../../model/downloadFormat";
import "../../styles/panels.css";

export interface DownloadSaveDialogProps {
  request: PendingDownload;
  busy: boolean;
  /** The file comes straight from its site, not through the proxy (a direct site while no proxy is available). */
  direct: boolean;
  onCancel(): void;
  onConfirm(fileName: string): void;
}

/** The name the dialog would confirm with, or none while it cannot be confirmed. */
export function confirmableName(name: string, busy: boolean): string | null {
  const trimmed = name.trim();
  return trimmed === "" || busy ? null : trimmed;
}

export function DownloadSaveDialog({ request, busy, direct, onCancel, onConfirm }: DownloadSaveDialogProps) {
  const [name, setName] = useState(request.fileName);
  const input = useRef<HTMLInputElement>(null);
  const dialog = useRef<HTMLFormElement>(null);
  useFocusReturn();
  useDialogKeys(dialog, onCancel, !busy);

  // Another request, or a new name for this one, replaces what the user typed.
  const [shownRequest, setShownRequest] = useState({ id: request.id, fileName: request.fileName });
  if (shownRequest.id !== request.id || shownRequest.fileName !== request.fileName) {
    setShownRequest({ id: request.id, fileName: request.fileName });
    setName(request.fileName);
  }

  useEffect(() => {
    // The AI views are parked behind the dialog, so the page itself can take the keyboard.
    input.current?.focus();
  }, [request.id]);

  const submit = (event: FormEvent) => {
    event.preventDefault();
    const fileName = confirmableName(name, busy);
    if (fileName !== null) {
      onConfirm(fileName);
    }
  };

  return (
    <div className="modal-backdrop download-dialog-backdrop" role="presentation">
      <form
        ref={dialog}
        className="download-dialog"
        role="dialog"
        aria-modal="true"
        aria-label="保存下载文件"
        onSubmit={submit}
      >
        <header className="download-dialog-head">
          <span className="download-dialog-icon" aria-hidden="true">
            <Download size={18} />
          </span>
          <span>
            <strong>保存下载文件</strong>
            <small>{direct ? "代理不可用，确认后将直接从网站下载" : "确认后将通过当前代理节点下载"}</small>
          </span>
          <button type="button" title="取消下载" aria-label="取消下载" disabled={busy} onClick={onCancel}>
            <X size={16} aria-hidden="true" />
          </button>
        </header>
        <label className="download-dialog-field">
          <span>文件名</span>
          <input
            ref={input}
            type="text"
            aria-label="下载文件名"
            value={name}
            disabled={busy}
            spellCheck={false}
            onChange={(event) => setName(event.target.value)}
          />
        </label>
        {/* Any view can ask, also one not shown now: the dialog says which site it answers. */}
        <p className="download-directory download-source">
          <Globe size={16} aria-hidden="true" />
          <span>来源网站</span>
          <span>{downloadSiteLabel(request.sourceLabel)}</span>
        </p>
        <p className="download-directory" title={request.directory}>
          <Folder size={16} aria-hidden="true" />
          <span>保存目录</span>
          <span>{request.directory}</span>
        </p>
        <footer className="download-dialog-actions">
          <button type="button" disabled={busy} onClick={onCancel}>
            取消
          </button>
          <button
            type="submit"
            className="primary"
            disabled={busy || confirmableName(name, false) === null}
            aria-busy={busy}
          >
            {busy ? "正在创建任务" : direct ? "直接下载" : "通过代理下载"}
          </button>
        </footer>
      </form>
    </div>
  );
}
