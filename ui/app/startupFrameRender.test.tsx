// @vitest-environment jsdom
import type { Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { AppConfig } from "../native/types";
import { startShell } from "./startShell";
import { newHomeConfig, renderStartupFrame } from "./startupFrameRender";

// jsdom has no font loading; the faces only matter once the frame is painted.
vi.mock("../styles/fonts", () => ({ addUiFontsOnceLoaded: () => undefined }));

const pending = () => new Promise<never>(() => {});

/** A host that answers the settings read with `config` and hands on the frame the shell keeps. */
function hostAnswering(config: AppConfig) {
  let kept: (html: string) => void = () => {};
  const keptFrame = new Promise<string>((resolve) => (kept = resolve));
  window.__PELLORA_IPC__ = {
    invoke: (cmd, args) => {
      if (cmd === "load_app_config") return Promise.resolve(config);
      if (cmd === "save_startup_frame") {
        kept(String(args.html));
        return Promise.resolve(null);
      }
      return pending();
    },
    listen: pending,
    window: pending,
  };
  return keptFrame;
}

function attachedRoot(): HTMLElement {
  const root = document.createElement("div");
  document.body.append(root);
  return root;
}

const jsdomDecode = Object.getOwnPropertyDescriptor(HTMLImageElement.prototype, "decode");
// The shells a test started, ended with it so none calls a host that is gone.
const started: Root[] = [];

beforeEach(() => {
  // jsdom decodes no images; the shell waits for its site mark only to paint it at once.
  HTMLImageElement.prototype.decode = () => Promise.resolve();
});

afterEach(() => {
  for (const shell of started.splice(0)) shell.unmount();
  if (jsdomDecode) Object.defineProperty(HTMLImageElement.prototype, "decode", jsdomDecode);
  else delete (HTMLImageElement.prototype as Partial<HTMLImageElement>).decode;
  delete window.__PELLORA_IPC__;
  document.body.replaceChildren();
  vi.restoreAllMocks();
});

describe("the first frame the build draws", () => {
  it("is the frame a start in a new home draws and keeps, to the character", async () => {
    const config = newHomeConfig();
    const built = await renderStartupFrame(attachedRoot(), config);
    const keptFrame = hostAnswering(config);
    started.push(await startShell(attachedRoot(), ""));
    const drawn = await keptFrame;
    expect(built).toContain('class="topbar"');
    expect(built).toBe(drawn);
  });

  it("follows the settings it is drawn from", async () => {
    const dark = await renderStartupFrame(attachedRoot(), { ...newHomeConfig(), darkMode: true, currentSite: "kimi" });
    expect(dark).toContain("dark-mode");
    expect(dark).toContain('data-current-ai="kimi"');
    expect(dark).not.toBe(await renderStartupFrame(attachedRoot(), newHomeConfig()));
  });
});
