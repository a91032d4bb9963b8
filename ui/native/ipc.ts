// The page's side of the native host's bridge. The host defines window.__PELLORA_IPC__ before any page
// script runs; in a plain browser it is missing and every call completes with its fallback instead.
import { NATIVE_EVENTS, type NativeCommand } from "./generated/nativeContract";

export interface NativeEvent<T = unknown> {
  event: string;
  payload: T;
}

export type NativeArgs = Record<string, unknown>;
export type Unlisten = () => void;

/**
 * How a native command fails: `message` is its text, shown to the user unchanged; `kind` names the failures the
 * web UI acts on (see the kinds below), and is "" for the rest.
 */
export class NativeError extends Error {
  readonly kind: string;

  constructor(message: string, kind = "") {
    super(message);
    this.name = "NativeError";
    this.kind = kind;
  }
}

/** The view of that label is gone (an update install closes them all). */
export const WEBVIEW_UNAVAILABLE = "webview_unavailable";

export interface PelloraIpc {
  /** Resolves with the command's JSON value; rejects with a `NativeError` holding the command's error text. */
  invoke(cmd: string, args: NativeArgs): Promise<unknown>;
  /** Resolves once the listener is registered, with the function that removes it. */
  listen(event: string, handler: (event: NativeEvent) => void): Promise<Unlisten>;
  /** Operations on the page's own window ("isMinimized", "startDragging", "startResizeDragging"). */
  window(op: string, args?: NativeArgs): Promise<unknown>;
}

declare global {
  interface Window {
    __PELLORA_IPC__?: PelloraIpc;
  }
}

export const WINDOW_RESIZED_EVENT = NATIVE_EVENTS.windowResized;
export const WINDOW_FOCUS_CHANGED_EVENT = NATIVE_EVENTS.windowFocusChanged;
/** The window was minimised or brought back, by any means: {minimized: boolean}. */
export const WINDOW_STATE_CHANGED_EVENT = NATIVE_EVENTS.windowStateChanged;
/** A side mouse button pressed over the page, reported by the window: {button: "Mouse4" | "Mouse5"}. */
export const SIDE_BUTTON_PRESSED_EVENT = NATIVE_EVENTS.sideButtonPressed;

/** The bridge when the page runs inside the native host, looked up afresh every time. */
export function nativeHost(): PelloraIpc | null {
  if (typeof window === "undefined") {
    return null;
  }
  return window.__PELLORA_IPC__ ?? null;
}

export function isNativeHost(): boolean {
  return nativeHost() !== null;
}

/**
 * Invokes a native command inside the host; elsewhere completes with the fallback.
 * Members left undefined are dropped from the JSON the host sends, members set to null are sent as null.
 */
export async function callNative<T>(command: NativeCommand, args?: NativeArgs, fallback?: T): Promise<T> {
  const host = nativeHost();
  if (host === null) {
    return fallback as T;
  }
  return (await host.invoke(command, args ?? {})) as T;
}

/** Runs an operation on the page's own window; nothing happens outside the host. */
export async function callWindow<T = unknown>(operation: string, args?: NativeArgs): Promise<T | undefined> {
  const host = nativeHost();
  if (host === null) {
    return undefined;
  }
  return (await (args === undefined ? host.window(operation) : host.window(operation, args))) as T;
}

/** Follows a native event from any source; outside the host the handler is never called. */
export async function listenNative<T>(event: string, handler: (event: NativeEvent<T>) => void): Promise<Unlisten> {
  const host = nativeHost();
  if (host === null) {
    return () => {};
  }
  return host.listen(event, handler as (event: NativeEvent) => void);
}
