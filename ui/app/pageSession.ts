// What the user had open in the window, for a page of the window loaded again after its process ended: the
// engine keeps a window's session storage outside the page's process, and a new start of the program begins
// with none.
import type { ManagementPanel } from "../components/panels/PanelHost";

const PANEL_KEY = "pellora.openPanel";
const PANELS: readonly ManagementPanel[] = ["nodes", "downloads", "settings"];

function storage(): Storage | null {
  try {
    return typeof sessionStorage === "undefined" ? null : sessionStorage;
  } catch {
    return null;
  }
}

export function rememberedPanel(): ManagementPanel | null {
  const value = storage()?.getItem(PANEL_KEY);
  return PANELS.find((panel) => panel === value) ?? null;
}

export function rememberPanel(panel: ManagementPanel | null): void {
  try {
    if (panel === null) {
      storage()?.removeItem(PANEL_KEY);
    } else {
      storage()?.setItem(PANEL_KEY, panel);
    }
  } catch {
    // A page without storage starts with no panel open, as a new start does.
  }
}
