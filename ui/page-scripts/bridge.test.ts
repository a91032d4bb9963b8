// @vitest-environment jsdom
import { describe, expect, it, vi } from "vitest";
import { errorKind, errorText } from "../native/errorText";
import runBridge, { type Bridge } from "./bridge";

type Message = { kind: string; cmd?: string; op?: string; args: unknown };
const sent: Message[] = [];
const postMessage = vi.fn(async (text: string) => {
  const message = JSON.parse(text) as Message;
  sent.push(message);
  if (message.cmd === "fails") return JSON.stringify({ ok: false, error: "代理核心未运行" });
  if (message.cmd === "gone")
    return JSON.stringify({ ok: false, error: "AI WebView 不可用", kind: "webview_unavailable" });
  return JSON.stringify({ ok: true, value: { echoed: message.args } });
});

const bridge = () => (window as unknown as { __PELLORA_IPC__?: Bridge }).__PELLORA_IPC__;

describe("bridge", () => {
  it("defines nothing in a page without the program's channel", () => {
    runBridge();
    expect(bridge()).toBeUndefined();
  });

  it("answers commands with their value or rejects with the error text and its kind", async () => {
    window.webkit = { messageHandlers: { pellora: { postMessage } } };
    runBridge();
    const ipc = bridge()!;
    await expect(ipc.invoke("echo", { a: 1 })).resolves.toEqual({ echoed: { a: 1 } });
    const failed = await ipc.invoke("fails", {}).catch((error: unknown) => error);
    expect(failed).toBeInstanceOf(Error);
    expect([errorText(failed), errorKind(failed)]).toEqual(["代理核心未运行", ""]);
    const gone = await ipc.invoke("gone", {}).catch((error: unknown) => error);
    expect([errorText(gone), errorKind(gone)]).toEqual(["AI WebView 不可用", "webview_unavailable"]);
    await expect(ipc.window("isMinimized")).resolves.toEqual({ echoed: {} });
    expect(sent.slice(0, 4)).toEqual([
      { kind: "invoke", cmd: "echo", args: { a: 1 } },
      { kind: "invoke", cmd: "fails", args: {} },
      { kind: "invoke", cmd: "gone", args: {} },
      { kind: "window", op: "isMinimized", args: {} },
    ]);
    // The page cannot replace or change it.
    expect(Object.isFrozen(ipc)).toBe(true);
    expect(() => {
      (window as unknown as { __PELLORA_IPC__: unknown }).__PELLORA_IPC__ = {};
    }).toThrow();
  });

  it("delivers each event to its own listeners until they stop listening, past one that throws", async () => {
    const ipc = bridge()!;
    const seen: string[] = [];
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    await ipc.listen("pellora://a", () => {
      throw new Error("listener fault");
    });
    const unlisten = await ipc.listen("pellora://a", (event) => seen.push(`a:${JSON.stringify(event.payload)}`));
    await ipc.listen("pellora://b", () => seen.push("b"));
    ipc.dispatch("pellora://a", { n: 1 });
    unlisten();
    ipc.dispatch("pellora://a", { n: 2 });
    expect(seen).toEqual(['a:{"n":1}']);
    expect(error).toHaveBeenCalledTimes(2);
    error.mockRestore();
  });
});
