import { NativeError, type NativeArgs, type NativeEvent, type PelloraIpc, type Unlisten } from "../native/ipc";

// The native side's own bridge for the main view only: defines window.__PELLORA_IPC__ on the "pellora" channel.
// Replies arrive as JSON text {"ok":…}; a failed command rejects with its error text as the error's message and
// the failure's kind beside it.

export interface Bridge extends PelloraIpc {
  // Called by the native side with each event it emits.
  dispatch(event: string, payload: unknown): void;
}

type Reply = { ok: true; value: unknown } | { ok: false; error: unknown; kind?: unknown };

export default function runBridge(): void {
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.pellora;
  if (!channel) return;
  const listeners = new Map<number, { event: string; handler: (event: NativeEvent) => void }>();
  let nextListener = 1;
  const post = (message: object) =>
    channel.postMessage(JSON.stringify(message)).then((text) => {
      const reply = JSON.parse(text as string) as Reply;
      if (reply.ok) return reply.value;
      if (typeof reply.error !== "string") throw reply.error;
      throw new NativeError(reply.error, typeof reply.kind === "string" ? reply.kind : "");
    });
  const bridge: Bridge = {
    invoke: (cmd: string, args?: NativeArgs) => post({ kind: "invoke", cmd, args: args == null ? {} : args }),
    window: (op: string, args?: NativeArgs) => post({ kind: "window", op, args: args == null ? {} : args }),
    listen: (event, handler) => {
      const id = nextListener++;
      listeners.set(id, { event, handler });
      return Promise.resolve<Unlisten>(() => {
        listeners.delete(id);
      });
    },
    dispatch: (event, payload) => {
      for (const { event: name, handler } of Array.from(listeners.values())) {
        if (name !== event) continue;
        try {
          handler({ event, payload });
        } catch (error) {
          console.error(error);
        }
      }
    },
  };
  Object.defineProperty(window, "__PELLORA_IPC__", {
    value: Object.freeze(bridge),
    writable: false,
    configurable: false,
  });
}
