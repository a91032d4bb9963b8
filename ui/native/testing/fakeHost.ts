import { vi } from "vitest";
import type { NativeArgs, NativeEvent, PelloraIpc, Unlisten } from "../ipc";

type Answer = (args: NativeArgs | undefined) => unknown;

/** A stand-in for the native host's bridge that records every call and answers from a table. */
export class FakeHost implements PelloraIpc {
  readonly invocations: Array<{ cmd: string; args: NativeArgs }> = [];
  readonly windowCalls: Array<{ op: string; args?: NativeArgs }> = [];
  readonly listeners = new Map<string, Set<(event: NativeEvent) => void>>();
  private readonly commandAnswers = new Map<string, Answer>();
  private readonly windowAnswers = new Map<string, Answer>();
  private readonly refusedEvents = new Set<string>();

  answerCommand(cmd: string, answer: Answer): this {
    this.commandAnswers.set(cmd, answer);
    return this;
  }

  answerWindow(op: string, answer: Answer): this {
    this.windowAnswers.set(op, answer);
    return this;
  }

  refuseListening(event: string): this {
    this.refusedEvents.add(event);
    return this;
  }

  async invoke(cmd: string, args: NativeArgs): Promise<unknown> {
    this.invocations.push({ cmd, args });
    const answer = this.commandAnswers.get(cmd);
    return answer ? answer(args) : null;
  }

  async window(op: string, args?: NativeArgs): Promise<unknown> {
    this.windowCalls.push(args === undefined ? { op } : { op, args });
    const answer = this.windowAnswers.get(op);
    return answer ? answer(args) : null;
  }

  async listen(event: string, handler: (event: NativeEvent) => void): Promise<Unlisten> {
    if (this.refusedEvents.has(event)) {
      throw `event.listen not allowed: ${event}`;
    }
    const handlers = this.listeners.get(event) ?? new Set();
    handlers.add(handler);
    this.listeners.set(event, handlers);
    return () => {
      handlers.delete(handler);
    };
  }

  emit(event: string, payload: unknown): void {
    for (const handler of [...(this.listeners.get(event) ?? [])]) {
      handler({ event, payload });
    }
  }

  listenerCount(event: string): number {
    return this.listeners.get(event)?.size ?? 0;
  }

  commandsCalled(cmd: string): number {
    return this.invocations.filter((invocation) => invocation.cmd === cmd).length;
  }

  windowOperationsCalled(op: string): number {
    return this.windowCalls.filter((call) => call.op === op).length;
  }
}

/** Makes the page look as if it runs inside the native host. */
export function installFakeHost(host: FakeHost = new FakeHost()): FakeHost {
  vi.stubGlobal("window", { __PELLORA_IPC__: host });
  return host;
}

/** Lets every promise callback and zero-delay timer that is already queued run. */
export async function settle(): Promise<void> {
  for (let round = 0; round < 5; round += 1) {
    await new Promise((resolve) => setTimeout(resolve, 0));
  }
}

/** A promise whose settling the test controls. */
export function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((onResolve, onReject) => {
    resolve = onResolve;
    reject = onReject;
  });
  return { promise, resolve, reject };
}
