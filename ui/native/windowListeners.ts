import {
  nativeHost,
  WINDOW_FOCUS_CHANGED_EVENT,
  WINDOW_RESIZED_EVENT,
  WINDOW_STATE_CHANGED_EVENT,
  type NativeEvent,
  type PelloraIpc,
  type Unlisten,
} from "./ipc";

type StateHandler = (state: boolean) => void;

interface Trigger {
  event: string;
  /** Whether this event is worth asking the window again. */
  shouldQuery: (event: NativeEvent) => boolean;
}

/**
 * Delivers a window state at once and then only its changes. The first query must succeed for the
 * listener to exist; later queries that fail are dropped, and answers arriving after unlisten are ignored.
 */
async function followWindowState(
  host: PelloraIpc,
  query: () => Promise<unknown>,
  triggers: Trigger[],
  handler: StateHandler,
): Promise<Unlisten> {
  let active = true;
  let lastDelivered: boolean | undefined;
  const deliver = (answer: unknown) => {
    const state = Boolean(answer);
    if (active && state !== lastDelivered) {
      lastDelivered = state;
      handler(state);
    }
  };

  deliver(await query());

  const registrations = await Promise.allSettled(
    triggers.map((trigger) =>
      host.listen(trigger.event, (event) => {
        if (trigger.shouldQuery(event)) {
          new Promise((resolve) => resolve(query())).then(deliver, () => {});
        }
      }),
    ),
  );
  const unlisteners = registrations.flatMap((registration) =>
    registration.status === "fulfilled" ? [registration.value] : [],
  );
  const failed = registrations.find((registration) => registration.status === "rejected");
  const stop = () => {
    active = false;
    unlisteners.forEach((unlisten) => unlisten());
  };
  if (failed) {
    // Leave nothing half-registered behind a listener operation that failed.
    stop();
    throw (failed as PromiseRejectedResult).reason;
  }
  return stop;
}

const onEveryResize: Trigger = { event: WINDOW_RESIZED_EVENT, shouldQuery: () => true };

const onFocusGained: Trigger = {
  event: WINDOW_FOCUS_CHANGED_EVENT,
  shouldQuery: (event) => (event.payload as { focused?: unknown } | null)?.focused === true,
};

// An X11 window that is minimised and brought back keeps its size and need not gain the focus, so the window's
// own state change is what tells of it.
const onStateChange: Trigger = { event: WINDOW_STATE_CHANGED_EVENT, shouldQuery: () => true };

export async function listenWindowMaximized(handler: StateHandler): Promise<Unlisten> {
  const host = nativeHost();
  if (host === null) {
    return () => {};
  }
  return followWindowState(host, () => host.invoke("is_window_maximized", {}), [onEveryResize], handler);
}

export async function listenWindowMinimized(handler: StateHandler): Promise<Unlisten> {
  const host = nativeHost();
  if (host === null) {
    return () => {};
  }
  return followWindowState(
    host,
    () => host.window("isMinimized"),
    [onEveryResize, onFocusGained, onStateChange],
    handler,
  );
}
