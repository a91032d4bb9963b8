// @vitest-environment jsdom
import { describe, expect, it, vi } from "vitest";
import runBridge, { type Bridge } from "./bridge";

type Message = { kind: string; cmd?: string; op?: string; args: unknown };
const sent: Message[] = [];
const postMessage = vi.fn(async (text: string) => {
  const message = JSON.parse(text) as Message;
  sent.push(message);
  if (message.cmd === "fails") return JSON.stringify({ ok: false, error: "代理核心未运行" });
  return JSON.stringify({ ok: true, value: { echoed: message.args } });
});

const bridge = () => (window as unknown as { __PELLORA_IPC__?: Bridge }).__PELLORA_IPC__;

describe("bridge", () => {
  it("defines nothing in a page without the program's channel", () => {
    runBridge();
    expect(bridge()).toBeUndefined();
  });

  it("answers commands with their value or rejects with the error text itself", async () => {
    window.webkit = { messageHandlers: { pellora: { postMessage } } };
    runBridge();
    const ipc = bridge()!;
    await expect(ipc.invoke("echo", { a: 1 })).resolves.toEqual({ echoed: { a: 1 } });
    await expect(ipc.invoke("fails", {})).rejects.toBe("代理核心未运行");
    await expect(ipc.window("isMinimized")).resolves.toEqual({ echoed: {} });
    expect(sent.slice(0, 3)).toEqual([
      { kind: "invoke", cmd: "echo", args: { a: 1 } },
      { kind: "invoke", cmd: "fails", args: {} },
      { kind: "window", op: "isMinimized", args: {} },
    ]);
    // The page cannot replace or change it.
    expect(Object.isFrozen(ipc)).toBe(true);
    expect(() => { (window as unknown as { __PELLORA_IPC__: unknown }).__PELLORA_IPC__ = {}; }).toThrow();
  });

  it("delivers each event to its own listeners until they stop listening, past one that throws", async () => {
    const ipc = bridge()!;
    const seen: string[] = [];
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    await ipc.listen("pellora://a", () => { throw new Error("listener fault"); });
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
