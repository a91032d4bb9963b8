// @vitest-environment jsdom
import { beforeAll, describe, expect, it, vi } from "vitest";
import runStartScript from "./start";

const open = vi.spyOn(window, "open").mockReturnValue(null);
const styleElement = () => document.getElementById("pellora-scrollbar-style");

describe("start script", () => {
  beforeAll(() => runStartScript());

  it("gives the top-level page its rounded look and thin scrollbars, and puts them back when the page drops them", async () => {
    const css = styleElement()?.textContent ?? "";
    expect(css).toContain("scrollbar-width: thin");
    expect(css).toContain("clip-path: inset(0 round 8px)");
    document.documentElement.replaceChild(document.createElement("head"), document.head);
    expect(styleElement()).toBeNull();
    await vi.waitFor(() => expect(styleElement()?.textContent).toBe(css));
  });

  const cases: { name: string; link: string; button?: number; leaves: boolean }[] = [
    { name: "another origin", link: '<a href="https://example.org/page">x</a>', leaves: true },
    { name: "an image map area", link: '<map><area href="https://example.org/a" shape="default"></map>', leaves: true },
    { name: "the same origin", link: '<a href="/elsewhere">x</a>', leaves: false },
    { name: "a download link", link: '<a href="https://example.org/f.zip" download>x</a>', leaves: false },
    { name: "another scheme", link: '<a href="mailto:someone@example.org">x</a>', leaves: false },
    { name: "a middle click", link: '<a href="https://example.org/page">x</a>', button: 1, leaves: false },
  ];
  it.each(cases)("a click on $name leaves for a new window: $leaves", ({ link, button, leaves }) => {
    open.mockClear();
    const holder = document.createElement("div");
    holder.innerHTML = link;
    document.body.appendChild(holder);
    const target = holder.querySelector("a, area") as HTMLElement;
    // Clicks on something inside the link count as clicks on the link.
    const inner = document.createElement("span");
    target.appendChild(inner);
    // A link that leaves never reaches the page's own handlers; one that stays reaches them untouched (and is then
    // kept from being followed, which jsdom cannot do).
    let reachedPage: { prevented: boolean } | null = null;
    holder.addEventListener("click", (event) => {
      reachedPage = { prevented: event.defaultPrevented };
      event.preventDefault();
    });
    const click = new MouseEvent("click", { button: button ?? 0, bubbles: true, cancelable: true, composed: true });
    inner.dispatchEvent(click);
    expect(reachedPage).toEqual(leaves ? null : { prevented: false });
    if (leaves) expect(open).toHaveBeenCalledWith(target.getAttribute("href"), "_blank");
    else expect(open).not.toHaveBeenCalled();
    holder.remove();
  });
});
