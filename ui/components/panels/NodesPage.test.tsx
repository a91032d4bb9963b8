// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { NODE_ROW_HEIGHT, NodesPage, type NodeRowData } from "./NodesPage";
import { FIRST_WINDOW_ROWS, OVERSCAN_ROWS, rowWindow } from "./WindowedList";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const VIEW_HEIGHT = 580; // ten rows
const nodes: NodeRowData[] = Array.from({ length: 5000 }, (_, index) => ({
  name: `节点 ${index}`,
  nodeType: "vmess",
  server: `s${index}.example`,
  port: 10000 + index,
}));

let root: Root | null = null;
let host: HTMLDivElement;

beforeEach(() => {
  // jsdom lays nothing out: the list is given the height it would have in the window.
  vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockImplementation(function (this: HTMLElement) {
    return this.classList.contains("node-list") ? VIEW_HEIGHT : 0;
  });
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
});

afterEach(() => {
  act(() => root?.unmount());
  host.remove();
  vi.restoreAllMocks();
});

function show(onSelectNode = (_name: string) => {}, currentNode = "节点 1203") {
  act(() =>
    root?.render(
      <NodesPage
        nodes={nodes}
        currentNode={currentNode}
        status="ok"
        refreshingNodes={false}
        onSelectNode={onSelectNode}
        onRefreshSubscription={() => {}}
        onTestConnectivity={() => {}}
        onSelectFastest={() => {}}
      />,
    ),
  );
}

const list = () => host.querySelector<HTMLElement>(".node-list")!;
const shownNames = () => [...host.querySelectorAll(".node-name")].map((name) => name.textContent);

function scrollTo(top: number) {
  act(() => {
    list().scrollTop = top;
    list().dispatchEvent(new Event("scroll"));
  });
}

describe("rowWindow", () => {
  it.each([
    ["not measured yet", 5000, 0, 0, { first: 0, end: FIRST_WINDOW_ROWS }],
    ["fewer rows than the first window", 3, 0, 0, { first: 0, end: 3 }],
    ["at the top", 5000, 0, 580, { first: 0, end: 10 + OVERSCAN_ROWS }],
    ["in the middle, part of a row above", 5000, 58 * 100 + 20, 580, { first: 94, end: 117 }],
    ["at the bottom", 5000, 58 * 4990, 580, { first: 4984, end: 5000 }],
    ["past the end after the list shrank", 12, 58 * 4990, 580, { first: 12, end: 12 }],
  ])("%s", (_case, count, scrollTop, height, expected) => {
    expect(rowWindow(count, 58, scrollTop, height)).toEqual(expected);
  });
});

describe("NodesPage with 5,000 nodes", () => {
  it("draws only the rows in view, at their place in a list of full height", () => {
    show();
    expect(host.textContent).toContain("5000 个节点");
    expect(shownNames()).toEqual(nodes.slice(0, 10 + OVERSCAN_ROWS).map((node) => node.name));
    expect(host.querySelector<HTMLElement>(".windowed-list-rows")!.style.height).toBe(`${5000 * NODE_ROW_HEIGHT}px`);

    scrollTo(1200 * NODE_ROW_HEIGHT);
    expect(shownNames()).toEqual(nodes.slice(1200 - OVERSCAN_ROWS, 1210 + OVERSCAN_ROWS).map((node) => node.name));
    const current = host.querySelector(".node-row.active")!;
    expect(current.textContent).toBe("节点 1203当前vmess · s1203.example当前节点端口11203");
    expect(current.parentElement!.style.top).toBe(`${1203 * NODE_ROW_HEIGHT}px`);
    expect(host.querySelectorAll('.node-row[aria-pressed="true"]')).toHaveLength(1);
  });

  it("selects the row clicked", () => {
    const chosen: string[] = [];
    show((name) => chosen.push(name));
    scrollTo(4000 * NODE_ROW_HEIGHT);
    act(() => host.querySelector<HTMLButtonElement>('[data-row="4002"] button')!.click());
    expect(chosen).toEqual(["节点 4002"]);
  });

  it("keeps the focused row while it is scrolled away", () => {
    show();
    const row = host.querySelector<HTMLButtonElement>('[data-row="3"] button')!;
    act(() => row.focus());
    scrollTo(2500 * NODE_ROW_HEIGHT);
    expect(document.activeElement).toBe(row);
    expect(shownNames()[0]).toBe("节点 3");
    expect(shownNames()).toContain("节点 2500");

    act(() => row.blur());
    expect(shownNames()).not.toContain("节点 3");
  });
});
