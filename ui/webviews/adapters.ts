// How the view manager reaches the native AI views: through the program's commands inside the host, and not
// at all in a plain browser.
import { NATIVE_EVENTS, type NativeCommand } from "../native/generated/nativeContract";
import { callNative, isNativeHost } from "../native/ipc";
import { listenNative, type Unlisten } from "../native/ipc";
import type { Bounds } from "./bounds";
import { PARK_BOUNDS, normalizeBounds, sameBounds } from "./bounds";

export type WebviewColorScheme = "auto" | "light" | "dark";

export interface CreateAiWebviewRequest {
  label: string;
  url: string;
  x: number;
  y: number;
  width: number;
  height: number;
  proxyUrl?: string;
  transparent: boolean;
  dragDropEnabled: boolean;
  colorScheme: WebviewColorScheme;
}

export interface AiWebviewLoadState {
  label: string;
  phase: string;
  url?: string | null;
}

export interface AiWebviewHandle {
  show(): Promise<void>;
  hide(): Promise<void>;
  close(): Promise<void>;
  reload(): Promise<void>;
  currentUrl(): Promise<string | null>;
  setFocus(): Promise<void>;
  setZoom(scale: number): Promise<void>;
  setBounds(bounds: Bounds): Promise<void>;
  clearAllBrowsingData(): Promise<void>;
  playDownloadFlight(accent: string): Promise<void>;
  showDownloadCompleteNotice(id: string, fileName: string, accent: string, darkMode: boolean): Promise<void>;
  /** Sets the remembered bounds without a command (after a one-call switch moved the view). */
  rememberBounds?(bounds: Bounds): void;
}

/** A site view that exists in the window, made for an earlier page of it. */
export interface ExistingAiWebview {
  label: string;
  /** Whether it has finished a page load. */
  loaded: boolean;
}

export interface WebviewAdapter {
  create(label: string, request: CreateAiWebviewRequest): AiWebviewHandle;
  /** The site views the window holds already: a page loaded again after its process ended finds them there. */
  listExisting?(): Promise<ExistingAiWebview[]>;
  setColorScheme(scheme: WebviewColorScheme): Promise<void>;
  switchVisible?(previousLabel: string, nextLabel: string, bounds: Bounds): Promise<void>;
  listenLoadState?(handler: (state: AiWebviewLoadState) => void): Promise<Unlisten>;
}

/** An http or https address in its normalised form; anything else is none. */
export function httpAddress(text: unknown): string | null {
  if (typeof text !== "string" || text === "") {
    return null;
  }
  try {
    const url = new URL(text);
    return url.protocol === "http:" || url.protocol === "https:" ? url.href : null;
  } catch {
    return null;
  }
}

function roundHalfUp(value: number, digits: number): number {
  const factor = 10 ** digits;
  return Math.floor(value * factor + 0.5) / factor;
}

export function limitZoom(scale: number, digits: number): number {
  const finite = Number.isFinite(scale) ? scale : 1;
  return roundHalfUp(Math.min(1, Math.max(0.5, finite)), digits);
}

export class NativeAiWebviewHandle implements AiWebviewHandle {
  readonly label: string;
  bounds: Bounds;
  zoomScaleFactor = 1;
  readonly proxyUrl: string | undefined;
  readonly ready: Promise<unknown>;
  // The host runs commands side by side, so two sent at once may take effect in either order: a hide overtaken
  // by a show would leave the view hidden while every record says it shows. Each view's commands therefore go
  // one after another, in the order they were given.
  private lastCommand: Promise<unknown>;

  constructor(request: CreateAiWebviewRequest) {
    this.label = request.label;
    this.bounds = normalizeBounds(request);
    this.proxyUrl = request.proxyUrl;
    this.ready = afterShellDrawn().then(() => callNative("create_ai_webview", { request }));
    // The creation's failure reaches every later command; keep it from being reported as unhandled meanwhile.
    this.ready.catch(() => {});
    this.lastCommand = this.ready;
  }

  /** Runs `work` once every command given to this view before it has been answered. */
  inTurn<T>(work: () => Promise<T>): Promise<T> {
    const result = this.lastCommand.then(work, work);
    this.lastCommand = result.catch(() => {});
    return result;
  }

  private send<T = unknown>(command: NativeCommand, args: Record<string, unknown>): Promise<T> {
    return this.inTurn(async () => {
      await this.ready;
      return callNative<T>(command, args);
    });
  }

  private withBounds(args: Record<string, unknown>): Record<string, unknown> {
    return { ...args, x: this.bounds.x, y: this.bounds.y, width: this.bounds.width, height: this.bounds.height };
  }

  show = async () => void (await this.send("show_ai_webview", { label: this.label }));
  hide = async () => void (await this.send("hide_ai_webview", { label: this.label }));
  close = async () => void (await this.send("close_ai_webview", { label: this.label }));
  reload = async () => void (await this.send("reload_ai_webview", { label: this.label }));
  setFocus = async () => void (await this.send("focus_ai_webview", { label: this.label }));

  async currentUrl(): Promise<string | null> {
    return httpAddress(await this.send<unknown>("get_ai_webview_url", { label: this.label }));
  }

  async setZoom(scale: number): Promise<void> {
    const rounded = limitZoom(scale, 3);
    if (rounded === this.zoomScaleFactor) {
      return;
    }
    this.zoomScaleFactor = rounded;
    await this.send("set_ai_webview_zoom", { label: this.label, scaleFactor: rounded });
  }

  async setBounds(bounds: Bounds): Promise<void> {
    const next = normalizeBounds(bounds);
    const changed = !sameBounds(next, this.bounds);
    this.bounds = next;
    if (changed) {
      await this.send("layout_ai_webview", this.withBounds({ label: this.label }));
    }
  }

  rememberBounds(bounds: Bounds): void {
    this.bounds = normalizeBounds(bounds);
  }

  async clearAllBrowsingData(): Promise<void> {
    const args: Record<string, unknown> = { label: this.label };
    if (this.proxyUrl !== undefined) {
      args.proxyUrl = this.proxyUrl;
    }
    await this.send("clear_ai_webview_data", args);
  }

  async playDownloadFlight(accent: string): Promise<void> {
    await this.send("play_ai_webview_download_animation", this.withBounds({ label: this.label, accent }));
  }

  async showDownloadCompleteNotice(id: string, fileName: string, accent: string, darkMode: boolean): Promise<void> {
    await this.send(
      "show_ai_webview_download_complete_notice",
      this.withBounds({ label: this.label, id, fileName, accent, darkMode }),
    );
  }
}

export class NativeWebviewAdapter implements WebviewAdapter {
  private readonly handles = new Map<string, NativeAiWebviewHandle>();

  create(label: string, request: CreateAiWebviewRequest): AiWebviewHandle {
    const handle = new NativeAiWebviewHandle(request);
    this.handles.set(label, handle);
    return handle;
  }

  async setColorScheme(colorScheme: WebviewColorScheme): Promise<void> {
    await callNative("set_ai_webview_color_scheme", { colorScheme });
  }

  async listExisting(): Promise<ExistingAiWebview[]> {
    const listed = await callNative<unknown>("list_ai_webviews", {});
    return Array.isArray(listed)
      ? listed.filter(
          (view): view is ExistingAiWebview =>
            typeof view?.label === "string" && typeof (view as ExistingAiWebview).loaded === "boolean",
        )
      : [];
  }

  /** Takes its turn among the commands of both views, like each view's own commands. */
  async switchVisible(previousLabel: string, nextLabel: string, bounds: Bounds): Promise<void> {
    const send = () => callNative("switch_ai_webview", { previousLabel, nextLabel, ...normalizeBounds(bounds) });
    // Always in the order of the labels, so two switches between the same views never wait for each other.
    const turns = [...new Set([previousLabel, nextLabel])].sort().flatMap((label) => this.handles.get(label) ?? []);
    const run = turns.reduceRight<() => Promise<unknown>>((inner, handle) => () => handle.inTurn(inner), send);
    await run();
  }

  listenLoadState(handler: (state: AiWebviewLoadState) => void): Promise<Unlisten> {
    return listenNative<AiWebviewLoadState>(NATIVE_EVENTS.aiLoadState, (event) => handler(event.payload));
  }
}

const done = async () => {};

export class NoopAiWebviewHandle implements AiWebviewHandle {
  show = done;
  hide = done;
  close = done;
  reload = done;
  setFocus = done;
  setZoom = done;
  setBounds = done;
  clearAllBrowsingData = done;
  playDownloadFlight = done;
  showDownloadCompleteNotice = done;
  currentUrl = async () => null;
}

export class NoopWebviewAdapter implements WebviewAdapter {
  create(): AiWebviewHandle {
    return new NoopAiWebviewHandle();
  }
  setColorScheme = done;
}

// A window that is on screen draws its frames; this only bounds the wait should it never do so.
const SHELL_FRAME_WAIT_MS = 10_000;
let shellDrawn: Promise<void> | null = null;

/**
 * Resolves once the page's first frame is on screen, so that no site view is ever seen without the shell around
 * it. The engine begins a frame only once the one before it has been put on screen, so the second animation
 * frame after the first call comes after the shell's first. A page not shown yet draws nothing until it is.
 */
function afterShellDrawn(): Promise<void> {
  shellDrawn ??= new Promise((resolve) => {
    if (typeof requestAnimationFrame !== "function") {
      resolve();
      return;
    }
    const timer = setTimeout(resolve, SHELL_FRAME_WAIT_MS);
    const afterTwoFrames = () =>
      requestAnimationFrame(() =>
        requestAnimationFrame(() => {
          clearTimeout(timer);
          resolve();
        }),
      );
    if (document.visibilityState !== "hidden") {
      afterTwoFrames();
      return;
    }
    const onShown = () => {
      if (document.visibilityState !== "hidden") {
        document.removeEventListener("visibilitychange", onShown);
        afterTwoFrames();
      }
    };
    document.addEventListener("visibilitychange", onShown);
  });
  return shellDrawn;
}

export function defaultWebviewAdapter(): WebviewAdapter {
  return isNativeHost() ? new NativeWebviewAdapter() : new NoopWebviewAdapter();
}

export { PARK_BOUNDS };
