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
  /** The state the event itself reports, taken as told; undefined when it reports none. */
  toldState?: (event: NativeEvent) => boolean | undefined;
}

/**
 * Delivers a window state at once and then only its changes. The first query must succeed for the
 * listener to exist; later queries that fail are dropped, and answers arriving after unlisten are ignored.
 * A state that an event reports is taken as told: asked afresh, a window minimised and quickly brought back
 * answers "not minimised" twice, the change between goes unheard, and a page that counted the window as
 * minimised since it asked for it would never hear it come back. Whatever was learnt last wins, so an answer
 * to a question asked before a newer state was learnt is dropped.
 */
async function followWindowState(
  host: PelloraIpc,
  query: () => Promise<unknown>,
  triggers: Trigger[],
  handler: StateHandler,
): Promise<Unlisten> {
  let active = true;
  let lastDelivered: boolean | undefined;
  let asked = 0;
  let newestDelivered = 0;
  const deliver = (turn: number, answer: unknown) => {
    const state = Boolean(answer);
    if (!active || turn < newestDelivered) {
      return;
    }
    newestDelivered = turn;
    if (state !== lastDelivered) {
      lastDelivered = state;
      handler(state);
    }
  };

  deliver(++asked, await query());

  const registrations = await Promise.allSettled(
    triggers.map((trigger) =>
      host.listen(trigger.event, (event) => {
        const told = trigger.toldState?.(event);
        if (told !== undefined) {
          deliver(++asked, told);
        } else if (trigger.shouldQuery(event)) {
          const turn = ++asked;
          new Promise((resolve) => resolve(query())).then(
            (answer) => deliver(turn, answer),
            () => {},
          );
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
const onStateChange: Trigger = {
  event: WINDOW_STATE_CHANGED_EVENT,
  shouldQuery: () => true,
  toldState: (event) => {
    const minimized = (event.payload as { minimized?: unknown } | null)?.minimized;
    return typeof minimized === "boolean" ? minimized : undefined;
  },
};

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
