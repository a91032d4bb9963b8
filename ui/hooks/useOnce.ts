import { useState } from "react";

/** An object made once for the component's life. */
export function useOnce<T>(create: () => T): T {
  return useState(create)[0];
}
