// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import runSignInRecovery from "./sign-in-recovery";

describe("sign-in recovery", () => {
  const cases = [
    { text: "400. That’s an error. The server cannot process the request because it is malformed.", leaves: true },
    { text: "400. That's an error.\nMALFORMED request", leaves: true },
    { text: "400. That’s an error. Please try again later.", leaves: false },
    { text: "Sign in with your account", leaves: false },
  ];
  it.each(cases)("leaves the page showing $text: $leaves", ({ text, leaves }) => {
    window.location.hash = "";
    // jsdom lays nothing out and has no innerText of its own.
    Object.defineProperty(document.body, "innerText", { value: text, configurable: true });
    // An address that differs only in its fragment is one jsdom can really go to.
    runSignInRecovery({ startAddress: `${window.location.origin}${window.location.pathname}#start` });
    expect(window.location.hash).toBe(leaves ? "#start" : "");
  });
});
