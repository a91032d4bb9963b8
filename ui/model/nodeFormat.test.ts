import { describe, expect, it } from "vitest";
import { shownPort } from "./nodeFormat";

describe("shownPort", () => {
  it.each([
    ["hysteria2", 443, { ports: "443,20000-30000" }, "443,20000-30000"],
    ["hysteria2", 8443, { port: 8443, ports: " 8443-8543 " }, "8443-8543"],
    ["hysteria2", 36712, { ports: 36712 }, "36712"],
    ["mieru", 2090, { "port-range": "2090-2099" }, "2090-2099"],
    ["hysteria2", 443, { port: 443 }, "443"],
    ["hysteria2", 443, { ports: "" }, "443"],
    ["hysteria2", 443, { ports: ["443"] }, "443"],
    // A type whose core ignores `ports` shows the port it uses.
    ["ss", 9, { port: 9, ports: "20000-30000" }, "9"],
    ["vmess", 443, null, "443"],
    ["vmess", 443, undefined, "443"],
  ])("a %s node with port %d and entry %j shows %s", (nodeType, port, raw, shown) => {
    expect(shownPort({ nodeType, port, raw })).toBe(shown);
  });
});
