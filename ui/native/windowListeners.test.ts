import { afterEach, describe, expect, it, vi } from "vitest";
import { WINDOW_FOCUS_CHANGED_EVENT, WINDOW_RESIZED_EVENT, WINDOW_STATE_CHANGED_EVENT } from "./ipc";
import { nativeApi } from "./nativeApi";
import { deferred, FakeHost, installFakeHost, settle } from "./testing/fakeHost";

afterEach(() => {
  vi.unstubAllGlobals();
});

function hostWithMaximized(initial: boolean) {
  const state = { maximized: initial };
  const host = installFakeHost(new FakeHost().answerCommand("is_window_maximized", () => state.maximized));
  return { host, state };
}

function hostWithMinimized(initial: boolean) {
  const state = { minimized: initial };
  const host = installFakeHost(new FakeHost().answerWindow("isMinimized", () => state.minimized));
  return { host, state };
}

describe("listenWindowMaximized", () => {
  it("delivers the first state, then only changes", async () => {
    const { host, state } = hostWithMaximized(false);
    const handler = vi.fn();
    await nativeApi.listenWindowMaximized(handler);
    expect(handler.mock.calls).toEqual([[false]]);

    host.emit(WINDOW_RESIZED_EVENT, null);
    await settle();
    expect(handler.mock.calls).toEqual([[false]]);

    state.maximized = true;
    host.emit(WINDOW_RESIZED_EVENT, null);
    await settle();
    expect(handler.mock.calls).toEqual([[false], [true]]);
    expect(host.commandsCalled("is_window_maximized")).toBe(3);
  });

  it("stops listening and drops an answer still under way when unlistened", async () => {
    const host = installFakeHost();
    const answers = [deferred<boolean>(), deferred<boolean>()];
    let asked = 0;
    host.answerCommand("is_window_maximized", () => answers[asked++].promise);
    const handler = vi.fn();
    const listening = nativeApi.listenWindowMaximized(handler);
    answers[0].resolve(false);
    const unlisten = await listening;

    host.emit(WINDOW_RESIZED_EVENT, null);
    unlisten();
    answers[1].resolve(true);
    await settle();
    expect(handler.mock.calls).toEqual([[false]]);
    expect(host.listenerCount(WINDOW_RESIZED_EVENT)).toBe(0);
  });

  it("fails without leaving a listener when the first query fails", async () => {
    const host = installFakeHost(
      new FakeHost().answerCommand("is_window_maximized", () => Promise.reject("主窗口不可用")),
    );
    await expect(nativeApi.listenWindowMaximized(vi.fn())).rejects.toBe("主窗口不可用");
    expect(host.listenerCount(WINDOW_RESIZED_EVENT)).toBe(0);
  });

  it("drops a later failed query and keeps listening", async () => {
    const { host, state } = hostWithMaximized(false);
    const handler = vi.fn();
    await nativeApi.listenWindowMaximized(handler);
    host.answerCommand("is_window_maximized", () => Promise.reject("暂时失败"));
    host.emit(WINDOW_RESIZED_EVENT, null);
    await settle();

    host.answerCommand("is_window_maximized", () => state.maximized);
    state.maximized = true;
    host.emit(WINDOW_RESIZED_EVENT, null);
    await settle();
    expect(handler.mock.calls).toEqual([[false], [true]]);
  });
});

describe("listenWindowMinimized", () => {
  it("asks the window itself, again after a resize and after a focus gain but never after a focus loss", async () => {
    const { host, state } = hostWithMinimized(false);
    const handler = vi.fn();
    await nativeApi.listenWindowMinimized(handler);
    expect(host.windowOperationsCalled("isMinimized")).toBe(1);
    expect(handler.mock.calls).toEqual([[false]]);

    state.minimized = true;
    host.emit(WINDOW_FOCUS_CHANGED_EVENT, { focused: false });
    await settle();
    expect(host.windowOperationsCalled("isMinimized")).toBe(1);
    expect(handler.mock.calls).toEqual([[false]]);

    host.emit(WINDOW_RESIZED_EVENT, null);
    await settle();
    expect(host.windowOperationsCalled("isMinimized")).toBe(2);
    expect(handler.mock.calls).toEqual([[false], [true]]);

    state.minimized = false;
    host.emit(WINDOW_FOCUS_CHANGED_EVENT, { focused: true });
    await settle();
    expect(host.windowOperationsCalled("isMinimized")).toBe(3);
    expect(handler.mock.calls).toEqual([[false], [true], [false]]);
    expect(host.invocations).toEqual([]);
  });

  it("hears a change of state the window reports, with no resize and no focus gain", async () => {
    const { host, state } = hostWithMinimized(false);
    const handler = vi.fn();
    await nativeApi.listenWindowMinimized(handler);
    state.minimized = true;
    host.emit(WINDOW_STATE_CHANGED_EVENT, { minimized: true });
    await settle();
    state.minimized = false;
    host.emit(WINDOW_STATE_CHANGED_EVENT, { minimized: false });
    await settle();
    expect(handler.mock.calls).toEqual([[false], [true], [false]]);
  });

  it("hears a minimise and the return from it even when the window is back before the page reads the news", async () => {
    // Both reports reach a busy page only once the window shows again: asked then, it would say "not minimised"
    // twice and the return would go unheard.
    const { host } = hostWithMinimized(false);
    const handler = vi.fn();
    await nativeApi.listenWindowMinimized(handler);
    host.emit(WINDOW_STATE_CHANGED_EVENT, { minimized: true });
    host.emit(WINDOW_FOCUS_CHANGED_EVENT, { focused: true });
    host.emit(WINDOW_STATE_CHANGED_EVENT, { minimized: false });
    await settle();
    expect(handler.mock.calls).toEqual([[false], [true], [false]]);
  });

  it("drops an answer to a question asked before the window reported a newer state", async () => {
    const { host } = hostWithMinimized(false);
    const answer = deferred<boolean>();
    const handler = vi.fn();
    await nativeApi.listenWindowMinimized(handler);
    host.answerWindow("isMinimized", () => answer.promise);
    host.emit(WINDOW_RESIZED_EVENT, null);
    host.emit(WINDOW_STATE_CHANGED_EVENT, { minimized: true });
    answer.resolve(false);
    await settle();
    expect(handler.mock.calls).toEqual([[false], [true]]);
  });

  it("removes all of its listeners when unlistened", async () => {
    const { host } = hostWithMinimized(false);
    const unlisten = await nativeApi.listenWindowMinimized(vi.fn());
    const events = [WINDOW_RESIZED_EVENT, WINDOW_FOCUS_CHANGED_EVENT, WINDOW_STATE_CHANGED_EVENT];
    expect(events.map((event) => host.listenerCount(event))).toEqual([1, 1, 1]);
    unlisten();
    expect(events.map((event) => host.listenerCount(event))).toEqual([0, 0, 0]);
  });

  it("fails and keeps no listener when one of its two listeners cannot be registered", async () => {
    const { host } = hostWithMinimized(false);
    host.refuseListening(WINDOW_FOCUS_CHANGED_EVENT);
    const handler = vi.fn();
    await expect(nativeApi.listenWindowMinimized(handler)).rejects.toMatch(WINDOW_FOCUS_CHANGED_EVENT);
    expect(host.listenerCount(WINDOW_RESIZED_EVENT)).toBe(0);

    host.emit(WINDOW_RESIZED_EVENT, null);
    await settle();
    expect(host.windowOperationsCalled("isMinimized")).toBe(1);
  });
});
