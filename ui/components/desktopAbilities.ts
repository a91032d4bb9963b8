import { createContext, useContext, useEffect, useState } from "react";
import type { DesktopAbilities, NativeApi } from "../native/nativeApi";

export const NO_PIN_TEXT = "当前桌面不支持窗口置顶";
export const NO_SHORTCUT_TEXT = "当前桌面不支持全局快捷键";

/** Every control is offered until the desktop has answered. */
export const OFFERED_ABILITIES: DesktopAbilities = {
  alwaysOnTop: true,
  globalShortcut: true,
  sideButtons: true,
  tray: true,
};

export const DesktopAbilitiesContext = createContext<DesktopAbilities>(OFFERED_ABILITIES);

export function useDesktopAbilities(): DesktopAbilities {
  return useContext(DesktopAbilitiesContext);
}

/** Asks the desktop once what it allows; a failed question leaves every control offered. */
export function useLoadedDesktopAbilities(api: Pick<NativeApi, "getDesktopAbilities">): DesktopAbilities {
  const [abilities, setAbilities] = useState(OFFERED_ABILITIES);
  useEffect(() => {
    let current = true;
    api.getDesktopAbilities().then(
      (answer) => current && setAbilities(answer),
      () => {},
    );
    return () => {
      current = false;
    };
  }, [api]);
  return abilities;
}

/** What the shortcut tile says under its title. */
export function shortcutTileLine(abilities: DesktopAbilities): string {
  if (!abilities.globalShortcut) {
    return NO_SHORTCUT_TEXT;
  }
  return abilities.sideButtons ? "支持键盘组合键与 Mouse4 / Mouse5" : "支持键盘组合键";
}
