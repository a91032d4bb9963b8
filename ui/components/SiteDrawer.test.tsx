import { renderToStaticMarkup } from "react-dom/server";
import { describe, expect, it } from "vitest";
import { AI_SITES } from "../sites/aiSites";
import { scrollHints, SiteDrawer, wholeSlotsHeight } from "./SiteDrawer";

const noop = () => {};

function drawer(open: boolean) {
  return renderToStaticMarkup(
    <SiteDrawer
      sites={[...AI_SITES]}
      currentSiteId="deepseek"
      open={open}
      proxyStatus="ok"
      activeDownloadCount={0}
      onClose={noop}
      onSelectSite={noop}
      onOpenDownloads={noop}
      onOpenNodes={noop}
      onOpenSettings={noop}
    />,
  );
}

describe("SiteDrawer", () => {
  it("is inert while closed, so none of its buttons can be reached", () => {
    expect(drawer(false)).toMatch(/<nav [^>]*inert=""/);
    expect(drawer(true)).not.toMatch(/<nav [^>]*inert/);
  });

  it.each([
    { scrollTop: 0, clientHeight: 320, scrollHeight: 320, above: false, below: false },
    { scrollTop: 0, clientHeight: 320, scrollHeight: 320.6, above: false, below: false },
    { scrollTop: 0, clientHeight: 320, scrollHeight: 450, above: false, below: true },
    { scrollTop: 60, clientHeight: 320, scrollHeight: 450, above: true, below: true },
    { scrollTop: 129.5, clientHeight: 320, scrollHeight: 450, above: true, below: false },
  ])("a list scrolled to $scrollTop of $scrollHeight shows more above $above, below $below", (list) => {
    expect(scrollHints(list.scrollTop, list.clientHeight, list.scrollHeight)).toEqual({
      above: list.above,
      below: list.below,
    });
  });

  // Slots of 58 px, 6 px apart, 16 px of padding: the list ends under its last whole mark.
  it.each([
    { available: 307, count: 7, height: 16 + 4 * 58 + 3 * 6 },
    { available: 16 + 5 * 58 + 4 * 6, count: 7, height: 16 + 5 * 58 + 4 * 6 },
    { available: 16 + 5 * 58 + 4 * 6 - 1, count: 7, height: 16 + 4 * 58 + 3 * 6 },
    { available: 900, count: 7, height: 16 + 7 * 58 + 6 * 6 },
    { available: 20, count: 7, height: 16 + 58 },
  ])("in $available px the list of $count is $height high", ({ available, count, height }) => {
    expect(wholeSlotsHeight(available, count)).toBe(height);
  });
});
