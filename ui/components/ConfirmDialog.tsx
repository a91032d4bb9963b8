import { Download, Info, Power, Trash2, X } from "lucide-react";
import { useEffect, useId, useLayoutEffect, useRef } from "react";
import { useDialogKeys } from "../hooks/dialogKeys";
import { useFocusReturn } from "../hooks/useFocusReturn";

export type ConfirmationTone = "default" | "update" | "danger" | "exit";

export interface ConfirmationRequest {
  context: string;
  title: string;
  message: string;
  confirmLabel: string;
  cancelLabel?: string;
  tone?: ConfirmationTone;
  /**
   * The confirm button counts only a press made once the dialog has stood for a moment, with no other press in
   * the second before: a burst of clicks aimed at where the dialog appears confirms nothing.
   */
  guarded?: boolean;
}

/** How long a guarded dialog stands before its confirm button counts, and how long a press must follow quiet. */
export interface ConfirmGuard {
  armingMs: number;
  quietMs: number;
}

export const DEFAULT_CONFIRM_GUARD: ConfirmGuard = { armingMs: 1000, quietMs: 1000 };

/**
 * The guard named by the program in the page it serves ("<arming ms> <quiet ms>"; tests of the dialogs name a
 * shorter one), else the default.
 */
export function parseConfirmGuard(content: string | null | undefined): ConfirmGuard {
  const parts = (content ?? "").split(" ");
  const [armingMs, quietMs] = parts.map((part) => (/^\d{1,6}$/.test(part) ? Number(part) : Number.NaN));
  if (parts.length !== 2 || !Number.isFinite(armingMs) || !Number.isFinite(quietMs)) {
    return DEFAULT_CONFIRM_GUARD;
  }
  return { armingMs, quietMs };
}

let pageGuard: ConfirmGuard | undefined;

/** The guard of this page, read once from what the program served it. */
function confirmGuard(): ConfirmGuard {
  pageGuard ??= parseConfirmGuard(
    document.querySelector('meta[name="pellora-confirm-guard"]')?.getAttribute("content"),
  );
  return pageGuard;
}

/** Whether the latest of `presses` (times, oldest first) counts for a guarded dialog shown at `shownAt`. */
export function guardedPressCounts(
  shownAt: number,
  presses: readonly number[],
  guard: ConfirmGuard = DEFAULT_CONFIRM_GUARD,
): boolean {
  const latest = presses.at(-1);
  const before = presses.at(-2);
  if (latest === undefined || latest - shownAt < guard.armingMs) {
    return false;
  }
  return before === undefined || latest - before >= guard.quietMs;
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
  const dialog = useRef<HTMLElement>(null);
  useFocusReturn();
  useDialogKeys(dialog, props.onCancel);
  // When the dialog appeared, and the times of the user's presses since, the latest last.
  const shownAt = useRef(0);
  const presses = useRef<number[]>([]);

  useLayoutEffect(() => {
    shownAt.current = performance.now();
  }, []);

  useEffect(() => {
    const note = (event: Event) => {
      if (event.isTrusted) {
        presses.current = [...presses.current.slice(-1), performance.now()];
      }
    };
    window.addEventListener("pointerdown", note, true);
    window.addEventListener("keydown", note, true);
    return () => {
      window.removeEventListener("pointerdown", note, true);
      window.removeEventListener("keydown", note, true);
    };
  }, []);

  const confirm = () => {
    if (!props.guarded || guardedPressCounts(shownAt.current, presses.current, confirmGuard())) {
      props.onConfirm();
    }
  };

  useEffect(() => {
    cancelButton.current?.focus();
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
        ref={dialog}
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
          <button type="button" className="confirm-dialog-button primary" onClick={confirm}>
            {props.confirmLabel}
          </button>
        </footer>
      </section>
    </div>
  );
}
