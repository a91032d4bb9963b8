// What the native side tells the App outside any command: notices for the user, and the tray menu's quit.
import { useEffect } from "react";
import type { NativeApi } from "../native/nativeApi";
import type { ConfirmationRequest } from "../components/ConfirmDialog";
import { confirmAndQuit } from "./confirmations";
import { listenWhileMounted } from "./nativeListeners";

/** What a page asked for and did not get (a link no program opens) is said where the user looks. */
export function useUserNotices(
  api: Pick<NativeApi, "listenUserNotice" | "takeStartupNotices">,
  showToast: (text: string) => void,
  showError: (error: unknown) => void,
): void {
  useEffect(
    () =>
      listenWhileMounted(
        () =>
          api
            .listenUserNotice((notice) => {
              if (typeof notice?.message === "string") {
                showToast(notice.message);
              }
            })
            .then((unlisten) => {
              // What was found before the page listened (a file set aside at start) waits to be taken, and only
              // after the listener is in place, so nothing told in between is lost.
              api.takeStartupNotices().then((notices) => {
                if (Array.isArray(notices) && notices.length > 0) {
                  showToast(notices.join("\n"));
                }
              }, showError);
              return unlisten;
            }),
        showError,
      ),
    [api, showToast, showError],
  );
}

/** The tray menu's quit asks first. */
export function useExitConfirmation(
  api: NativeApi,
  requestConfirmation: (request: ConfirmationRequest) => Promise<boolean>,
  showError: (error: unknown) => void,
): void {
  useEffect(
    () =>
      listenWhileMounted(
        () => api.listenExitConfirmation(() => void confirmAndQuit(api, requestConfirmation, showError)),
        showError,
      ),
    [api, requestConfirmation, showError],
  );
}
