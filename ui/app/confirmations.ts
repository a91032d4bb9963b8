// The one confirmation dialog: a request waits for the user's answer; a newer request answers the one it
// replaces with no, and so does the App going away.
import { useEffect, useSyncExternalStore } from "react";
import type { ConfirmationRequest } from "../components/ConfirmDialog";
import type { NativeApi } from "../native/nativeApi";
import { useOnce } from "../hooks/useOnce";
import { Store } from "./panels/store";

export const EXIT_CONFIRMATION: ConfirmationRequest = {
  context: "退出应用",
  title: "退出 Pellora？",
  message: "退出后将停止本地代理服务；下次打开软件时会自动重新连接。",
  confirmLabel: "退出应用",
  tone: "exit",
};

export class Confirmations extends Store<ConfirmationRequest | null> {
  private resolve: ((answer: boolean) => void) | null = null;

  constructor() {
    super(null);
  }

  readonly request = (request: ConfirmationRequest): Promise<boolean> => {
    this.settle(false);
    return new Promise<boolean>((resolve) => {
      this.resolve = resolve;
      this.set(request);
    });
  };

  readonly answer = (answer: boolean): void => {
    this.settle(answer);
    this.set(null);
  };

  private settle(answer: boolean): void {
    const resolve = this.resolve;
    this.resolve = null;
    resolve?.(answer);
  }

  dispose(): void {
    this.settle(false);
  }
}

/** The tray menu's quit: asks first, quits only on yes. */
export async function confirmAndQuit(
  api: Pick<NativeApi, "quitApp">,
  requestConfirmation: (request: ConfirmationRequest) => Promise<boolean>,
  showError: (error: unknown) => void,
): Promise<void> {
  if (!(await requestConfirmation(EXIT_CONFIRMATION))) {
    return;
  }
  try {
    await api.quitApp();
  } catch (error) {
    showError(error);
  }
}

export function useConfirmations() {
  const confirmations = useOnce(() => new Confirmations());
  const current = useSyncExternalStore(confirmations.subscribe, confirmations.getSnapshot);
  useEffect(() => () => confirmations.dispose(), [confirmations]);
  return { current, request: confirmations.request, answer: confirmations.answer };
}
