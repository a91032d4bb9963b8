// @vitest-environment jsdom
import { describe, expect, it, vi } from "vitest";
import runDownloadCard from "./download-card";
import runDownloadFlight from "./download-flight";

const hosts = () => document.querySelectorAll("#pellora-download-feedback");

describe("download flight", () => {
  it("leaves a card that is already up alone: a quick download keeps its card", () => {
    const animate = vi.fn(() => ({ finished: new Promise(() => {}) }) as unknown as Animation);
    HTMLElement.prototype.animate = animate;
    runDownloadCard({ fileName: "a", accent: "#000000", dark: false, token: "t", lifetimeMs: 60_000 });
    runDownloadFlight({ accent: "#abcdef" });
    expect(hosts()).toHaveLength(1);
    expect(window.__pelloraDownloadFeedback?.root).toBeDefined();
    window.__pelloraDownloadFeedback?.remove();
  });

  it("flies in the accent colour and takes itself down when its flight ends", async () => {
    let land = () => {};
    const finished = new Promise<void>((resolve) => {
      land = resolve;
    });
    const animate = vi.fn(() => ({ finished }) as unknown as Animation);
    HTMLElement.prototype.animate = animate;
    runDownloadFlight({ accent: "#abcdef" });
    expect(hosts()).toHaveLength(1);
    expect(window.__pelloraDownloadFeedback?.root).toBeUndefined();
    const tile = animate.mock.contexts.at(-1) as HTMLElement;
    expect(tile.style.getPropertyValue("background")).toContain("rgb(171, 205, 239)");
    land();
    await vi.waitFor(() => expect(hosts()).toHaveLength(0));
  });

  it("takes itself down at once where the engine cannot animate", () => {
    HTMLElement.prototype.animate = () => {
      throw new Error("no animations");
    };
    runDownloadFlight({ accent: "#abcdef" });
    expect(hosts()).toHaveLength(0);
  });
});
