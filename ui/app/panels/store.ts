// A value that components read with useSyncExternalStore and that async actions read at its latest.

export class Store<T> {
  private readonly listeners = new Set<() => void>();

  constructor(private value: T) {}

  readonly getSnapshot = (): T => this.value;

  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  protected set(next: T): void {
    if (next === this.value) {
      return;
    }
    this.value = next;
    for (const listener of [...this.listeners]) {
      listener();
    }
  }
}

/** Holds an unlisten function that may arrive after its owner has already gone. */
export function releaseWhenReady(
  registration: Promise<() => void>,
  isActive: () => boolean,
  keep: (unlisten: () => void) => void,
) {
  return registration.then((unlisten) => {
    if (isActive()) {
      keep(unlisten);
    } else {
      unlisten();
    }
  });
}
