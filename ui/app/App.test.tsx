// @vitest-environment jsdom
import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, expect, it, vi } from "vitest";
import { FakeHost, settle } from "../native/testing/fakeHost";
import { newHomeConfig, shellTree } from "./startupFrameRender";

// jsdom has no font loading; the faces only matter once the frame is painted.
vi.mock("../styles/fonts", () => ({ addUiFontsOnceLoaded: () => undefined }));

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

afterEach(() => {
  delete window.__PELLORA_IPC__;
});

// StrictMode mounts the App twice over, as a page that is reloaded in place does: one manager of the site views
// is left listening, and none once the App is gone.
it("keeps one site-view manager listening to the views' loads, for as long as it is mounted", async () => {
  // The answers every start reads; a host that answered nothing would fail the shell, not the manager.
  const host = new FakeHost()
    .answerCommand("get_download_items", () => [])
    .answerCommand("get_desktop_abilities", () => ({
      alwaysOnTop: true,
      globalShortcut: true,
      sideButtons: true,
      tray: true,
    }));
  window.__PELLORA_IPC__ = host;
  const root = createRoot(document.body.appendChild(document.createElement("div")));
  await act(async () => {
    root.render(shellTree(newHomeConfig(), {}));
    await settle();
  });
  expect(host.listenerCount("ai-webview-load-state")).toBe(1);
  act(() => root.unmount());
  await act(settle);
  expect(host.listenerCount("ai-webview-load-state")).toBe(0);
});
