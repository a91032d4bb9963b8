import { Fragment, forwardRef } from "react";

/** The text with a line-break chance after every slash, so a path wraps between its folders, never inside a name. */
export function breakablePieces(text: string): string[] {
  return text.split(/(?<=\/)/);
}

/** What precedes a library's own words in a native error text; the words after it are details, not the message. */
export const DETAILS_MARK = "。详细信息：";

/** The Chinese sentence of a text, and the library's own words that follow it, if any. */
export function splitDetails(text: string): { sentence: string; details: string | null } {
  const at = text.indexOf(DETAILS_MARK);
  if (at < 0) {
    return { sentence: text, details: null };
  }
  return { sentence: text.slice(0, at + 1), details: text.slice(at + DETAILS_MARK.length) };
}

function Breakable({ text }: { text: string }) {
  return breakablePieces(text).map((piece, index) => (
    <Fragment key={index}>
      {index > 0 ? <wbr /> : null}
      {piece}
    </Fragment>
  ));
}

export const ToastHost = forwardRef<HTMLDivElement, { message: string | null; revealed?: boolean }>(function ToastHost(
  { message, revealed = true },
  ref,
) {
  if (!message) {
    return null;
  }
  const { sentence, details } = splitDetails(message);
  return (
    <div ref={ref} className={revealed ? "toast-host" : "toast-host toast-pending"} role="status">
      <Breakable text={sentence} />
      {details !== null ? (
        <small className="toast-details">
          详细信息：
          <Breakable text={details} />
        </small>
      ) : null}
    </div>
  );
});
