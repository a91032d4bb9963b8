// Native event listeners tied to a component's life: a registration that fails is reported, and one that
// completes after the component has gone is undone at once.
import type { Unlisten } from "../native/nativeApi";

export function listenWhileMounted(register: () => Promise<Unlisten>, onError: (error: unknown) => void): () => void {
  let active = true;
  let unlisten: Unlisten | null = null;
  register().then(
    (remove) => {
      if (active) {
        unlisten = remove;
      } else {
        remove();
      }
    },
    (error) => {
      if (active) {
        onError(error);
      }
    },
  );
  return () => {
    active = false;
    unlisten?.();
  };
}
