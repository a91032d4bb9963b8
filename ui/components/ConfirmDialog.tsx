import { Download, Info, Power, Trash2, X } from "lucide-react";
import { useEffect, useId, useRef } from "react";
import { useFocusReturn } from "../app/hooks";

export type ConfirmationTone = "default" | "update" | "danger" | "exit";

export interface ConfirmationRequest {
  context: string;
  title: string;
  message: string;
  confirmLabel: string;
  cancelLabel?: string;
  tone?: ConfirmationTone;
}

export interface ConfirmDialogProps extends ConfirmationRequest {
  onCancel: () => void;
  onConfirm: () => void;
}

function ToneIcon({ tone }: { tone: ConfirmationTone }) {
  const props = { size: 18, strokeWidth: 2 };
  switch (tone) {
    case "update":
      return <Download {...props} />;
    case "danger":
      return <Trash2 {...props} />;
    case "exit":
      return <Power {...props} />;
    default:
      return <Info {...props} />;
  }
}

export function ConfirmDialog(props: ConfirmDialogProps) {
  const tone = props.tone ?? "default";
  const id = useId();
  const titleId = `${id}-title`;
  const messageId = `${id}-message`;
  const cancelButton = useRef<HTMLButtonElement>(null);
  const onCancel = useRef(props.onCancel);
  useFocusReturn();
  onCancel.current = props.onCancel;

  useEffect(() => {
    cancelButton.current?.focus();
  }, []);

  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key === "Escape") {
        event.preventDefault();
        onCancel.current();
      }
    };
    window.addEventListener("keydown", onKeyDown, true);
    return () => window.removeEventListener("keydown", onKeyDown, true);
  }, []);

  return (
    <div
      className="confirm-backdrop"
      onMouseDown={(event) => {
        if (event.target === event.currentTarget) {
          props.onCancel();
        }
      }}
    >
      <section
        className={`confirm-dialog confirmation-tone-${tone}`}
        role="alertdialog"
        aria-modal="true"
        aria-labelledby={titleId}
        aria-describedby={messageId}
      >
        <header className="confirm-dialog-head">
          <span className="confirm-dialog-icon" aria-hidden="true">
            <ToneIcon tone={tone} />
          </span>
          <span className="confirm-dialog-heading">
            <small>{props.context}</small>
            <strong id={titleId}>{props.title}</strong>
          </span>
          <button type="button" className="confirm-dialog-close" aria-label="关闭提示" onClick={props.onCancel}>
            <X size={16} strokeWidth={2} />
          </button>
        </header>
        <p className="confirm-dialog-message" id={messageId}>
          {props.message}
        </p>
        <footer className="confirm-dialog-actions">
          <button ref={cancelButton} type="button" className="confirm-dialog-button secondary" onClick={props.onCancel}>
            {props.cancelLabel ?? "取消"}
          </button>
          <button type="button" className="confirm-dialog-button primary" onClick={props.onConfirm}>
            {props.confirmLabel}
          </button>
        </footer>
      </section>
    </div>
  );
}
