const FALLBACK_ERROR_TEXT = "原生操作失败";

/** The toast text for a failed native call; the host rejects with the command's own error text. */
export function errorText(reason: unknown): string {
  if (reason instanceof Error) {
    return reason.message;
  }
  if (typeof reason === "string") {
    return reason;
  }
  if (typeof reason === "object" && reason !== null && "message" in reason) {
    return String((reason as { message: unknown }).message);
  }
  return FALLBACK_ERROR_TEXT;
}

/** The kind of a failed native call ("webview_unavailable"), or "" when it has none. */
export function errorKind(reason: unknown): string {
  if (typeof reason === "object" && reason !== null && "kind" in reason) {
    const kind = (reason as { kind: unknown }).kind;
    return typeof kind === "string" ? kind : "";
  }
  return "";
}
