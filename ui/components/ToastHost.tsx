import { Fragment, forwardRef } from "react";

/** The text with a line-break chance after every slash, so a path wraps between its folders, never inside a name. */
export function breakablePieces(text: string): string[] {
  return text.split(/(?<=\/)/);
}

export const ToastHost = forwardRef<HTMLDivElement, { message: string | null; revealed?: boolean }>(function ToastHost(
  { message, revealed = true },
  ref,
) {
  if (!message) {
    return null;
  }
  return (
    <div ref={ref} className={revealed ? "toast-host" : "toast-host toast-pending"} role="status">
      {breakablePieces(message).map((piece, index) => (
        <Fragment key={index}>
          {index > 0 ? <wbr /> : null}
          {piece}
        </Fragment>
      ))}
    </div>
  );
});
