// The script message channels the native side registers with WebKit for a page (or one of its script worlds).
interface WebKitMessageChannel {
  // Resolves with the native side's reply, for channels that answer.
  postMessage(message: string): Promise<unknown>;
}

interface Window {
  webkit?: { messageHandlers: Record<string, WebKitMessageChannel | undefined> };
}
