// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from "vitest";
import runDownloadCard, { type CardConfig } from "./download-card";
import runCardFailure from "./download-card-failure";
import runOverlayRemoval from "./download-overlay-removal";

const postMessage = vi.fn(async (_message: string) => undefined);
window.webkit = { messageHandlers: { pelloraDownloadOverlay: { postMessage } } };

const config = (values: Partial<CardConfig> = {}): CardConfig => ({
  fileName: "报告.pdf",
  accent: "#123456",
  dark: false,
  token: "t0k",
  lifetimeMs: 60_000,
  ...values,
});

const shown = () => {
  const root = window.__pelloraDownloadFeedback?.root;
  if (!root) throw new Error("no card is shown");
  return root;
};
const hosts = () => document.querySelectorAll("#pellora-download-feedback");
const reports = () => postMessage.mock.calls.map(([message]) => JSON.parse(message));

afterEach(() => {
  runOverlayRemoval();
  postMessage.mockClear();
});

describe("download card", () => {
  it("shows the file's name as text in the palette of the view's mode", () => {
    const name = '<img src="x" onerror="alert(1)">.png';
    for (const [dark, surface] of [
      [false, "rgba(255,255,255,.98)"],
      [true, "rgba(8,8,8,.98)"],
    ] as const) {
      runDownloadCard(config({ fileName: name, dark }));
      const root = shown();
      expect(root.querySelector(".title")?.textContent).toBe("下载完成");
      expect(root.querySelector(".file")?.textContent).toBe(name);
      expect(root.querySelector("img")).toBeNull();
      const card = root.querySelector(".card") as HTMLElement;
      expect(card.style.getPropertyValue("--surface")).toBe(surface);
      expect(card.style.getPropertyValue("--accent")).toBe("#123456");
      expect([...root.querySelectorAll("button")].map((button) => button.dataset.action)).toEqual([
        "open",
        "folder",
        "close",
      ]);
    }
    // The second card replaced the first.
    expect(hosts()).toHaveLength(1);
  });

  it("arms once it has lain plainly in place for a while, yet never answers a click a script makes", async () => {
    // jsdom lays nothing out: the card is given the box it has in a real view 1000 pixels wide.
    let box = new DOMRect(1000 - 8 - 350, 8, 350, 76);
    const boxes = vi.spyOn(Element.prototype, "getBoundingClientRect").mockImplementation(() => box);
    Object.defineProperty(document.documentElement, "clientWidth", { value: 1000, configurable: true });
    runDownloadCard(config());
    const feedback = window.__pelloraDownloadFeedback!;
    expect(feedback.armed!()).toBe(false);
    await vi.waitFor(() => expect(feedback.armed!()).toBe(true), { timeout: 5000 });
    const open = shown().querySelector('[data-action="open"]') as HTMLButtonElement;
    open.click();
    open.dispatchEvent(new MouseEvent("click", { bubbles: true, detail: 1, clientX: 700, clientY: 40 }));
    open.dispatchEvent(new MouseEvent("click", { bubbles: true, detail: 0 }));
    expect(postMessage).not.toHaveBeenCalled();
    // A card the page has moved is not plainly shown.
    box = new DOMRect(0, 8, 350, 76);
    expect(feedback.armed!()).toBe(false);
    boxes.mockRestore();
  });

  it("asks to be closed with its own token when its time is up", async () => {
    runDownloadCard(config({ token: "first", lifetimeMs: 0 }));
    await vi.waitFor(() => expect(reports()).toEqual([{ action: "close", token: "first" }]));
  });

  it("shows a failed action's reason, and is taken down whole", () => {
    runDownloadCard(config());
    runCardFailure({ message: "文件已被移动或删除" });
    expect(shown().querySelector(".title")?.textContent).toBe("操作失败");
    expect(shown().querySelector(".file")?.textContent).toBe("文件已被移动或删除");
    runOverlayRemoval();
    expect(hosts()).toHaveLength(0);
    // With no card left, a failure report has nothing to change and does not throw.
    expect(() => runCardFailure({ message: "x" })).not.toThrow();
  });
});
